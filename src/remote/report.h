// The receiver's five-byte reports and what kelvo makes of each one.
//
// Everything here is pure: interpret_report() takes the repeat state, one
// report and the options, and says what the report loop must do. The loop
// itself only reads, prints and launches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "process/daemon.h"

namespace kelvo {

// Byte 0: the kind (repeat_marker while a button is held, anything else for
// a fresh report); 1: not interpreted; 2: pairing_marker in a pairing
// report; 3: the remote's pairing key; 4: the button code.
using remote_report = std::array<std::uint8_t, 5>;

inline constexpr std::uint8_t repeat_marker = 0x26;
inline constexpr std::uint8_t pairing_marker = 0xE0;

// A held button fires again on every repeats_per_refire-th repeat report.
inline constexpr int repeats_per_refire = 5;

enum class button : std::uint8_t {
  menu,
  play,
  forward,
  backward,
  volume_up,
  volume_down,
};

struct button_entry {
  std::uint8_t first_code;  // the button's codes are first_code and the next
  button which;
  std::string_view name;
  const char* daemon_options::*command;
};

inline constexpr std::array<button_entry, 6> button_table{{
    {0x02, button::menu, "menu", &daemon_options::menu_command},
    {0x04, button::play, "play", &daemon_options::play_command},
    {0x06, button::forward, "forward", &daemon_options::forward_command},
    {0x08, button::backward, "backward", &daemon_options::backward_command},
    {0x0A, button::volume_up, "volume up", &daemon_options::volume_up_command},
    {0x0C, button::volume_down, "volume down",
     &daemon_options::volume_down_command},
}};

// The entry whose pair of codes holds `code`, or nullptr.
constexpr const button_entry* find_button(std::uint8_t code) {
  for (const button_entry& entry : button_table) {
    if (code == entry.first_code || code == entry.first_code + 1) return &entry;
  }
  return nullptr;
}

// The loop's memory of a held button.
struct repeat_state {
  // The last fresh report that passed the key filter; all zero at first.
  remote_report last_report{};
  // Repeat reports seen since that report or since the last re-fire.
  int repeat_count = 0;
};

enum class report_verdict : std::uint8_t {
  pairing_key_found,  // print the key and stop
  dropped,            // from another remote: nothing changes
  no_button,          // taken in, but its code selects no button
  press,              // run the command of `pressed`
};

struct report_outcome {
  report_verdict verdict = report_verdict::no_button;
  repeat_state next;
  bool trace = false;         // print the report itself
  bool trace_refire = false;  // print "repeating key" with next.last_report
  std::uint8_t pairing_key = 0;
  const button_entry* pressed = nullptr;
};

report_outcome interpret_report(const repeat_state& state,
                                const remote_report& report,
                                const daemon_options& options);

// The command configured for `entry` (nullptr when its option was not given).
inline const char* command_for(const button_entry& entry,
                               const daemon_options& options) {
  return options.*entry.command;
}

// Text of the trace line for `report`: the five bytes in lower-case
// hexadecimal without leading zeros, separated by spaces, ending in a newline.
using report_text = std::array<char, 24>;
std::string_view format_report(const remote_report& report,
                               report_text& buffer);

}  // namespace kelvo
