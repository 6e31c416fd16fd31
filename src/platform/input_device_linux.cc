// The receiver's input device on Linux: hid-appleir makes an input device of
// the HID device whose hidraw node kelvo reads, and sysfs shows it as
// /sys/dev/char/MAJOR:MINOR/device/input/inputN/eventM.
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/platform.h"

namespace kelvo::platform {
namespace {

using entry_name = std::array<char, 256>;

// The first entry of the directory open on `directory_fd` whose name starts
// with `prefix`. Reads the entries with getdents64, which needs no memory
// of the C library's.
bool first_entry(int directory_fd, std::string_view prefix, entry_name& name) {
  alignas(dirent64) std::array<char, 4096> buffer{};
  for (;;) {
    // Each call carries on where the last one stopped, so directories larger than the buffer are
    // read in turns. Zero means the end and a negative result an error; both count as not found.
    const ssize_t got = getdents64(directory_fd, buffer.data(), buffer.size());
    if (got <= 0) return false;
    const auto end = static_cast<std::size_t>(got);
    for (std::size_t at = 0; at + offsetof(dirent64, d_name) < end;) {
      unsigned short length = 0;
      std::memcpy(&length, buffer.data() + at + offsetof(dirent64, d_reclen),
                  sizeof(length));
      // A zero length would keep the loop on the same record forever, and one past `end` would
      // lead outside the bytes just read.
      if (length == 0 || at + length > end) return false;
      const char* const entry = buffer.data() + at + offsetof(dirent64, d_name);
      const std::string_view entry_text(
          entry, strnlen(entry, length - offsetof(dirent64, d_name)));
      // The strict comparison leaves room for the terminating NUL; a name too long is passed over,
      // not cut.
      if (entry_text.substr(0, prefix.size()) == prefix &&
          entry_text.size() < name.size()) {
        std::memcpy(name.data(), entry_text.data(), entry_text.size());
        name[entry_text.size()] = '\0';
        return true;
      }
      at += length;
    }
  }
}

}  // namespace

// Goes from device numbers to a name in two directory searches. With the default roots, a node
// numbered 240:3 leads to /sys/dev/char/240:3/device/input; if that holds input7, and input7 holds
// event5, `path` becomes /dev/input/event5.
bool find_input_device(int device_fd, input_device_path& path,
                       const char* sys_root, const char* dev_root) {
  struct stat status {};
  // `st_rdev` identifies a device only for device nodes, so a FIFO stops here.
  if (fstat(device_fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
    errno = ENOENT;
    return false;
  }
  std::array<char, 256> inputs_path{};
  const int length = std::snprintf(
      inputs_path.data(), inputs_path.size(), "%s/dev/char/%u:%u/device/input",
      sys_root, major(status.st_rdev), minor(status.st_rdev));
  entry_name input{};
  entry_name event{};
  bool found = false;
  // snprintf() returns the length it wanted, so 256 or more means the path was cut and must not be
  // opened.
  if (length > 0 && static_cast<std::size_t>(length) < inputs_path.size()) {
    const descriptor inputs(
        open(inputs_path.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (inputs.valid() && first_entry(inputs.get(), "input", input)) {
      const descriptor events(openat(inputs.get(), input.data(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      found = events.valid() && first_entry(events.get(), "event", event);
    }
  }
  if (found) {
    const int written = std::snprintf(path.data(), path.size(), "%s/input/%s",
                                      dev_root, event.data());
    found = written > 0 && static_cast<std::size_t>(written) < path.size();
  }
  // Replaces whatever errno the failed step left, so callers see one error for every cause.
  if (!found) errno = ENOENT;
  return found;
}

// The argument is the number itself, not a pointer to it: nonzero grabs, zero releases.
int grab_input_device(int input_fd) { return ioctl(input_fd, EVIOCGRAB, 1); }

int release_input_device(int input_fd) { return ioctl(input_fd, EVIOCGRAB, 0); }

}  // namespace kelvo::platform
