#include "remote/report_loop.h"

#include <poll.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/platform.h"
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

// Writes `prefix` and the report's trace line with a single write, so that
// a command writing to the same standard error cannot split the line.
void trace(std::string_view prefix, const remote_report& report) {
  report_text text{};
  const std::string_view line = format_report(report, text);
  std::array<char, 16 + sizeof(report_text)> buffer{};
  if (prefix.size() > buffer.size() - line.size()) return;
  // std::copy, not memcpy: an empty prefix may have no data at all.
  const auto end = std::copy(prefix.begin(), prefix.end(), buffer.begin());
  std::copy(line.begin(), line.end(), end);
  write_stderr({buffer.data(), prefix.size() + line.size()});
}

// Writes what snprintf() put into `buffer`, given its result `length`, with
// a single write: all of it, or as much as fitted.
template <std::size_t size>
void write_printed(const std::array<char, size>& buffer, int length) {
  if (length <= 0) return;
  write_stderr(
      {buffer.data(), std::min(static_cast<std::size_t>(length), size - 1)});
}

void print_pairing_key(std::uint8_t key) {
  std::array<char, 128> message{};
  write_printed(
      message,
      std::snprintf(
          message.data(), message.size(),
          "Your Apple remote pairing key is: %d\n"
          "Next time you run kelvo, pass this number as the -k argument.\n",
          key));
}

// Whether `fd` has something to read (or an error to report) within
// `milliseconds`.
bool readable_within(int fd, int milliseconds) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, milliseconds) != 0;
}

// Seconds on a clock that no one can set.
long monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec);
}

// The system log, as a daemon's: facility daemon, each line tagged with the
// program's name and process ID.
void open_system_log() { openlog(getprogname(), LOG_PID, LOG_DAEMON); }

// In the foreground on standard error; in background mode, where standard
// error is the null device, to the system log.
void say_low_battery(std::uint8_t key, bool foreground) {
  if (!foreground) {
    open_system_log();
    syslog(LOG_WARNING, "the battery of the remote with key %d is low", key);
    return;
  }
  std::array<char, 256> line{};
  write_printed(
      line, std::snprintf(line.data(), line.size(),
                          "%s: the battery of the remote with key %d is low\n",
                          getprogname(), key));
}

}  // namespace

loop_result run_report_loop(int device_fd, input_grab& grab,
                            const daemon_options& options) {
  repeat_state state;
  std::optional<long> low_battery_said;
  constexpr int grab_retry_milliseconds = 1000;
  for (;;) {
    // While another program holds the input device, kelvo tries for it
    // again after every report and at least once a second.
    if (grab.waiting()) {
      grab.retry();
      if (grab.waiting() &&
          !readable_within(device_fd, grab_retry_milliseconds)) {
        continue;
      }
    }
    remote_report report{};
    const ssize_t got = read(device_fd, report.data(), report.size());
    if (got < 0) return {loop_end::read_failed, errno};
    if (got == 0) return {loop_end::end_of_device, 0};
    if (static_cast<std::size_t>(got) != report.size()) continue;

    const report_outcome outcome = interpret_report(state, report, options);
    state = outcome.next;
    if (outcome.trace) trace({}, report);
    if (outcome.verdict == report_verdict::pairing_key_found) {
      print_pairing_key(outcome.remote_key);
      return {loop_end::paired, 0};
    }
    if (outcome.verdict == report_verdict::low_battery) {
      const long now = monotonic_seconds();
      if (low_battery_due(low_battery_said, now)) {
        say_low_battery(outcome.remote_key, options.foreground);
        low_battery_said = now;
      }
    }
    if (outcome.trace_refire) trace("repeating key: ", state.last_report);
    if (outcome.verdict == report_verdict::press) {
      launch_button_command(command_for(*outcome.pressed, options), device_fd,
                            grab.fd());
    }
  }
}

void say_loop_end(const loop_result& result, const daemon_options& options) {
  if (options.foreground || result.end == loop_end::paired) return;
  open_system_log();
  if (result.end == loop_end::end_of_device) {
    syslog(LOG_NOTICE, "%s: end of the device; kelvo ends",
           options.device_path);
  } else {
    syslog(LOG_NOTICE, "%s: %s; kelvo ends", options.device_path,
           std::strerror(result.error));
  }
}

}  // namespace kelvo
