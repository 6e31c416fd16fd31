// What kelvo says while it runs: on standard error as "kelvo: TEXT", or,
// once it has detached and standard error is the null device, to the
// system log (facility daemon, tagged with the program's name and process
// ID). The messages of the start go through err(3) and warn(3) instead,
// while standard error is still the terminal's.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace kelvo::platform {

enum class say_level { warning, notice };

// What snprintf() put into `buffer`, given its result `length`: all of it,
// or as much as fitted; nothing after a failure.
template <std::size_t size>
std::string_view printed(const std::array<char, size>& buffer, int length) {
  if (length <= 0) return {};
  return {buffer.data(), std::min(static_cast<std::size_t>(length), size - 1)};
}

// From now on say() writes to the system log. Called once, in the process
// that runs on after daemon(3).
void say_to_system_log();

// Writes `text` as one line.
void say_text(say_level level, std::string_view text);

// Formats the message with snprintf() into a buffer of its own (a longer
// one is cut) and says it. `format` is always a literal of the caller's;
// the compiler cannot see that through the template.
template <typename... Values>
void say(say_level level, const char* format, Values... values) {
  if constexpr (sizeof...(Values) == 0) {
    say_text(level, format);
  } else {
    std::array<char, 1000> text{};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    const int length =
        std::snprintf(text.data(), text.size(), format, values...);
#pragma GCC diagnostic pop
    if (length < 0) return;
    say_text(level, printed(text, length));
  }
}

}  // namespace kelvo::platform
