// Feeds arbitrary report streams through interpret_report() and checks what
// must hold for every report whatever came before it.
//
// Input: one byte of flags (bit 0 verbose, bit 1 pairing mode, bit 2 a
// centre command, bit 3 held commands for play, menu and the centre, and
// commands for another kind of remote's code f9, held among them), one
// byte of pairing key (0 for none; with its low bit set the next key is
// taken too), then five bytes per report; a trailing partial report
// is ignored, as the report loop ignores an incomplete read. Byte 1 of a
// report, which kelvo does not interpret, also says how long after the one
// before it comes: four milliseconds a unit. Before each report the time
// passes as the report loop lets it pass, waking at every deadline.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "remote/report.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool in_table(const kelvo::button_entry* entry) {
  for (const kelvo::button_entry& known : kelvo::button_table) {
    if (entry == &known) return true;
  }
  return false;
}

bool same_state(const kelvo::repeat_state& a, const kelvo::repeat_state& b) {
  return a.last_report == b.last_report && a.repeat_count == b.repeat_count &&
         a.centre_pending == b.centre_pending &&
         a.centre_held == b.centre_held &&
         a.keyless_repeats_pass == b.keyless_repeats_pass &&
         a.pending.entry == b.pending.entry &&
         a.pending.held_ran == b.pending.held_ran;
}

bool has_held(const kelvo::report_settings& settings,
              const kelvo::button_entry* entry) {
  return settings.commands.at(entry->which, kelvo::press_kind::held) != nullptr;
}

