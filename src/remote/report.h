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
// code, or which message it is. Another kind of remote's frames read
// otherwise (is_nec_frame()).
using remote_report = std::array<std::uint8_t, 5>;

inline constexpr std::uint8_t repeat_marker = 0x26;
inline constexpr std::uint8_t pairing_marker = 0xE0;

// Byte 4 of the remote's own messages that say its battery is low: older
// remotes send 0x06/0x07, newer ones 0x0E/0x0F. Pairing (0x02/0x03) and
// reset (0x04/0x05) are the others; none of them is a button.
constexpr bool is_low_battery_message(std::uint8_t code) {
  return (code & 0xFE) == 0x06 || (code & 0xFE) == 0x0E;
}

// The receiver also decodes the frames of ordinary infrared remotes that
// speak the common NEC protocol (a TV's, an amplifier's, a universal
// remote) and hands each frame on as a report of its own: 26 7f 80 CODE
// CHECK, CODE the NEC command and CHECK its complement, so that the two add
// up to 0xff. Such a frame is never an Apple remote's: it carries no
// pairing key, selects no Apple button, and is no repeat of an Apple press
// whatever its byte 0.
inline constexpr std::uint8_t nec_address = 0x7F;
inline constexpr std::uint8_t nec_address_check = 0x80;

constexpr bool is_nec_frame(const remote_report& report) {
  return report[1] == nec_address && report[2] == nec_address_check;
}

// A frame whose code and check do not add up was damaged in the air or on
// its way: it runs nothing at all.
constexpr bool is_whole_nec_frame(const remote_report& report) {
  return is_nec_frame(report) && report[3] + report[4] == 0xFF;
}

// Some receivers send their repeats as 26 00 00 00 00, with no key: such a
// repeat belongs to whichever remote sent the last fresh report. A key is
// never 0, since -k 0 asks for pairing mode.
constexpr bool is_keyless_repeat(const remote_report& report) {
  return report[0] == repeat_marker && report[3] == 0 && !is_nec_frame(report);
}

// A held button without a held command fires again on every Nth repeat
// report: N is the button's own (NAME.repeat in the buttons file, from 1 to
// 20), or this.
inline constexpr int repeats_per_refire = 5;
inline constexpr int most_repeats_per_refire = 20;

// Times on a monotonic clock, in milliseconds from any fixed moment.
using milliseconds = std::chrono::milliseconds;

// The remote sends a repeat of a held button once a frame, every 108 ms
// (the Apple IR protocol's frame period). How long a button has been held
// is the number of its repeats times this, however late kelvo reads them.
inline constexpr milliseconds frame_period{108};

// How long a button with a held command must be held for its held command:
// the default, and the range a buttons file may set.
inline constexpr milliseconds default_hold_time{1000};
inline constexpr milliseconds shortest_hold_time{200};
inline constexpr milliseconds longest_hold_time{10000};

// Another kind of remote sends no repeat marker: while its button is held
// it sends the button's frame again once a frame period (108 ms for NEC as
// for Apple), and the receiver hands each on at its next USB poll. A frame
// of the same code within this of the last is the same press, held; a
// later one is a new press. It leaves some 40 ms for the poll and the
// scheduler, not a lost frame's room: a TV remote's buttons are tapped
// again quickly (five taps a second are 200 ms apart), and each tap is to
// run. The press is let go at the same moment.
inline constexpr milliseconds code_repeat_gap{150};

// A press has ended when no report of it came for this long after the last
// one kelvo read. A frame lost in the air leaves two frame periods (216 ms)
// between two repeats; the receiver hands each report over at its next USB
// poll, some milliseconds later, and the kernel and the scheduler add a few
// more: 250 ms leaves those 34 ms. A tap's own command then runs within
// half a second of its last report.
inline constexpr milliseconds release_gap{250};

