// Feeds arbitrary report streams through interpret_report() and checks what
// must hold for every report whatever came before it.
//
// Input: one byte of flags (bit 0 verbose, bit 1 pairing mode, bit 2 a
// centre command), one byte of pairing key, then five bytes per report; a
// trailing partial report is ignored, as the report loop ignores an incomplete
// read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
         a.centre_pending == b.centre_pending && a.centre_held == b.centre_held;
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
  if (size < 2) return 0;
  kelvo::daemon_options options;
  options.verbose = (data[0] & 1) != 0;
  options.pairing_mode = (data[0] & 2) != 0;
  if ((data[0] & 4) != 0) options.centre_command = "centre";
  options.pairing_key = data[1];
  data += 2;
  size -= 2;

  kelvo::repeat_state state;
  for (; size >= 5; data += 5, size -= 5) {
    kelvo::remote_report report{};
    std::memcpy(report.data(), data, report.size());
    check_trace(report);
    const kelvo::report_outcome outcome =
        kelvo::interpret_report(state, report, options);

    check(outcome.trace == options.verbose);
    check(outcome.next.repeat_count >= 0 &&
          outcome.next.repeat_count < kelvo::repeats_per_refire);

    const bool pairing =
        options.pairing_mode && report[2] == kelvo::pairing_marker;
    check((outcome.verdict == kelvo::report_verdict::pairing_key_found) ==
          pairing);
    if (pairing) {
      check(outcome.remote_key == report[3]);
      return 0;  // the daemon ends here
    }

    const bool foreign =
        options.pairing_key != 0 && report[3] != options.pairing_key;
    check((outcome.verdict == kelvo::report_verdict::dropped) == foreign);
    if (foreign) {
      check(same_state(outcome.next, state));
      check(outcome.pressed == nullptr && !outcome.trace_refire);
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
      continue;
    }

    const bool repeat = report[0] == kelvo::repeat_marker;
    const bool refire =
        repeat && state.repeat_count == kelvo::repeats_per_refire - 1;
    check(outcome.trace_refire == (refire && options.verbose));
    if (!repeat) {
      check(outcome.next.last_report == report &&
            outcome.next.repeat_count == 0);
    } else {
      check(outcome.next.last_report == state.last_report);
      check(outcome.next.repeat_count == (refire ? 0 : state.repeat_count + 1));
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

    const std::uint8_t code = refire ? state.last_report[4] : report[4];
    const kelvo::button_entry* by_code = kelvo::find_button(code);
    if (outcome.pressed == &kelvo::centre_entry) {
      check(options.centre_command != nullptr && outcome.next.centre_held);
      check(by_code != nullptr && by_code->which == kelvo::button::play);
    } else {
      check(outcome.pressed == by_code);
      if (by_code != nullptr && by_code->which == kelvo::button::play) {
        check(options.centre_command == nullptr || !outcome.next.centre_held);
      }
    }
    check((outcome.verdict == kelvo::report_verdict::press) ==
          (outcome.pressed != nullptr));
    if (outcome.pressed != nullptr && outcome.pressed != &kelvo::centre_entry) {
      check(in_table(outcome.pressed));
      check(code == outcome.pressed->first_code ||
            code == outcome.pressed->first_code + 1);
    }
    state = outcome.next;
  }
  return 0;
}
