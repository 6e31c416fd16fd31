#include "process/options.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "platform/platform.h"

namespace kelvo {
namespace {

constexpr const char usage_format[] =
    "usage: %s [-vd] [-p pidfile] -f device [-M menu command]\n"
    "\t[-P play command] [-F forward command] [-B backward command]\n"
    "\t[-U volume up command] [-D volume down command]\n";

template <std::size_t prefix_size, std::size_t rest_size>
constexpr auto join(const char (&prefix)[prefix_size],
                    const char (&rest)[rest_size]) {
  std::array<char, prefix_size + rest_size - 1> joined{};
  for (std::size_t i = 0; i + 1 < prefix_size; ++i) joined[i] = prefix[i];
  for (std::size_t i = 0; i < rest_size; ++i) {
    joined[prefix_size - 1 + i] = rest[i];
  }
  return joined;
}

// '?' is listed so that "-?" is a usage error without a diagnostic.
constexpr auto option_string =
    join(platform::getopt_stop_at_operand, "f:dvk:p:M:P:F:B:U:D:C:c:s:tw?");

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// The button whose command an option letter gives.
constexpr std::string_view command_letters = "MPFBUDC";
static_assert(command_letters.size() == button_count);

button button_of_letter(int letter) {
  return static_cast<button>(command_letters.find(static_cast<char>(letter)));
}

}  // namespace

std::uint8_t parse_key_argument(const char* text) {
  while (is_space(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  // Accumulate the magnitude, stopping once it can no longer fit.
  constexpr std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  std::uint64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const auto digit = static_cast<std::uint64_t>(*text - '0');
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  std::int64_t value = 0;
  if (negative) {
    value = magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(magnitude);
  } else {
    value = magnitude == limit ? std::numeric_limits<std::int64_t>::max()
                               : static_cast<std::int64_t>(magnitude);
  }
  return static_cast<std::uint8_t>(value);
}

option_reading read_options(int argc, char* const argv[]) {
  option_reading reading;
  daemon_options& options = reading.options;
  platform::reset_getopt();
  bool first = true;
  for (;;) {
    const int letter = getopt(argc, argv, option_string.data());
    if (letter == -1) {
      // A command line that starts with no option at all is a usage error.
      reading.usage_error = first;
      return reading;
    }
    first = false;
    switch (letter) {
      case 'f':
        options.device_path = optarg;
        break;
      case 'd':
        options.foreground = true;
        break;
      case 'v':
        options.report.verbose = true;
        break;
      case 'k':
        options.report.pairing_key = parse_key_argument(optarg);
        if (options.report.pairing_key == 0) {
          options.report.pairing_mode = true;
          options.foreground = true;
        }
        break;
      case 'p':
        options.pidfile_path = optarg;
        break;
      case 'M':
      case 'P':
      case 'F':
      case 'B':
      case 'U':
      case 'D':
      case 'C':
        options.report.commands.at(button_of_letter(letter), press_kind::plain) =
            optarg;
        break;
      case 'c':
        options.buttons_path = optarg;
        break;
      case 's':
        options.aside_path = optarg;
        break;
      case 't':
        options.check_only = true;
        break;
      case 'w':
        options.wait_for_file = true;
        break;
      default:
        reading.usage_error = true;
        return reading;
    }
  }
}

daemon_options parse_options(int argc, char* const argv[]) {
  const option_reading reading = read_options(argc, argv);
  if (reading.usage_error) exit_with_usage();
  return reading.options;
}

void exit_with_usage() {
  // Nothing is left to try if standard error cannot be written.
  static_cast<void>(std::fprintf(stderr, usage_format, getprogname()));
  std::exit(1);
}

}  // namespace kelvo
