/*
 * Turns kelvo's command line into a daemon_options. read_options() walks argv with getopt() and
 * only records what it finds, including a usage error and the first few -k texts that are not
 * plainly their key. parse_options() acts on that record: it ends the process on a usage error,
 * otherwise prints a warning for each recorded text. The warnings are not stored but built again
 * from the text, so parse_key_argument() and misread_key_warning() must give the same result both
 * times. getopt() keeps its place in global variables, so it is reset before each reading.
 */
#include "process/options.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "platform/platform.h"

namespace kelvo {
namespace {

// A printf format whose one %s takes the program's name; a literal percent sign added here would
// have to be doubled.
constexpr const char usage_format[] =
    "usage: %s [-vd] [-p pidfile] -f device [-M menu command]\n"
    "\t[-P play command] [-F forward command] [-B backward command]\n"
    "\t[-U volume up command] [-D volume down command]\n";

template <std::size_t prefix_size, std::size_t rest_size>
constexpr auto join(const char (&prefix)[prefix_size],
                    const char (&rest)[rest_size]) {
  // Both sizes count a terminating NUL and the result needs one: "ab" (3) and "c" (2) give 4
  // characters. The first loop leaves out the prefix's NUL, the second copies the rest's.
  std::array<char, prefix_size + rest_size - 1> joined{};
  for (std::size_t i = 0; i + 1 < prefix_size; ++i) joined[i] = prefix[i];
  for (std::size_t i = 0; i < rest_size; ++i) {
    joined[prefix_size - 1 + i] = rest[i];
  }
  return joined;
}

// '?' is listed so that "-?" is a usage error without a diagnostic.
constexpr auto option_string =
    join(platform::getopt_stop_at_operand, "f:dvk:p:M:P:F:B:U:D:C:c:s:tu:wV?");

// The six characters that isspace() takes in the C locale, whatever the locale, and defined for
// negative char values too.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// The button whose command an option letter gives.
constexpr std::string_view command_letters = "MPFBUDC";
// A letter's position is its button's numeric value, so the letters must keep the order of the
// button enumerators. This checks their number alone, not their order.
static_assert(command_letters.size() == button_count);

// The letter must be one of command_letters: any other would make npos into a button. 'F' gives
// the button of value 2.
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
    // The same test as magnitude * 10 + digit > limit, without the overflow. The limit is 2^63,
    // one more than the largest int64_t, so that the smallest negative value still fits as a
    // magnitude.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  std::int64_t value = 0;
  // A magnitude of 2^63 does not fit in int64_t, so it is never cast and negated: it becomes the
  // end of the range directly.
  if (negative) {
    value = magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(magnitude);
  } else {
    value = magnitude == limit ? std::numeric_limits<std::int64_t>::max()
                               : static_cast<std::int64_t>(magnitude);
  }
  // Keeps the value modulo 256: -1 gives 255, 256 gives 0. A number saturated upwards gives 255,
  // one saturated downwards 0.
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
      // optind is the first argument getopt() did not take: for "kelvo -v x y" it is 2 of 4, which
      // leaves two unread.
      if (optind < argc) {
        options.first_unread = argv[optind];
        options.unread_count = argc - optind;
      }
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
      // This must come before verbose is set: the first -v copies false, the second true.
      case 'v':
        // Given twice, kelvo also says what it made of each report.
        options.report.explain = options.report.verbose;
        options.report.verbose = true;
        break;
      case 'k': {
        const std::uint8_t key = parse_key_argument(optarg);
        options.report.pairing_key = key;
        // A later -k replaces the key of an earlier one. Key 0 is no remote's key and leaves the
        // set empty.
        options.report.keys = key_set{};
        if (key != 0) options.report.keys.add(key);
        if (key == 0) {
          options.report.pairing_mode = true;
          options.foreground = true;
        }
        key_warning_text ignored{};
        // The warning is built here only to learn whether there is one. Misread texts beyond the
        // array's size are not kept, and so not warned of.
        if (!misread_key_warning(optarg, key, ignored).empty() &&
            reading.misread_key_count < reading.misread_keys.size()) {
          reading.misread_keys[reading.misread_key_count++] = optarg;
        }
        break;
      }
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
        options.report.commands.at(button_of_letter(letter),
                                   press_kind::plain) = optarg;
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
      case 'u':
        options.user = optarg;
        break;
      case 'w':
        options.wait_for_file = true;
        break;
      case 'V':
        options.print_version = true;
        break;
      // getopt() gives '?' for an unknown letter or a missing argument. Reading ends here, so
      // first_unread is not set.
      default:
        reading.usage_error = true;
        return reading;
    }
  }
}

