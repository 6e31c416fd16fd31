// The key device through uinput. Linux's <linux/uinput.h> and FreeBSD's
// <dev/evdev/uinput.h> give the same calls and records; only where the
// headers are differs.
#include "platform/key_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#if defined(__FreeBSD__)
#include <dev/evdev/input.h>
#include <dev/evdev/uinput.h>
#else
#include <linux/input.h>
#include <linux/uinput.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvo::platform {

// The header spells these numbers out itself, so code that includes it needs no evdev header. The
// build stops here if the system's values differ.
static_assert(event_sync == EV_SYN && event_key == EV_KEY &&
              sync_dropped == SYN_DROPPED);

int open_uinput(const char* path) {
  return open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

int create_key_device(int uinput_fd, int input_fd) {
  // One bit for each key code from 0 to KEY_MAX; the extra byte holds the last codes, which the
  // division rounds away.
  std::array<unsigned char, KEY_MAX / 8 + 1> keys{};
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  if (ioctl(input_fd, EVIOCGBIT(EV_KEY, keys.size()), keys.data()) < 0) {
    return -1;
  }
  // The query below is given one byte less than the array, so a long name still ends in a zero
  // byte.
  std::array<char, UINPUT_MAX_NAME_SIZE> name{};
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  if (ioctl(input_fd, EVIOCGNAME(name.size() - 1), name.data()) < 0) {
    // A device without a readable name is no failure: the empty string selects "remote" below.
    name[0] = '\0';
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  if (ioctl(uinput_fd, UI_SET_EVBIT, EV_KEY) < 0) return -1;
  // The keys must be declared before UI_DEV_CREATE, which fixes what the device can send. Code 30,
  // for example, is bit 6 of byte 3.
  for (unsigned code = 0; code < keys.size() * 8; ++code) {
    if ((keys[code / 8] >> (code % 8) & 1) == 0) continue;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    if (ioctl(uinput_fd, UI_SET_KEYBIT, code) < 0) return -1;
  }
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  static_cast<void>(std::snprintf(setup.name, sizeof(setup.name), "kelvo: %s",
                                  name[0] != '\0' ? name.data() : "remote"));
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  if (ioctl(uinput_fd, UI_DEV_SETUP, &setup) < 0) return -1;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  return ioctl(uinput_fd, UI_DEV_CREATE);
}

int read_input_records(int input_fd, input_record* records,
                       std::size_t capacity) {
  std::array<input_event, 16> events{};
  std::size_t count = 0;
  while (count < capacity) {
    // With a capacity of 40, full reads ask for 16, 16 and then 8 events, so `records` is never
    // overrun.
    const std::size_t want = std::min(events.size(), capacity - count);
    const ssize_t got =
        read(input_fd, events.data(), want * sizeof(input_event));
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // Records already stored are returned first, and this call then leaves the error unreported.
      return count > 0 ? static_cast<int>(count) : -1;
    }
    const auto whole = static_cast<std::size_t>(got) / sizeof(input_event);
    for (std::size_t i = 0; i < whole; ++i) {
      records[count++] = {events[i].type, events[i].code, events[i].value};
    }
    // A short read means the queue has run empty. End of file, a read of 0, also leaves here.
    if (whole < want) break;
  }
  return static_cast<int>(count);
}

void drop_input_records(int input_fd) {
  std::array<input_record, 16> records{};
  // An error ends the loop just as an empty queue does, and the caller is not told which.
  while (read_input_records(input_fd, records.data(), records.size()) > 0) {
  }
}

int send_key(int uinput_fd, std::uint16_t code, std::int32_t value) {
  std::array<input_event, 2> events{};
  events[0].type = EV_KEY;
  events[0].code = code;
  events[0].value = value;
  events[1].type = EV_SYN;
  events[1].code = SYN_REPORT;
  const ssize_t written = write(uinput_fd, events.data(), sizeof(events));
  if (written == static_cast<ssize_t>(sizeof(events))) return 0;
  // A partial write sets no errno, so one is supplied for the caller.
  if (written >= 0) errno = EIO;
  return -1;
}

}  // namespace kelvo::platform
