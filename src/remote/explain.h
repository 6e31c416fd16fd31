// What kelvo made of a report, or of the time, in its own words: the line
// that -v given twice prints after each report's trace line, so that a
// user can tell why a press did what it did, or nothing. Pure, like the
// interpretation whose outcome it puts into words.
//
//   25 87 ee 96 4
//     play, key 150: runs mpc toggle
//   25 87 ee 7 2
//     nothing: key 7 is another remote's; this kelvo takes 150
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "remote/report.h"

namespace kelvo {

// Room for the longest line: the words and a command.
using explain_text = std::array<char, 1400>;

// Why kelvo did not act on a report it read.
enum class not_acting : std::uint8_t {
  stands_aside,        // for the other kelvo's file
  not_the_seats_user,  // the node is another user's now
  another_kelvo,       // another kelvo of the receiver holds its lock
  // This kelvo has just taken the lock, and another may have acted on the
  // report before it let the lock go.
  comes_to_serve,
};

// The line for a report and what interpret_report() made of it, with its
// newline. `why_no_command`, where not empty, says why a button has no
// command beyond its line missing (the buttons file cannot be used, or is
// gone).
std::string_view explain_report(const remote_report& report,
                                const report_outcome& outcome,
                                const report_settings& settings,
                                explain_text& buffer,
                                std::string_view why_no_command = {});

// The line for what the time did (a press let go), or "" when it did
// nothing.
std::string_view explain_time(const time_outcome& outcome,
                              const report_settings& settings,
                              explain_text& buffer);

// What pairing mode says of a press of another kind of remote: that it
// has no pairing key, and the line that gives its button a command.
std::string_view explain_code_in_pairing_mode(std::uint8_t code,
                                              explain_text& buffer);

// The line for a report that kelvo read and did not act on; `aside_path`
// names the file it stands aside for.
std::string_view explain_not_acting(not_acting why, const char* aside_path,
                                    explain_text& buffer);

// The line for a press of a button with a held command (an Apple remote's,
// or another kind of remote's code) that was pending when kelvo stopped
// acting (`why`), and so runs nothing; `aside_path` as above.
std::string_view explain_dropped(const button_action& press, not_acting why,
                                 const char* aside_path, explain_text& buffer);

}  // namespace kelvo
