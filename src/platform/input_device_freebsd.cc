// The receiver's input device on FreeBSD. Where usbhid(4) serves the
// receiver, hidraw(4) and appleir(4) are both children of its hidbus;
// appleir names its evdev device after itself (phys "appleirN"), and evdev
// lists each device under kern.evdev.input.K, whose node is
// /dev/input/eventK. A uhid(4) node has no input device beside it.
#include <dev/evdev/input.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/sysctl.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/platform.h"

namespace kelvo::platform {
namespace {

using sysctl_text = std::array<char, 64>;

// The text that sysctl holds under the name that `format` and `unit` make.
bool read_sysctl(const char* format, const char* unit, sysctl_text& value) {
  sysctl_text name{};
  const int length = std::snprintf(name.data(), name.size(), format, unit);
  if (length <= 0 || static_cast<std::size_t>(length) >= name.size()) {
    return false;
  }
  std::size_t size = value.size() - 1;
  value.fill('\0');
  return sysctlbyname(name.data(), value.data(), &size, nullptr, 0) == 0;
}

// Devices of a driver are numbered from 0, with gaps where some went away.
constexpr int units_to_search = 64;

}  // namespace

bool find_input_device(int device_fd, input_device_path& path,
                       const char* /*sys_root*/, const char* dev_root) {
  std::array<char, 64> node{};
  constexpr std::string_view hidraw = "hidraw";
  if (fdevname_r(device_fd, node.data(), static_cast<int>(node.size())) ==
          nullptr ||
      std::string_view(node.data()).substr(0, hidraw.size()) != hidraw) {
    errno = ENOENT;
    return false;
  }
  sysctl_text bus{};
  if (read_sysctl("dev.hidraw.%s.%%parent", node.data() + hidraw.size(), bus)) {
    for (int unit = 0; unit < units_to_search; ++unit) {
      std::array<char, 16> number{};
      std::snprintf(number.data(), number.size(), "%d", unit);
      sysctl_text parent{};
      if (!read_sysctl("dev.appleir.%s.%%parent", number.data(), parent) ||
          std::strcmp(parent.data(), bus.data()) != 0) {
        continue;
      }
      sysctl_text driver{};
      std::snprintf(driver.data(), driver.size(), "appleir%d", unit);
      for (int input = 0; input < 4 * units_to_search; ++input) {
        std::snprintf(number.data(), number.size(), "%d", input);
        sysctl_text phys{};
        if (read_sysctl("kern.evdev.input.%s.phys", number.data(), phys) &&
            std::strcmp(phys.data(), driver.data()) == 0) {
          const int length = std::snprintf(path.data(), path.size(),
                                           "%s/input/event%d", dev_root, input);
          if (length > 0 && static_cast<std::size_t>(length) < path.size()) {
            return true;
          }
        }
      }
    }
  }
  errno = ENOENT;
  return false;
}

int grab_input_device(int input_fd) { return ioctl(input_fd, EVIOCGRAB, 1); }

int release_input_device(int input_fd) { return ioctl(input_fd, EVIOCGRAB, 0); }

}  // namespace kelvo::platform
