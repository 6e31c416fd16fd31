#include "platform/say.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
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

void say(say_level level, const char* format, ...) {
  std::array<char, 1024> line{};
  std::size_t length = 0;
  if (!to_system_log) {
    const int prefix =
        std::snprintf(line.data(), line.size(), "%s: ", getprogname());
    length = prefix > 0 ? static_cast<std::size_t>(prefix) : 0;
  }
  va_list arguments;
  va_start(arguments, format);
  const int text =
      std::vsnprintf(line.data() + length, line.size() - length - 1, format,
                     arguments);
  va_end(arguments);
  if (text < 0) return;
  length = std::min(length + static_cast<std::size_t>(text), line.size() - 2);
  if (to_system_log) {
    syslog(level == say_level::warning ? LOG_WARNING : LOG_NOTICE, "%s",
           line.data());
    return;
  }
  // One write, so that a command writing to the same standard error cannot
  // split the line.
  line[length++] = '\n';
  const ssize_t written = write(STDERR_FILENO, line.data(), length);
  static_cast<void>(written);
}

}  // namespace kelvo::platform