// The remotes that kelvo acts on, by their pairing keys (1 to 255); none:
// any remote.
class key_set {
 public:
  constexpr void add(std::uint8_t key) {
    bits_[key / 64] |= std::uint64_t{1} << (key % 64);
  }
  constexpr bool has(std::uint8_t key) const {
    return (bits_[key / 64] >> (key % 64) & 1) != 0;
  }
  constexpr bool empty() const {
    return (bits_[0] | bits_[1] | bits_[2] | bits_[3]) == 0;
  }
  // The smallest key above `after` (0 for the first), or 0 when there is
  // none.
  constexpr std::uint8_t next(std::uint8_t after) const {
    for (unsigned key = after + 1U; key < 256; ++key) {
      if (has(static_cast<std::uint8_t>(key))) {
        return static_cast<std::uint8_t>(key);
      }
    }
    return 0;
  }

 private:
  std::array<std::uint64_t, 4> bits_{};
};

// What the interpretation of reports acts on.
struct report_settings {
  bool verbose = false;  // trace every report (-v)
  bool explain = false;  // and say what kelvo made of it (-v -v)
  bool pairing_mode = false;
  // The command line's -k, 0 when none was given; what filters the reports
  // is `keys`.
  std::uint8_t pairing_key = 0;
  key_set keys;  // the remotes acted on; none: any remote
  command_table commands;
  milliseconds hold_time = default_hold_time;
  // How many repeats make each button fire again while it is held; 0 for
  // repeats_per_refire.
  std::array<std::uint8_t, button_count> repeat_every{};
  // The same for each code of another kind of remote.
  std::array<std::uint8_t, code_count> code_repeat_every{};
};

// The repeats that the settings give `which` on the remote `key`: the
// remote's own, else every remote's; 0 where neither gives any.
inline int repeats_given(const report_settings& settings, button which,
                         std::uint8_t key) {
  const auto index = static_cast<std::size_t>(which);
  if (const own_commands* own = settings.commands.own_of(key)) {
    if (own->repeat_every[index] != 0) return own->repeat_every[index];
  }
  return settings.repeat_every[index];
}

// The repeats that make `which` fire again on the remote `key`.
inline int repeats_to_refire(const report_settings& settings, button which,
                             std::uint8_t key) {
  const int given = repeats_given(settings, which, key);
  return given != 0 ? given : repeats_per_refire;
}

// A press of a button that has a held command: it runs nothing until it is
// let go (its own command) or held for the hold time (its held command).
struct pending_press {
  const button_entry* entry = nullptr;  // nullptr while none is pending
  std::uint8_t key = 0;                 // the remote's
  int repeats = 0;                      // the repeats of it that kelvo has read
  milliseconds last_seen{};             // when kelvo read its last report
  bool held_ran = false;                // the held command has run
};

// The press of another kind of remote's button under way: frames of one
// code within code_repeat_gap of each other are one press and its repeats.
struct other_press {
  bool seen = false;  // a frame has come
  std::uint8_t code = 0;
  milliseconds last_seen{};  // when kelvo read its last frame
  int repeats = 0;           // its frames after the first
  // It has a held command, and runs nothing until it is let go or held
  // for the hold time.
  bool pending = false;
  bool held_ran = false;
  bool elsewhere = false;  // another kelvo's, as repeat_state::elsewhere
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
  // The press under way is not this kelvo's: it began before this kelvo
  // came to act on the receiver, or the receiver's lock left it to another
  // kelvo. Its repeats, its hold and its release run nothing here; the
  // next fresh report is a new press.
  bool elsewhere = false;
  pending_press pending;
  // Another kind of remote's press, which goes on beside an Apple remote's.
  other_press other;
};

// The press under way, repeats and all, is not this kelvo's, nor is the
// press of another kind of remote: the receiver's lock went to it, or left
// it, in the middle of the press, or this kelvo comes to act on reports it
// did not act on before.
constexpr void leave_the_press_under_way(repeat_state& state) {
  state.elsewhere = true;
  state.repeat_count = 0;
  state.pending = {};
  state.other.elsewhere = true;
  state.other.pending = false;
}

// Whether a press waits for its hold or its release.
constexpr bool has_pending_press(const repeat_state& state) {
  return state.pending.entry != nullptr || state.other.pending;
}

