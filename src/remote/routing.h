// Where each press of the remote goes: to a command of this kelvo's, to the
// desktop, or to nobody. Pure, like the interpretation of a report: the
// report loop gathers the facts, reads the receiver's input device and
// writes to kelvo's key device what this says.
//
// While kelvo holds the receiver's input device, no other program gets its
// key events: kelvo sends on, through a key device of its own, the key
// events of every press that is not its own, as the input device gave them
// (the press, the autorepeat, the release). route_of_press() decides where
// a press goes, at the report that makes it; the key events of that press
// then follow it, from its press to its release, whatever changes meanwhile
// (route_key_event()).
//
// A press comes on two descriptors: the receiver's report on its node, and
// the key event that the system's driver made of the same report on the
// input device. Linux's HID core hands a report to the driver, which queues
// the key event, before it queues the report for the node: once kelvo has
// read a report, the key event that report made is waiting on the input
// device, or was read before it. So a decision is met by its key's press
// in the events read right after its report (or by one read earlier, that
// waits for it), and one that is not met by then had no key event (the
// driver makes none of a report that only looks like a press): settle()
// forgets it. A key's press that no decision met goes to nobody, repeats
// and release too. Where the key events of a report come after it (another
// system's driver may hand them on in the other order), a decision is not
// met and such presses go to nobody: as if nothing were sent on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "remote/buttons.h"
#include "remote/report.h"

namespace kelvo {

enum class route : std::uint8_t {
  command,  // the press is this kelvo's: it runs its command, or none
  desktop,  // it goes on to the desktop through kelvo's key device
  nobody,   // neither: another kelvo's, or one that this kelvo may not pass
};

// The key that the system's driver gives each button, in the order of
// `button`: the input layer's codes, the same on Linux and FreeBSD
// (KEY_MENU, KEY_PLAYPAUSE, KEY_FORWARD, KEY_BACK, KEY_VOLUMEUP,
// KEY_VOLUMEDOWN, and the aluminium remote's centre KEY_ENTER).
inline constexpr std::array<std::uint16_t, button_count> key_of_button{
    139, 164, 159, 158, 115, 114, 28};

// The button whose key `code` is, or nullopt.
constexpr std::optional<button> button_of_key(std::uint16_t code) {
  for (std::size_t i = 0; i < key_of_button.size(); ++i) {
    if (key_of_button[i] == code) return static_cast<button>(i);
  }
  return std::nullopt;
}

// Whether this kelvo has a command for a press of `which` on the remote
// with `remote_key`: its own or a held one, the remote's own or every
// remote's. A remote whose key this kelvo does not take has none.
constexpr bool has_command_for(const report_settings& settings, button which,
                               std::uint8_t remote_key) {
  return (settings.keys.empty() || settings.keys.has(remote_key)) &&
         settings.commands.has_any_for(which, remote_key);
}

// The key whose press a fresh report made on the input device, where it
// made one: the system's driver presses a button's key at each fresh report
// of it, whichever remote's, and the centre's at the aluminium remote's
// second frame. Repeats and the remote's own messages press no key.
constexpr std::optional<button> key_made_by(const remote_report& report,
                                            const report_outcome& outcome) {
  if (outcome.verdict == report_verdict::press && outcome.next.centre_held) {
    return button::centre;
  }
  if (outcome.verdict != report_verdict::press &&
      outcome.verdict != report_verdict::other_remote) {
    return std::nullopt;
  }
  if (report[0] == repeat_marker || report[2] == pairing_marker) {
    return std::nullopt;
  }
  const button_entry* const entry = find_button(report[4]);
  if (entry == nullptr) return std::nullopt;
  return entry->which;
}

// Whether the press of `outcome` is this kelvo's: a press of a button it
// has a command for, on a remote it takes.
constexpr bool is_own_press(const report_outcome& outcome,
                            const report_settings& settings) {
  return outcome.verdict == report_verdict::press &&
         outcome.pressed != nullptr &&
         has_command_for(settings, outcome.pressed->which, outcome.remote_key);
}

// What is known of a press as kelvo reads its report.
struct press_facts {
  bool acting = false;  // kelvo acts on the receiver's reports
  // It holds the receiver's input device and has its key device: it can
  // send keys on.
  bool passes_keys = false;
  bool has_command = false;  // has_command_for() the press
  // The receiver's lock kept kelvo from acting on the press: it is another
  // kelvo's, or came while this one was coming to serve.
  bool kept = false;
};

// Where the press goes. A button passes through or runs a command, never
// both, and a kelvo that does not act on the press passes nothing.
constexpr route route_of_press(const press_facts& facts) {
  if (!facts.acting || facts.kept) return route::nobody;
  if (facts.has_command) return route::command;
  return facts.passes_keys ? route::desktop : route::nobody;
}

// What the key device is to get: at most a release of every key and one
// more event.
struct key_write {
  std::uint16_t code = 0;
  std::int32_t value = 0;
};

class key_writes {
 public:
  void add(std::uint16_t code, std::int32_t value) {
    if (size_ < items_.size()) items_[size_++] = {code, value};
  }
  std::size_t size() const { return size_; }
  const key_write* begin() const { return items_.data(); }
  const key_write* end() const { return items_.data() + size_; }

 private:
  std::array<key_write, button_count + 1> items_{};
  std::size_t size_ = 0;
};

// The key values of the input layer.
inline constexpr std::int32_t key_released = 0;
inline constexpr std::int32_t key_pressed = 1;
inline constexpr std::int32_t key_autorepeat = 2;

// The presses under way on the receiver's input device, key by key.
struct key_routes {
  struct key {
    // A report's decision that waits for its key's press.
    std::optional<route> decided;
    // The key's press was read before its report's decision.
    bool waiting = false;
    // The press under way passes: it is down on the key device.
    bool passing = false;
  };
  std::array<key, button_count> keys{};
};

// The report in hand made a press of `which`'s key, which goes to `where`.
void press_decided(key_routes& routes, button which, route where,
                   key_writes& writes);

// A key event read from the input device: what of it the key device gets.
void route_key_event(key_routes& routes, std::uint16_t code, std::int32_t value,
                     key_writes& writes);

// The events that a report made have all been read: a decision that no
// key's press met is forgotten.
void settle(key_routes& routes);

// Every key down on the key device is let up, and the presses under way go
// to nobody from now on: kelvo stops acting on the remote, lets its input
// device go, or lost some of its events.
void let_up(key_routes& routes, key_writes& writes);

}  // namespace kelvo