// The trace line must read back as the five bytes it was made from.
void check_trace(const kelvo::remote_report& report) {
  kelvo::report_text buffer{};
  const std::string_view line = kelvo::format_report(report, buffer);
  check(!line.empty() && line.size() <= buffer.size() && line.back() == '\n');
  std::size_t at = 0;
  for (std::size_t i = 0; i < report.size(); ++i) {
    unsigned value = 0;
    std::size_t digits = 0;
    while (at < line.size() && line[at] != ' ' && line[at] != '\n') {
      const char c = line[at++];
      check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
      value =
          value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
      ++digits;
    }
    check(digits == 1 || (digits == 2 && line[at - 2] != '0'));
    check(value == report[i]);
    check(line[at++] == (i + 1 < report.size() ? ' ' : '\n'));
  }
  check(at == line.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using kelvo::button;
  using kelvo::milliseconds;
  using kelvo::press_kind;
  if (size < 2) return 0;
  kelvo::report_settings options;
  options.verbose = (data[0] & 1) != 0;
  options.pairing_mode = (data[0] & 2) != 0;
  if ((data[0] & 4) != 0) {
    options.commands.at(button::centre, press_kind::plain) = "centre";
  }
  const bool held_commands = (data[0] & 8) != 0;
  if (held_commands) {
    options.commands.at(button::play, press_kind::held) = "stop";
    options.commands.at(button::menu, press_kind::held) = "off";
    options.commands.at(button::centre, press_kind::held) = "context";
    options.hold_time = milliseconds{200 + 40 * (data[0] >> 4)};
    options.commands.for_code(0xF9, press_kind::plain) = "power";
    options.commands.for_code(0xF9, press_kind::held) = "off";
  }
  options.pairing_key = data[1];
  if (data[1] != 0) options.keys.add(data[1]);
  // A second remote's key where the first has its low bit set.
  if ((data[1] & 1) != 0 && data[1] != 255) {
    options.keys.add(static_cast<std::uint8_t>(data[1] + 1));
  }
  data += 2;
  size -= 2;

  kelvo::repeat_state state;
  milliseconds now{0};
  // Commands run for the press of a button with a held command: at most one.
  int runs_of_pending = 0;
  int runs_of_previous = 0;
  const auto count_runs = [&](const kelvo::action_list& run, bool fresh) {
    for (const kelvo::button_action& action : run) {
      // Another kind of remote's presses go on beside the Apple remote's.
      if (action.entry == nullptr) {
        check(action.code == 0xF9 && held_commands);
        continue;
      }
      if (!has_held(options, action.entry)) continue;
      ++(fresh ? runs_of_previous : runs_of_pending);
    }
    check(runs_of_pending <= 1 && runs_of_previous <= 1);
  };
  for (; size >= 5; data += 5, size -= 5) {
    kelvo::remote_report report{};
    std::memcpy(report.data(), data, report.size());
    check_trace(report);

    // The time until this report, as the loop lets it pass: each deadline
    // comes later than the one before, and the last leaves nothing to do
    // before the report.
    const milliseconds arrives = now + milliseconds{4 * report[1]};
    std::optional<milliseconds> last_deadline;
    for (;;) {
      const std::optional<milliseconds> deadline = kelvo::next_deadline(state);
      check(!deadline || kelvo::has_pending_press(state));
      if (!deadline || *deadline > arrives) break;
      check(!last_deadline || *deadline > *last_deadline);
      last_deadline = deadline;
      const kelvo::time_outcome passed =
          kelvo::interpret_time(state, options, *deadline);
      count_runs(passed.run, false);
      state = passed.next;
    }
    now = arrives;

    const kelvo::report_outcome outcome =
        kelvo::interpret_report(state, report, options, now);

    check(outcome.trace == options.verbose);
    check(outcome.next.repeat_count >= 0 &&
          outcome.next.repeat_count < kelvo::repeats_per_refire);
    // A press's hold is its count of repeats, whatever the time.
    if (outcome.next.pending.entry != nullptr &&
        outcome.next.pending.entry == state.pending.entry &&
        report[0] == kelvo::repeat_marker) {
      check(
          outcome.next.pending.held_ran ==
          (state.pending.held_ran ||
           kelvo::held_for(outcome.next.pending.repeats) >= options.hold_time));
    }

    const bool pairing =
        options.pairing_mode && report[2] == kelvo::pairing_marker;
    check((outcome.verdict == kelvo::report_verdict::pairing_key_found) ==
          pairing);
    if (pairing) {
      check(outcome.remote_key == report[3]);
      return 0;  // the daemon ends here
    }

    // Another kind of remote's frame leaves the Apple remotes' presses
    // alone, whatever its bytes, and a damaged one runs nothing.
    if (kelvo::is_nec_frame(report)) {
      const bool whole = kelvo::is_whole_nec_frame(report);
      check(whole || outcome.verdict == kelvo::report_verdict::code_damaged);
      check(!whole || outcome.verdict == kelvo::report_verdict::code_press ||
            outcome.verdict == kelvo::report_verdict::code_repeat ||
            outcome.verdict == kelvo::report_verdict::another_kelvos);
      check(same_state(outcome.next, state));
      check(outcome.pressed == nullptr && !outcome.trace_refire);
      check(whole || outcome.run.size() == 0);
      for (const kelvo::button_action& action : outcome.run) {
        check(action.entry == nullptr && action.code == 0xF9);
      }
      continue;
    }

    const bool repeat = report[0] == kelvo::repeat_marker;
    const bool keyless = kelvo::is_keyless_repeat(report);
    // Each remote's repeats belong to its own press, with a key filter or
    // without.
    const bool foreign =
        keyless ? !options.keys.empty() && !state.keyless_repeats_pass
                : (!options.keys.empty() && !options.keys.has(report[3])) ||
                      (repeat && state.last_report[3] != 0 &&
                       report[3] != state.last_report[3]);
    check((outcome.verdict == kelvo::report_verdict::other_remote ||
           outcome.verdict == kelvo::report_verdict::not_its_press) == foreign);
    if (foreign) {
      kelvo::repeat_state expected = state;
      if (!repeat) expected.keyless_repeats_pass = false;
      check(same_state(outcome.next, expected));
      check(outcome.pressed == nullptr && !outcome.trace_refire);
      check(outcome.run.size() == 0);
      continue;
    }

    // The remote's own messages: never a button, and they change nothing.
    if (report[2] == kelvo::pairing_marker) {
      check(outcome.verdict == (kelvo::is_low_battery_message(report[4])
                                    ? kelvo::report_verdict::low_battery
                                    : kelvo::report_verdict::remote_message));
      check(outcome.remote_key == report[3]);
      check(same_state(outcome.next, state));
      check(outcome.pressed == nullptr && !outcome.trace_refire);
      check(outcome.run.size() == 0);
      continue;
    }

    // A fresh report ends the press before, whose count it goes on with.
    if (!repeat) {
      runs_of_previous = runs_of_pending;
      runs_of_pending = 0;
    }
    count_runs(outcome.run, !repeat);
    if (!repeat) {
      runs_of_previous = 0;
      check(outcome.next.last_report == report &&
            outcome.next.repeat_count == 0 &&
            outcome.next.keyless_repeats_pass);
      check(!outcome.trace_refire);
    }
    if (!repeat) {
      check((outcome.verdict == kelvo::report_verdict::press) ==
            (outcome.pressed != nullptr));
    } else {
      check(outcome.verdict == kelvo::report_verdict::repeat);
    }

    // A centre press is its first frame and, straight after it, a fresh
    // play code from the same remote; it lasts until the next fresh report.
    check(outcome.next.centre_pending ==
          (!repeat && (report[4] & 0xFE) == kelvo::centre_first_frame));
    const bool completes_centre = !repeat && state.centre_pending &&
                                  (report[4] & 0xFE) == 0x04 &&
                                  report[3] == state.last_report[3];
    check(outcome.next.centre_held ==
          (repeat ? state.centre_held : completes_centre));

    // Without held commands, and for the others' buttons: one command for
    // a fresh report of a button and for every fifth repeat.
    if (!held_commands) {
      const bool refire =
          repeat && state.repeat_count == kelvo::repeats_per_refire - 1;
      check(outcome.trace_refire == (refire && options.verbose));
      if (repeat) {
        check(outcome.next.last_report == state.last_report);
        check(outcome.next.repeat_count ==
              (refire ? 0 : state.repeat_count + 1));
      }
      const std::uint8_t code = refire ? state.last_report[4] : report[4];
      const kelvo::button_entry* by_code = kelvo::find_button(code);
      if (outcome.pressed == &kelvo::centre_entry) {
        check(options.commands.has_any(button::centre) &&
              outcome.next.centre_held);
        check(by_code != nullptr && by_code->which == button::play);
      } else {
        check(outcome.pressed == by_code);
        if (by_code != nullptr && by_code->which == button::play) {
          check(!options.commands.has_any(button::centre) ||
                !outcome.next.centre_held);
        }
      }
      if (outcome.pressed != nullptr &&
          outcome.pressed != &kelvo::centre_entry) {
        check(in_table(outcome.pressed));
        check(code == outcome.pressed->first_code ||
              code == outcome.pressed->first_code + 1);
      }
      check(outcome.run.size() == (outcome.pressed != nullptr ? 1u : 0u));
      check(outcome.next.pending.entry == nullptr);
    }
    if (outcome.next.pending.entry != nullptr) {
      check(has_held(options, outcome.next.pending.entry));
    }
    state = outcome.next;
  }
  return 0;
}