enum class report_verdict : std::uint8_t {
  pairing_key_found,  // print the key and stop
  other_remote,       // its key is not one that kelvo takes
  not_its_press,      // a repeat of a press that kelvo did not take
  another_kelvos,     // a repeat of a press that is not this kelvo's
  remote_message,     // the remote's own message: nothing changes
  low_battery,        // the same, and the remote says its battery is low
  no_button,          // a fresh report whose code selects no button
  press,              // a fresh report of `pressed`
  repeat,             // a repeat of the press under way, or of `pressed`
  code_press,         // another kind of remote's frame: a press of its code
  code_repeat,        // the same, a repeat of the press under way
  code_damaged,       // the same, damaged: its code and check do not add up
};

// One command to run: a button's own or its held one, of an Apple remote's
// button (`entry`) or, where entry is nullptr, of another kind of remote's
// `code`.
struct button_action {
  const button_entry* entry = nullptr;
  press_kind kind = press_kind::plain;
  std::uint8_t code = 0;
  std::uint8_t key = 0;  // the Apple remote's, whose commands run
};

// The command that `action` runs, or nullptr where it has none.
inline const char* command_of(const report_settings& settings,
                              const button_action& action) {
  return action.entry != nullptr
             ? settings.commands.for_remote(action.entry->which, action.kind,
                                            action.key)
             : settings.commands.for_code(action.code, action.kind);
}

// The commands a report or the time gives, in the order they are to run:
// at most a pending press that ends, then the report's own press.
class action_list {
 public:
  void add(const button_action& action) {
    if (size_ < items_.size()) items_[size_++] = action;
  }
  void add(const button_entry* entry, press_kind kind, std::uint8_t key) {
    add({entry, kind, 0, key});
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
  bool trace = false;  // print the report itself
  // Print "repeating key" with next.last_report, once the command that
  // fires again has been launched.
  bool trace_refire = false;
  bool refired = false;  // the repeat fires a held button again
  // The remote's key: the report's own, or for a keyless repeat the
  // press's.
  std::uint8_t remote_key = 0;
  // The button of a press or repeat, where its code selects one.
  const button_entry* pressed = nullptr;
  // For a repeat of a press without a held command: the press's button,
  // where its code selects one, and the repeat that fires it again.
  const button_entry* repeated = nullptr;
  int refire_at = repeats_per_refire;
  // The press that a fresh report ended, where one was pending.
  pending_press let_go;
  // What to run: first the commands of a press that this report ended
  // (`earlier` of them), then the report's own.
  action_list run;
  std::size_t earlier = 0;
};

report_outcome interpret_report(const repeat_state& state,
                                const remote_report& report,
                                const report_settings& settings,
                                milliseconds now);

struct time_outcome {
  repeat_state next;
  // The press that ended, where one did.
  pending_press let_go;
  // Another kind of remote's press that ended, where one did.
  std::optional<other_press> other_let_go;
  action_list run;
};

// What the time `now` does to a pending press: let go (no report of it for
// release_gap), its own command runs unless the held one did.
time_outcome interpret_time(const repeat_state& state,
                            const report_settings& settings, milliseconds now);

// When interpret_time() next has something to do, or nullopt while no press
// is pending: the loop waits for a report until then.
inline std::optional<milliseconds> next_deadline(const repeat_state& state) {
  std::optional<milliseconds> due;
  if (state.pending.entry != nullptr) {
    due = state.pending.last_seen + release_gap;
  }
  if (state.other.pending) {
    const milliseconds other = state.other.last_seen + code_repeat_gap;
    if (!due || other < *due) due = other;
  }
  return due;
}

// How long a press with this many repeats has been held.
constexpr milliseconds held_for(int repeats) { return repeats * frame_period; }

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

// Text of the trace line for a read that gave `size` bytes, fewer than a
// report's five: those bytes as a report's are shown, and that they are no
// whole report.
using partial_read_text = std::array<char, 64>;
std::string_view format_partial_read(const remote_report& bytes,
                                     std::size_t size,
                                     partial_read_text& buffer);

}  // namespace kelvo
