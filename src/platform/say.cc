#include "platform/say.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/platform.h"

namespace kelvo::platform {
namespace {

// Set once, before the report loop starts, and read only by it.
bool to_system_log = false;

}  // namespace

void say_to_system_log() {
  openlog(getprogname(), LOG_PID, LOG_DAEMON);
  to_system_log = true;
}

void say_text(say_level level, std::string_view text) {
  if (to_system_log) {
    syslog(level == say_level::warning ? LOG_WARNING : LOG_NOTICE, "%.*s",
           static_cast<int>(text.size()), text.data());
    return;
  }
  // One write, so that a command writing to the same standard error cannot
  // split the line.
  std::array<char, 1100> line{};
  const std::string_view name(getprogname());
  const std::size_t name_size = std::min(name.size(), std::size_t{64});
  const std::size_t text_size =
      std::min(text.size(), line.size() - name_size - 3);
  char* at = std::copy_n(name.data(), name_size, line.data());
  *at++ = ':';
  *at++ = ' ';
  at = std::copy_n(text.data(), text_size, at);
  *at++ = '\n';
  const ssize_t written =
      write(STDERR_FILENO, line.data(), static_cast<std::size_t>(at - line.data()));
  static_cast<void>(written);
}

}  // namespace kelvo::platform