daemon_options parse_options(int argc, char* const argv[]) {
  option_reading reading = read_options(argc, argv);
  if (reading.usage_error) exit_with_usage();
  reading.options.key_misread = reading.misread_key_count > 0;
  for (std::size_t i = 0; i < reading.misread_key_count; ++i) {
    const char* const text = reading.misread_keys[i];
    key_warning_text buffer{};
    const std::string_view warning =
        misread_key_warning(text, parse_key_argument(text), buffer);
    warnx("%.*s", static_cast<int>(warning.size()), warning.data());
  }
  return reading.options;
}

std::string_view misread_key_warning(const char* text, std::uint8_t key,
                                     key_warning_text& buffer) {
  // The text is the key's own number when it is decimal digits alone whose
  // value is the key: leading zeros are no matter.
  const std::string_view given(text);
  std::size_t digits = given.find_first_not_of('0');
  // Zeros alone keep their last one: "000" becomes "0", so a plain 0 gets no warning, while "007"
  // becomes "7".
  if (digits == std::string_view::npos && !given.empty()) {
    digits = given.size() - 1;
  }
  std::string_view number = given;
  if (digits != std::string_view::npos) number.remove_prefix(digits);
  // More than three digits cannot be a key, and the bound keeps the sum below 1000. "300" passes
  // here, but 300 is not its key 44, so it is warned of.
  if (!number.empty() && number.size() <= 3 &&
      number.find_first_not_of("0123456789") == std::string_view::npos) {
    unsigned value = 0;
    for (const char digit : number) {
      value = value * 10 + static_cast<unsigned>(digit - '0');
    }
    if (value == key) return {};
  }
  key_hint_text hint{};
  // The result is not needed: hint starts as all NULs, so without a hint its data() reads as "".
  static_cast<void>(hexadecimal_key_hint(given, hint));
  // A text that is empty or has blanks is quoted, so that it shows.
  const char* const quote =
      given.empty() || given.find_first_of(" \t\n\v\f\r") !=
                           std::string_view::npos
          ? "'"
          : "";
  const int length =
      key == 0
          ? std::snprintf(buffer.data(), buffer.size(),
                          "-k %s%s%s is taken as 0, pairing mode: a key is a "
                          "number from 1 to 255, in decimal%s",
                          quote, text, quote, hint.data())
          : std::snprintf(buffer.data(), buffer.size(),
                          "-k %s%s%s is taken as key %u: a key is a number "
                          "from 1 to 255, in decimal%s",
                          quote, text, quote, unsigned{key}, hint.data());
  if (length <= 0) return {};
  // snprintf() returns the length the whole text would have had; a long argument is cut to the
  // buffer, less its NUL.
  return {buffer.data(),
          std::min(static_cast<std::size_t>(length), buffer.size() - 1)};
}

std::string_view hexadecimal_key_hint(std::string_view text,
                                      key_hint_text& buffer) {
  // The size is tested first, so that text[0] and text[1] exist. One or two hexadecimal digits may
  // follow the 0x.
  if (text.size() <= 2 || text.size() > 4 || text[0] != '0' ||
      (text[1] != 'x' && text[1] != 'X') ||
      text.find_first_not_of("0123456789abcdefABCDEF", 2) !=
          std::string_view::npos) {
    return {};
  }
  unsigned value = 0;
  for (const char digit : std::string_view(text.data() + 2, text.size() - 2)) {
    // Setting bit 0x20 makes an ASCII letter lower case: 'B' becomes 'b', which gives 11.
    const auto nibble = static_cast<unsigned>(
        digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10);
    value = value * 16 + nibble;
  }
  if (value < 1 || value > 255) return {};
  const int length =
      std::snprintf(buffer.data(), buffer.size(), " (%.*s is %u)",
                    static_cast<int>(text.size()), text.data(), value);
  if (length <= 0) return {};
  return {buffer.data(),
          std::min(static_cast<std::size_t>(length), buffer.size() - 1)};
}

void exit_with_version() {
  // The flush brings out a write error that buffering would hide until after the status was
  // chosen.
  if (std::printf("kelvo %s\n", KELVO_VERSION) < 0 || std::fflush(stdout) != 0) {
    err(1, "standard output");
  }
  std::exit(0);
}

void exit_with_usage() {
  // Nothing is left to try if standard error cannot be written.
  static_cast<void>(std::fprintf(stderr, usage_format, getprogname()));
  std::exit(1);
}

}  // namespace kelvo
