#include "remote/report_loop.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string_view>

#include "remote/launcher.h"
#include "remote/report.h"

namespace kelvo {
namespace {

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void trace(std::string_view prefix, const remote_report& report) {
  report_text buffer{};
  write_stderr(prefix);
  write_stderr(format_report(report, buffer));
}

void print_pairing_key(std::uint8_t key) {
  std::array<char, 128> message{};
  const int length = std::snprintf(
      message.data(), message.size(),
      "Your Apple remote pairing key is: %d\n"
      "Next time you run kelvo, pass this number as the -k argument.\n",
      key);
  write_stderr({message.data(), static_cast<std::size_t>(length)});
}

}  // namespace

loop_end run_report_loop(int device_fd, const daemon_options& options) {
  repeat_state state;
  for (;;) {
    remote_report report{};
    const ssize_t got = read(device_fd, report.data(), report.size());
    if (got <= 0) return loop_end::read_failed;
    if (static_cast<std::size_t>(got) != report.size()) continue;

    const report_outcome outcome = interpret_report(state, report, options);
    state = outcome.next;
    if (outcome.trace) trace({}, report);
    if (outcome.verdict == report_verdict::pairing_key_found) {
      print_pairing_key(outcome.pairing_key);
      return loop_end::paired;
    }
    if (outcome.trace_refire) trace("repeating key: ", state.last_report);
    if (outcome.verdict == report_verdict::press) {
      launch_button_command(command_for(*outcome.pressed, options), device_fd);
    }
  }
}

}  // namespace kelvo
