#include "remote/report.h"

namespace kelvo {

report_outcome interpret_report(const repeat_state& state,
                                const remote_report& report,
                                const daemon_options& options) {
  report_outcome outcome;
  outcome.next = state;
  outcome.trace = options.verbose;

  // Pairing comes before the key filter: the point is to learn a key that
  // may not be the one given.
  if (options.pairing_mode && report[2] == pairing_marker) {
    outcome.verdict = report_verdict::pairing_key_found;
    outcome.remote_key = report[3];
    return outcome;
  }
  if (options.pairing_key != 0 && report[3] != options.pairing_key) {
    outcome.verdict = report_verdict::dropped;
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

  std::uint8_t code = report[4];
  const bool fresh = report[0] != repeat_marker;
  outcome.next.centre_pending = false;
  if (fresh) {
    outcome.next.last_report = report;
    outcome.next.repeat_count = 0;
    outcome.next.centre_pending = in_pair(code, centre_first_frame);
    outcome.next.centre_held = state.centre_pending &&
                               in_pair(code, centre_second_frame) &&
                               report[3] == state.last_report[3];
  } else if (state.repeat_count < repeats_per_refire - 1) {
    outcome.next.repeat_count = state.repeat_count + 1;
  } else {
    outcome.next.repeat_count = 0;
    outcome.trace_refire = options.verbose;
    code = state.last_report[4];
  }

  outcome.pressed = find_button(code);
  // Without -C the centre is what it always was: play.
  if (outcome.next.centre_held && options.centre_command != nullptr &&
      outcome.pressed != nullptr && outcome.pressed->which == button::play) {
    outcome.pressed = &centre_entry;
  }
  outcome.verdict = outcome.pressed == nullptr ? report_verdict::no_button
                                               : report_verdict::press;
  return outcome;
}

std::string_view format_report(const remote_report& report,
                               report_text& buffer) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::size_t length = 0;
  for (std::size_t i = 0; i < report.size(); ++i) {
    const std::uint8_t byte = report[i];
    if (byte >= 0x10) buffer[length++] = digits[byte >> 4];
    buffer[length++] = digits[byte & 0x0F];
    buffer[length++] = i + 1 < report.size() ? ' ' : '\n';
  }
  return {buffer.data(), length};
}

}  // namespace kelvo
