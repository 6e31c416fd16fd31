// The receiver's five-byte reports and what kelvo makes of each one.
//
// Everything here is pure: interpret_report() takes the repeat state, one
// report, the settings and the time, and says what the report loop must do;
// interpret_time() says what the time alone does while a press with a held
// command is pending. The loop itself only reads, prints and launches.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "remote/buttons.h"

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

// Some receivers send their repeats as 26 00 00 00 00, with no key: such a
// repeat belongs to whichever remote sent the last fresh report. A key is
// never 0, since -k 0 asks for pairing mode.
constexpr bool is_keyless_repeat(const remote_report& report) {
  return report[0] == repeat_marker && report[3] == 0;
}

// A held button without a held command fires again on every
// repeats_per_refire-th repeat report.
inline constexpr int repeats_per_refire = 5;

// Times on a monotonic clock, in milliseconds from any fixed moment.
using milliseconds = std::chrono::milliseconds;

// How long a button with a held command must be held for its held command:
// the default, and the range a buttons file may set.
inline constexpr milliseconds default_hold_time{1000};
inline constexpr milliseconds shortest_hold_time{200};
inline constexpr milliseconds longest_hold_time{10000};

// A press has ended when no report of it came for this long. The remote
// repeats a held button every 108 ms (its frame period); the receiver hands
// each report over at its next USB poll, some milliseconds later, and the
// kernel and the scheduler add a few more. 150 ms is that period with
// 40 ms to spare for them, and keeps a short press's command well within
// half a second of its last report. A frame lost in the air ends the press,
// as it does for the kernel's own driver of the receiver, which lets a key
// go 125 ms after its last report.
inline constexpr milliseconds release_gap{150};

// What the interpretation of reports acts on.
struct report_settings {
  bool verbose = false;
  bool pairing_mode = false;
  std::uint8_t pairing_key = 0;  // 0: no key filter
  command_table commands;
  milliseconds hold_time = default_hold_time;
};

// A press of a button that has a held command: it runs nothing until it is
// let go (its own command) or held past the hold time (its held command).
struct pending_press {
  const button_entry* entry = nullptr;  // nullptr while none is pending
  milliseconds since{};                 // when its fresh report came
  milliseconds last_seen{};             // when its last report came
  bool held_ran = false;                // the held command has run
};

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
  // The last fresh report passed the key filter, so keyless repeats are its.
  bool keyless_repeats_pass = false;
  pending_press pending;
};

enum class report_verdict : std::uint8_t {
  pairing_key_found,  // print the key and stop
  dropped,            // from another remote
  remote_message,     // the remote's own message: nothing changes
  low_battery,        // the same, and the remote says its battery is low
  no_button,          // taken in, but its code selects no button
  press,              // its code selects `pressed`
};

// One command to run: a button's own or its held one.
struct button_action {
  const button_entry* entry = nullptr;
  press_kind kind = press_kind::plain;
};

// The commands a report or the time gives, in the order they are to run:
// at most a pending press that ends, then the report's own press.
class action_list {
 public:
  void add(const button_entry* entry, press_kind kind) {
    if (size_ < items_.size()) items_[size_++] = {entry, kind};
  }
  std::size_t size() const { return size_; }
  const button_action* begin() const { return items_.data(); }
  const button_action* end() const { return items_.data() + size_; }

 private:
  std::array<button_action, 2> items_{};
  std::size_t size_ = 0;
};

struct report_outcome {
  report_verdict verdict = report_verdict::no_button;
  repeat_state next;
  bool trace = false;           // print the report itself
  bool trace_refire = false;    // print "repeating key" with next.last_report
  std::uint8_t remote_key = 0;  // with pairing_key_found and low_battery
  const button_entry* pressed = nullptr;  // with press
  action_list run;
};

report_outcome interpret_report(const repeat_state& state,
                                const remote_report& report,
                                const report_settings& settings,
                                milliseconds now);

struct time_outcome {
  repeat_state next;
  action_list run;
};

// What the time `now` does to a pending press when no report came: held
// past the hold time, its held command runs; let go (no report for
// release_gap), its own command runs unless the held one did.
time_outcome interpret_time(const repeat_state& state,
                            const report_settings& settings, milliseconds now);

// When interpret_time() next has something to do, or nullopt while no press
// is pending: the loop waits for a report until then.
std::optional<milliseconds> next_deadline(const repeat_state& state,
                                          const report_settings& settings);

// Whether any button has a held command: only then does the loop read the
// clock.
inline bool has_held_command(const command_table& commands) {
  for (const button_entry* entry : every_button) {
    if (commands.at(entry->which, press_kind::held) != nullptr) return true;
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
