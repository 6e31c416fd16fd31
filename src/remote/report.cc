// What kelvo makes of each report, and of the time while a press of a
// button with a held command is pending.
#include "remote/report.h"

#include <algorithm>
#include <tuple>

namespace kelvo {
namespace {

// The button that `code` selects in the state `next`: the play code of a
// held centre press is the centre, where the centre has a command of its
// own; without one the centre is play.
const button_entry* select_button(std::uint8_t code, const repeat_state& next,
                                  const report_settings& settings) {
  const button_entry* entry = find_button(code);
  if (next.centre_held &&
      settings.commands.has_any_for(button::centre, next.last_report[3]) &&
      entry != nullptr && entry->which == button::play) {
    return &centre_entry;
  }
  return entry;
}

bool has_held(const report_settings& settings, const button_entry& entry,
              std::uint8_t key) {
  return settings.commands.for_remote(entry.which, press_kind::held, key) !=
         nullptr;
}

// The pending press is let go: a short press runs the button's own command.
void let_go(repeat_state& next, const report_settings& settings,
            action_list& run) {
  const pending_press& pending = next.pending;
  if (pending.entry != nullptr && !pending.held_ran &&
      settings.commands.for_remote(pending.entry->which, press_kind::plain,
                                   pending.key) != nullptr) {
    run.add(pending.entry, press_kind::plain, pending.key);
  }
  next.pending = {};
}

// Whether the key filter lets `report` through; otherwise why not.
std::optional<report_verdict> filtered(const repeat_state& state,
                                       const remote_report& report,
                                       const report_settings& settings) {
  if (is_keyless_repeat(report)) {
    if (settings.keys.empty() || state.keyless_repeats_pass) {
      return std::nullopt;
    }
    return report_verdict::not_its_press;
  }
  if (!settings.keys.empty() && !settings.keys.has(report[3])) {
    return report_verdict::other_remote;
  }
  // Each remote's repeats belong to its own press, whether kelvo takes one
  // remote, several or any: a repeat that carries another key than the
  // press under way is another remote's, held while this one was pressed.
  if (report[0] == repeat_marker && state.last_report[3] != 0 &&
      report[3] != state.last_report[3]) {
    return report_verdict::not_its_press;
  }
  return std::nullopt;
}

// The repeats that make another kind of remote's `code` fire again.
int code_repeats_to_refire(const report_settings& settings, std::uint8_t code) {
  const std::uint8_t own = settings.code_repeat_every[code];
  return own != 0 ? own : repeats_per_refire;
}

// Another kind of remote's press is let go: a short press runs the code's
// own command.
void let_go_other(repeat_state& next, const report_settings& settings,
                  action_list& run) {
  const other_press& other = next.other;
  if (other.pending && !other.held_ran &&
      settings.commands.for_code(other.code, press_kind::plain) != nullptr) {
    run.add({nullptr, press_kind::plain, other.code, 0});
  }
  next.other.pending = false;
}

// A whole frame of another kind of remote: a press of its code, or a
// repeat of the press under way, which it acts on as an Apple remote's
// press and repeats are acted on. It leaves the Apple remotes' presses
// alone.
void interpret_other_frame(const repeat_state& state,
                           const remote_report& report,
                           const report_settings& settings, milliseconds now,
                           report_outcome& outcome) {
  repeat_state& next = outcome.next;
  other_press& other = next.other;
  const std::uint8_t code = report[3];
  const bool held_on = state.other.seen && state.other.code == code &&
                       now >= state.other.last_seen &&
                       now - state.other.last_seen < code_repeat_gap;
  if (!held_on) {
    // A new press, of this code or another: whatever was pending is let go.
    let_go_other(next, settings, outcome.run);
    outcome.earlier = outcome.run.size();
    other = {};
    other.seen = true;
    other.code = code;
    other.last_seen = now;
    other.pending =
        settings.commands.for_code(code, press_kind::held) != nullptr;
    outcome.verdict = report_verdict::code_press;
    if (!other.pending &&
        settings.commands.for_code(code, press_kind::plain) != nullptr) {
      outcome.run.add({nullptr, press_kind::plain, code, 0});
    }
    return;
  }
  ++other.repeats;
  other.last_seen = now;
  if (other.elsewhere) {
    outcome.verdict = report_verdict::another_kelvos;
    return;
  }
  outcome.verdict = report_verdict::code_repeat;
  if (other.pending) {
    if (!other.held_ran &&
        settings.commands.for_code(code, press_kind::held) != nullptr &&
        held_for(other.repeats) >= settings.hold_time) {
      other.held_ran = true;
      outcome.run.add({nullptr, press_kind::held, code, 0});
    }
    return;
  }
  outcome.refire_at = code_repeats_to_refire(settings, code);
  if (other.repeats % outcome.refire_at == 0) {
    outcome.refired = true;
    if (settings.commands.for_code(code, press_kind::plain) != nullptr) {
      outcome.run.add({nullptr, press_kind::plain, code, 0});
    }
  }
}

}  // namespace

report_outcome interpret_report(const repeat_state& state,
                                const remote_report& report,
                                const report_settings& settings,
                                milliseconds now) {
  report_outcome outcome;
  repeat_state& next = outcome.next;
  next = state;
  outcome.trace = settings.verbose;
  const bool fresh = report[0] != repeat_marker;
  outcome.remote_key =
      is_keyless_repeat(report) ? state.last_report[3] : report[3];

  // Another kind of remote's frame comes before everything else: it is no
  // pairing message, the key filter is not about it, and it leaves the
  // Apple remotes' presses alone.
  if (is_nec_frame(report)) {
    outcome.remote_key = 0;
    if (is_whole_nec_frame(report)) {
      interpret_other_frame(state, report, settings, now, outcome);
    } else {
      outcome.verdict = report_verdict::code_damaged;
    }
    return outcome;
  }

  // Pairing comes before the key filter: the point is to learn a key that
  // may not be the one given.
  if (settings.pairing_mode && report[2] == pairing_marker) {
    outcome.verdict = report_verdict::pairing_key_found;
    outcome.remote_key = report[3];
    return outcome;
  }
  if (const std::optional<report_verdict> dropped =
          filtered(state, report, settings)) {
    // Keyless repeats after another remote's press are that remote's.
    if (fresh) next.keyless_repeats_pass = false;
    outcome.verdict = *dropped;
    return outcome;
  }
  // The remote's own messages come between a key's reports without being
  // part of them, so they leave the state alone.
  if (report[2] == pairing_marker) {
    outcome.verdict = is_low_battery_message(report[4])
                          ? report_verdict::low_battery
                          : report_verdict::remote_message;
    outcome.remote_key = report[3];
    return outcome;
  }

  if (!fresh && state.elsewhere) {
    outcome.verdict = report_verdict::another_kelvos;
    return outcome;
  }

  next.centre_pending = false;
  if (fresh) {
    // A fresh report is a new press: whatever was pending is let go.
    outcome.let_go = state.pending;
    let_go(next, settings, outcome.run);
    outcome.earlier = outcome.run.size();
    next.elsewhere = false;
    next.keyless_repeats_pass = true;
    next.last_report = report;
    next.repeat_count = 0;
    next.centre_pending = in_pair(report[4], centre_first_frame);
    next.centre_held = state.centre_pending &&
                       in_pair(report[4], centre_second_frame) &&
                       report[3] == state.last_report[3];
    outcome.pressed = select_button(report[4], next, settings);
    if (outcome.pressed == nullptr) {
      outcome.verdict = report_verdict::no_button;
      return outcome;
    }
    outcome.verdict = report_verdict::press;
    if (has_held(settings, *outcome.pressed, report[3])) {
      next.pending = {outcome.pressed, report[3], 0, now, false};
    } else {
      outcome.run.add(outcome.pressed, press_kind::plain, report[3]);
    }
    return outcome;
  }

  outcome.verdict = report_verdict::repeat;
  // While a press with a held command is pending, every repeat is its own,
  // and it is held once its repeats show the hold time.
  pending_press& pending = next.pending;
  if (pending.entry != nullptr) {
    ++pending.repeats;
    pending.last_seen = now;
    if (!pending.held_ran && has_held(settings, *pending.entry, pending.key) &&
        held_for(pending.repeats) >= settings.hold_time) {
      pending.held_ran = true;
      outcome.run.add(pending.entry, press_kind::held, pending.key);
    }
    outcome.pressed = pending.entry;
    return outcome;
  }

  // The press's button fires again on every Nth repeat, N its own. A
  // repeat that carries the code of a button with a pace of its own
  // (NAME.repeat) is counted the same way, and fires that button on every
  // Nth alone; one that carries any other button's code fires it at once.
  // The press's remote, whose commands and repeats count.
  const std::uint8_t key = outcome.remote_key;
  outcome.repeated = select_button(state.last_report[4], next, settings);
  const button_entry* const carried = select_button(report[4], next, settings);
  const bool paced =
      carried != nullptr && repeats_given(settings, carried->which, key) != 0;
  if (paced) outcome.repeated = carried;
  if (outcome.repeated != nullptr) {
    outcome.refire_at =
        repeats_to_refire(settings, outcome.repeated->which, key);
  }
  const button_entry* fires = paced ? nullptr : carried;
  if (state.repeat_count < outcome.refire_at - 1) {
    next.repeat_count = state.repeat_count + 1;
  } else {
    next.repeat_count = 0;
    outcome.refired = true;
    fires = outcome.repeated;
  }
  // A repeat never starts a press of a button with a held command: only its
  // fresh report does, and its repeats then count towards the hold.
  if (fires != nullptr && has_held(settings, *fires, key)) fires = nullptr;
  outcome.pressed = fires;
  if (fires != nullptr) outcome.run.add(fires, press_kind::plain, key);
  // The trace says so where a button fires again, and where the press
  // repeated is no button at all; not where the press's repeats only count
  // towards its hold.
  outcome.trace_refire = settings.verbose && outcome.refired &&
                         (fires != nullptr || outcome.repeated == nullptr);
  return outcome;
}

time_outcome interpret_time(const repeat_state& state,
                            const report_settings& settings, milliseconds now) {
  time_outcome outcome;
  outcome.next = state;
  const pending_press& pending = state.pending;
  if (pending.entry != nullptr && now >= pending.last_seen + release_gap) {
    outcome.let_go = pending;
    let_go(outcome.next, settings, outcome.run);
  }
  if (state.other.pending && now >= state.other.last_seen + code_repeat_gap) {
    outcome.other_let_go = state.other;
    let_go_other(outcome.next, settings, outcome.run);
  }
  return outcome;
}

namespace {

// The first `size` bytes of `bytes` in lower-case hexadecimal without
// leading zeros, a blank after each; returns the length written.
template <std::size_t room>
std::size_t hex_bytes(const remote_report& bytes, std::size_t size,
                      std::array<char, room>& buffer) {
  static_assert(room >= 3 * std::tuple_size_v<remote_report>);
  constexpr std::string_view digits = "0123456789abcdef";
  std::size_t length = 0;
  for (std::size_t i = 0; i < std::min(size, bytes.size()); ++i) {
    const std::uint8_t byte = bytes[i];
    if (byte >= 0x10) buffer[length++] = digits[byte >> 4];
    buffer[length++] = digits[byte & 0x0F];
    buffer[length++] = ' ';
  }
  return length;
}

}  // namespace

std::string_view format_report(const remote_report& report,
                               report_text& buffer) {
  const std::size_t length = hex_bytes(report, report.size(), buffer);
  buffer[length - 1] = '\n';
  return {buffer.data(), length};
}

std::string_view format_partial_read(const remote_report& bytes,
                                     std::size_t size,
                                     partial_read_text& buffer) {
  std::size_t length = hex_bytes(bytes, size, buffer);
  // "(3 of 5 bytes: not a whole report)"
  constexpr std::string_view rest = " of 5 bytes: not a whole report)\n";
  buffer[length++] = '(';
  buffer[length++] = static_cast<char>('0' + std::min<std::size_t>(size, 9));
  std::copy(rest.begin(), rest.end(), buffer.begin() + length);
  length += rest.size();
  return {buffer.data(), length};
}

}  // namespace kelvo
