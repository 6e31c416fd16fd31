// What kelvo -t prints: the configuration a start would act on, one line a
// button and one for the key and the hold time, in the buttons file's own
// words:
//
//   menu                mpc stop
//   play                mpc toggle
//   play.held           mpc stop
//   forward             (nothing)
//   ...
//   centre              (as play)
//   151.play            kodi-send --button=select
//   nec-f9              tv-power
//   key                 150
//   hold-time           1000
//   aside               /etc/kelvo/buttons gives commands: this kelvo ...
//
// A held command has a line only where one is given, a remote's own
// command (151.play) and another kind of remote's code (nec-f9) only where
// the file gives them, and the last line only where another kelvo's file
// (-s) is followed.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "process/buttons_file.h"
#include "process/daemon.h"

namespace kelvo {

// Room for the longest line: a name, its padding and a command, or what the
// other kelvo's file does.
using configuration_text =
    std::array<char,
               std::max(buttons_line_limit, sizeof(buttons_message)) + 64>;

// Line `index` of the description of `settings`, and of `aside` (what the
// other kelvo's file does, or "" without one), with its newline, or ""
// once there are no more. `file_keys` are the keys the buttons file gives,
// which -k wins over.
std::string_view configuration_line(const report_settings& settings,
                                    const key_set& file_keys,
                                    std::string_view aside, std::size_t index,
                                    configuration_text& buffer);

// Note `index` on a line of `settings` that cannot act, without a newline,
// or "" once there are no more: a NAME.repeat beside NAME.held, whose
// repeats count towards its hold, or for a button with no command.
std::string_view configuration_note(const report_settings& settings,
                                    std::size_t index,
                                    configuration_text& buffer);

}  // namespace kelvo
