// Feeds arbitrary report streams through interpret_report() and checks what
// must hold for every report whatever came before it.
//
// Input: one byte of flags (bit 0 verbose, bit 1 pairing mode), one byte of
// pairing key, then five bytes per report; a trailing partial report is
// ignored, as the report loop ignores an incomplete read.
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
      check(outcome.pairing_key == report[3]);
      return 0;  // the daemon ends here
    }

    const bool foreign =
        options.pairing_key != 0 && report[3] != options.pairing_key;
    check((outcome.verdict == kelvo::report_verdict::dropped) == foreign);
    if (foreign) {
      check(outcome.next.last_report == state.last_report &&
            outcome.next.repeat_count == state.repeat_count);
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

    const std::uint8_t code = refire ? state.last_report[4] : report[4];
    check(outcome.pressed == kelvo::find_button(code));
    check((outcome.verdict == kelvo::report_verdict::press) ==
          (outcome.pressed != nullptr));
    if (outcome.pressed != nullptr) {
      check(in_table(outcome.pressed));
      check(code == outcome.pressed->first_code ||
            code == outcome.pressed->first_code + 1);
    }
    state = outcome.next;
  }
  return 0;
}
