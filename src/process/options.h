// The command line: kelvo's only source of configuration.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "process/daemon.h"

namespace kelvo {

// Room for what is said of the -k arguments that are not the numbers kelvo
// takes, one for each of the first few.
inline constexpr std::size_t key_warnings_kept = 4;

struct option_reading {
  daemon_options options;
  bool usage_error = false;
  // The -k arguments whose text is not the key that kelvo takes from it.
  std::array<const char*, key_warnings_kept> misread_keys{};
  std::size_t misread_key_count = 0;
};

// Reads the options with getopt() without acting on a usage error: getopt's
// own diagnostics are printed, the usage text is not. Parsing stops at the
// first argument that is not an option; it and everything after it are
// ignored. A missing -f is not a usage error here (nor with -t at all).
option_reading read_options(int argc, char* const argv[]);

// read_options() for the daemon: on a usage error it prints the usage text
// and ends the process with status 1. A -k whose text is not the key that
// kelvo takes (-k 300 is key 44, -k 0x96 is 0 and so pairing mode) is said
// on standard error, and kelvo goes on with what it took.
daemon_options parse_options(int argc, char* const argv[]);

// Prints the usage text to standard error and ends the process with status 1.
[[noreturn]] void exit_with_usage();

// -V: prints "kelvo VERSION" to standard output and ends the process with
// status 0. The version is the one the build was given: a package's own,
// or the source's (scripts/version).
[[noreturn]] void exit_with_version();

// The pairing key of a -k argument: the argument read as atoi() reads it
// (leading white space, an optional sign, decimal digits; anything else gives
// 0), cut to its low 8 bits. Unlike atoi() it is defined for every input:
// values beyond the 64-bit range saturate.
std::uint8_t parse_key_argument(const char* text);

// What is said of a -k argument whose text is not the key `key` that kelvo
// took from it, without the program's name; "" when the text is that
// number in decimal.
using key_warning_text = std::array<char, 256>;
std::string_view misread_key_warning(const char* text, std::uint8_t key,
                                     key_warning_text& buffer);

// For a key written in hexadecimal as the trace shows it (0x96): the key
// in decimal, as " (0x96 is 150)"; otherwise "".
using key_hint_text = std::array<char, 64>;
std::string_view hexadecimal_key_hint(std::string_view text,
                                      key_hint_text& buffer);

}  // namespace kelvo
