// What kelvo -t prints: the configuration a start would act on, one line a
// button and one for the key and the hold time, in the buttons file's own
// words:
//
//   menu              mpc stop
//   play              mpc toggle
//   play.held         mpc stop
//   forward           (nothing)
//   ...
//   centre            (as play)
//   key               150
//   hold-time         1000
//
// A held command has a line only where one is given.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "process/buttons_file.h"
#include "process/daemon.h"

namespace kelvo {

// Room for the longest line: a name, its padding and a command.
using configuration_text = std::array<char, buttons_line_limit + 64>;

// Line `index` of the description of `options`, with its newline, or ""
// once there are no more.
std::string_view configuration_line(const daemon_options& options,
                                    std::size_t index,
                                    configuration_text& buffer);

}  // namespace kelvo
