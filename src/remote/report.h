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
// a fresh report); 1: not interpreted; 2: pairing_marker in the remote's own
// messages (pairing among them); 3: the remote's pairing key; 4: the button
// code, or which message it is.
using remote_report = std::array<std::uint8_t, 5>;

inline constexpr std::uint8_t repeat_marker = 0x26;
inline constexpr std::uint8_t pairing_marker = 0xE0;

// Byte 4 of the remote's own messages that say its battery is low: older
// remotes send 0x06/0x07, newer ones 0x0E/0x0F. Pairing (0x02/0x03) and
// reset (0x04/0x05) are the others; none of them is a button.
constexpr bool is_low_battery_message(std::uint8_t code) {
  return (code & 0xFE) == 0x06 || (code & 0xFE) == 0x0E;
}

// The aluminium remote sends its centre button as two fresh reports: a
// first frame with 0x5C/0x5D, then the play code. Its play/pause button
// sends 0x5E/0x5F first, which selects nothing, so the play code after it
// is play as usual.
inline constexpr std::uint8_t centre_first_frame = 0x5C;
inline constexpr std::uint8_t centre_second_frame = 0x04;  // the play code

// A held button fires again on every repeats_per_refire-th repeat report.
inline constexpr int repeats_per_refire = 5;

enum class button : std::uint8_t {
  menu,
  play,
  forward,
  backward,
  volume_up,
  volume_down,
  centre,
};

struct button_entry {
  std::uint8_t first_code;  // the button's codes are first_code and the next
  button which;
  std::string_view name;
  std::string_view word;  // the button's name in a buttons file
  const char* daemon_options::*command;
};

inline constexpr std::array<button_entry, 6> button_table{{
    {0x02, button::menu, "menu", "menu", &daemon_options::menu_command},
    {0x04, button::play, "play", "play", &daemon_options::play_command},
    {0x06, button::forward, "forward", "forward",
     &daemon_options::forward_command},
    {0x08, button::backward, "backward", "backward",
     &daemon_options::backward_command},
    {0x0A, button::volume_up, "volume up", "volume-up",
     &daemon_options::volume_up_command},
    {0x0C, button::volume_down, "volume down", "volume-down",
     &daemon_options::volume_down_command},
}};

// The aluminium remote's centre button. It has no code of its own in the
// table: it is the play code right after a first frame of
// centre_first_frame.
inline constexpr button_entry centre_entry{centre_first_frame, button::centre,
                                           "centre", "centre",
                                           &daemon_options::centre_command};

// Every button that a command can be given for: the table's and the centre.
inline constexpr std::array<const button_entry*, 7> every_button{
    &button_table[0], &button_table[1], &button_table[2], &button_table[3],
    &button_table[4], &button_table[5], &centre_entry};

constexpr bool in_pair(std::uint8_t code, std::uint8_t first_code) {
  return code == first_code || code == first_code + 1;
}

// The entry whose pair of codes holds `code`, or nullptr.
constexpr const button_entry* find_button(std::uint8_t code) {
  for (const button_entry& entry : button_table) {
    if (in_pair(code, entry.first_code)) return &entry;
  }
  return nullptr;
}

// The loop's memory of a held button.
struct repeat_state {
  // The last fresh report that passed the key filter; all zero at first.
  remote_report last_report{};
  // Repeat reports seen since that report or since the last re-fire.
  int repeat_count = 0;
  // last_report is a centre's first frame, and nothing has come since: a
  // fresh play code from the same remote completes the centre press.
  bool centre_pending = false;
  // The last fresh report completed a centre press: while it is held, what
  // would fire play fires the centre.
  bool centre_held = false;
};

enum class report_verdict : std::uint8_t {
  pairing_key_found,  // print the key and stop
  dropped,            // from another remote: nothing changes
  remote_message,     // the remote's own message: nothing changes
  low_battery,        // the same, and the remote says its battery is low
  no_button,          // taken in, but its code selects no button
  press,              // run the command of `pressed`
};

struct report_outcome {
  report_verdict verdict = report_verdict::no_button;
  repeat_state next;
  bool trace = false;           // print the report itself
  bool trace_refire = false;    // print "repeating key" with next.last_report
  std::uint8_t remote_key = 0;  // with pairing_key_found and low_battery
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

// Whether any button, the centre too, has a command: only then does kelvo
// take the receiver's presses from the desktop.
inline bool has_button_command(const daemon_options& options) {
  for (const button_entry* entry : every_button) {
    if (command_for(*entry, options) != nullptr) return true;
  }
  return false;
}

// A remote sends its low-battery message now and then; kelvo says so at
// most once in this many seconds.
inline constexpr long low_battery_interval = 3600;  // an hour

// Whether a low-battery message that arrives at `now` (seconds on a
// monotonic clock) is said, given when the last one was (`last_said`, or
// nullopt when none was yet).
constexpr bool low_battery_due(std::optional<long> last_said, long now) {
  return !last_said || now - *last_said >= low_battery_interval;
}

// Text of the trace line for `report`: the five bytes in lower-case
// hexadecimal without leading zeros, separated by spaces, ending in a newline.
using report_text = std::array<char, 24>;
std::string_view format_report(const remote_report& report,
                               report_text& buffer);

}  // namespace kelvo
