// The command line: kelvo's only source of configuration.
#pragma once

#include <cstdint>

#include "process/daemon.h"

namespace kelvo {

struct option_reading {
  daemon_options options;
  bool usage_error = false;
};

// Reads the options with getopt() without acting on a usage error: getopt's
// own diagnostics are printed, the usage text is not. Parsing stops at the
// first argument that is not an option; it and everything after it are
// ignored. A missing -f is not a usage error here (nor with -t at all).
option_reading read_options(int argc, char* const argv[]);

// read_options() for the daemon: on a usage error it prints the usage text
// and ends the process with status 1.
daemon_options parse_options(int argc, char* const argv[]);

// Prints the usage text to standard error and ends the process with status 1.
[[noreturn]] void exit_with_usage();

// The pairing key of a -k argument: the argument read as atoi() reads it
// (leading white space, an optional sign, decimal digits; anything else gives
// 0), cut to its low 8 bits. Unlike atoi() it is defined for every input:
// values beyond the 64-bit range saturate.
std::uint8_t parse_key_argument(const char* text);

}  // namespace kelvo
