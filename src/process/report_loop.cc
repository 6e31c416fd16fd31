#include "process/report_loop.h"

#include <poll.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/platform.h"
#include "platform/say.h"
#include "process/launcher.h"
#include "remote/explain.h"
#include "remote/serving.h"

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
  std::array<char, 256> message{};
  write_printed(
      message,
      std::snprintf(
          message.data(), message.size(),
          "Your Apple remote pairing key is: %d\n"
          "Next time you run kelvo, pass this number as the -k argument.\n"
          "With a buttons file, give it there as a line: key %d\n",
          key, key));
}

// poll()'s timeout for `deadline` at `now`: 0 once it has come.
int milliseconds_until(milliseconds deadline, milliseconds now) {
  const milliseconds::rep left = (deadline - now).count();
  return static_cast<int>(std::clamp<milliseconds::rep>(left, 0, 60000));
}

// `due` becomes `when` unless it is due sooner already.
void earliest(std::optional<milliseconds>& due,
              std::optional<milliseconds> when) {
  if (when && (!due || *when < *due)) due = when;
}

bool stands_aside(const daemon_state& state) {
  return state.has_aside && state.aside.has_this_kelvo_stand_aside();
}

serving_view view_of(const daemon_state& state, bool acting) {
  const receiver& remote = state.remote;
  serving_view view;
  view.may_read = remote.may_read;
  view.may_read_input = remote.may_read_input;
  view.device_open = remote.device.valid();
  view.acting = acting;
  view.has_commands = state.settings.commands.any();
  view.input_taken = remote.input.wanted();
  view.stands_aside = stands_aside(state);
  view.locked = remote.locked;
  view.serving = state.serving;
  return view;
}

// A watch whose descriptor no longer works would wake the loop for ever:
// kelvo goes on without it, and the file's changes are taken up at the
// next press.
void abandon_if_broken(const pollfd& ready, followed_file& file) {
  if ((ready.revents & POLLNVAL) == 0) return;
  file.abandon_watch();
  platform::say(platform::say_level::warning,
                "changes to %s are no longer watched; they are taken up at "
                "the next press",
                file.path());
}

// Runs the commands of `actions`. Where the node is the seat's, its access
// is asked for as they are about to run: logind moves it in one step, so at
// any moment one kelvo alone may read it, whichever heard of the move
// first. The move itself comes as a change of the node, which the plan
// takes up; here only this press is let go.
void run(const daemon_state& state, const action_list& actions) {
  if (actions.size() == 0 || !may_read_now(state.remote)) return;
  for (const button_action& action : actions) {
    launch_button_command(
        state.settings.commands.at(action.entry->which, action.kind),
        state.remote.device.get(), state.remote.input.fd());
  }
}

// A low battery, said at most once an hour.
void say_low_battery(std::uint8_t key) {
  platform::say(platform::say_level::warning,
                "the battery of the remote with key %d is low", key);
}

}  // namespace

milliseconds monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return milliseconds{static_cast<milliseconds::rep>(now.tv_sec) * 1000 +
                      now.tv_nsec / 1000000};
}

void take_up_buttons(daemon_state& state) {
  state.settings = state.has_buttons ? with_buttons(state.command_line->report,
                                                    state.buttons.reading())
                                     : state.command_line->report;
}

namespace {

// Carries out the plan. A kelvo that comes to act with commands (at the
// start, when its file gains a command, when it no longer stands aside,
// when its user may read the node again) drops what came before, the
// report in hand among them: another kelvo of the receiver may have acted
// on it, and one that reads late cannot tell which. It takes the lock at
// that moment, and otherwise at each press.
void apply_plan(daemon_state& state, const serving_steps& steps,
                std::optional<remote_report>& report, repeat_state& repeats) {
  receiver& remote = state.remote;
  if (steps.open_device) open_when_readable(remote);
  if (steps.release_lock) release_lock(remote);
  state.acting = steps.act && remote.device.valid();
  state.serving = state.acting && steps.may_lock;
  // A held button must not fire again on what it did before the pause.
  if (steps.forget_repeats) repeats = {};
  if (steps.begins_serving && state.serving) {
    report.reset();
    drop_waiting_reports(remote);
    static_cast<void>(take_lock(remote));
  }
  set_input(remote, steps);
}

}  // namespace

void start_serving(daemon_state& state) {
  // Nothing came before: a receiver keeps no report for a reader that has
  // not opened it yet.
  const serving_steps steps = plan_serving(view_of(state, false));
  if (steps.open_device) open_when_readable(state.remote);
  state.acting = steps.act && state.remote.device.valid();
  state.serving = state.acting && steps.may_lock;
  if (state.serving) static_cast<void>(take_lock(state.remote));
  set_input(state.remote, steps);
}

loop_result run_report_loop(daemon_state& state) {
  receiver& remote = state.remote;
  repeat_state repeats;
  std::optional<long> low_battery_said;
  // The press under way found another kelvo holding the lock: it runs
  // nothing of this one's, repeats and all.
  bool locked_out = false;
  // The time of this wake, read from the clock once, and only where
  // something needs it: a press of a kelvo with no held command and no file
  // to follow reads no clock.
  std::optional<milliseconds> clock_read;
  const auto now = [&clock_read] {
    if (!clock_read) clock_read = monotonic_now();
    return *clock_read;
  };
  for (;;) {
    // The one wait: for a report, a change, or the next deadline, which
    // there is only while something is pending.
    clock_read.reset();
    std::optional<milliseconds> deadline;
    if (state.acting && !locked_out) {
      earliest(deadline, next_deadline(repeats));
    }
    if (remote.input.waiting()) {
      earliest(deadline, now() + milliseconds{remote.input.retry_delay_ms()});
    }
    if (state.has_buttons) earliest(deadline, state.buttons.due());
    if (state.has_aside) earliest(deadline, state.aside.due());
    std::array<pollfd, 4> ready{{{remote.device.get(), POLLIN, 0},
                                 {remote.watch.fd(), POLLIN, 0},
                                 {state.buttons.watch_fd(), POLLIN, 0},
                                 {state.aside.watch_fd(), POLLIN, 0}}};
    const bool watching =
        std::any_of(ready.begin() + 1, ready.end(),
                    [](const pollfd& p) { return p.fd >= 0; });
    // The plain case, nothing to watch and nothing pending, blocks in read.
    bool report_waits = true;
    if (watching || deadline || !remote.device.valid()) {
      const int count =
          poll(ready.data(), ready.size(),
               deadline ? milliseconds_until(*deadline, now()) : -1);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return {loop_end::read_failed, errno};
      report_waits = ready[0].revents != 0;
      clock_read.reset();
    }

    // What came, taken in: the nodes' access, the files' changes, and what
    // was due.
    if (ready[1].revents != 0) {
      take_node_events(remote);
      if (remote.gone) return {loop_end::end_of_device, 0};
    }
    abandon_if_broken(ready[2], state.buttons);
    abandon_if_broken(ready[3], state.aside);
    bool buttons_changed = false;
    if (state.has_buttons) {
      if (ready[2].revents != 0) {
        buttons_changed |= state.buttons.take_watch_events(now());
      }
      if (state.buttons.due() && *state.buttons.due() <= now()) {
        buttons_changed |= state.buttons.look(now(), true);
      }
    }
    if (state.has_aside) {
      if (ready[3].revents != 0) state.aside.take_watch_events(now());
      if (state.aside.due() && *state.aside.due() <= now()) {
        state.aside.look(now(), true);
      }
    }

    // A report, when one is there. At a fresh press the files are what
    // their paths name now, whatever the watches have told.
    std::optional<remote_report> report;
    if (report_waits && remote.device.valid()) {
      remote_report read_report{};
      const ssize_t got =
          read(remote.device.get(), read_report.data(), read_report.size());
      if (got < 0) return {loop_end::read_failed, errno};
      if (got == 0) return {loop_end::end_of_device, 0};
      if (static_cast<std::size_t>(got) == read_report.size()) {
        report = read_report;
      }
      remote.input.retry();
    }
    const bool fresh = report && (*report)[0] != repeat_marker;
    if (fresh && remote.may_read) {
      if (state.has_buttons) {
        buttons_changed |= state.buttons.look(now(), false);
      }
      if (state.has_aside) state.aside.look(now(), false);
    }
    if (buttons_changed) take_up_buttons(state);

    // Planned once, on all that is known now.
    const serving_steps steps = plan_serving(view_of(state, state.acting));
    apply_plan(state, steps, report, repeats);
    if (!state.acting) locked_out = false;

    const report_settings& settings = state.settings;
    explain_text words{};
    if (!report) {
      // The time, when no report came: a press let go.
      if (state.acting && !locked_out) {
        const std::optional<milliseconds> press_due = next_deadline(repeats);
        if (press_due && *press_due <= now()) {
          const time_outcome outcome = interpret_time(repeats, settings, now());
          repeats = outcome.next;
          if (settings.explain) {
            write_stderr(explain_time(outcome, settings, words));
          }
          run(state, outcome.run);
        }
      }
      if (remote.input.waiting()) remote.input.retry();
      continue;
    }
    // One kelvo of this receiver acts on a press: the one that holds the
    // lock, which a press takes where it may.
    if (state.acting && fresh) {
      locked_out = state.serving && !take_lock(remote);
      if (locked_out) repeats = {};
    }
    if (!state.acting || locked_out) {
      // Another user's presses are not this user's to see.
      const not_acting why = !remote.may_read ? not_acting::not_the_seats_user
                             : locked_out     ? not_acting::another_kelvo
                                              : not_acting::stands_aside;
      if (settings.verbose && why != not_acting::not_the_seats_user) {
        trace({}, *report);
      }
      if (settings.explain) {
        write_stderr(
            explain_not_acting(why, state.command_line->aside_path, words));
      }
      continue;
    }

    // Only a button with a held command needs to know when a report came,
    // and a press of one that is still pending when the file took it away.
    const bool timed =
        settings.commands.any_held() || repeats.pending.entry != nullptr;
    const report_outcome outcome = interpret_report(
        repeats, *report, settings, timed ? now() : milliseconds{});
    repeats = outcome.next;
    if (outcome.trace) trace({}, *report);
    if (outcome.verdict == report_verdict::pairing_key_found) {
      print_pairing_key(outcome.remote_key);
      return {loop_end::paired, 0};
    }
    if (outcome.verdict == report_verdict::low_battery) {
      const long seconds = static_cast<long>(now().count() / 1000);
      if (low_battery_due(low_battery_said, seconds)) {
        say_low_battery(outcome.remote_key);
        low_battery_said = seconds;
      }
    }
    if (outcome.trace_refire) trace("repeating key: ", repeats.last_report);
    if (settings.explain) {
      write_stderr(explain_report(*report, outcome, settings, words));
    }
    run(state, outcome.run);
  }
}

void say_loop_end(const loop_result& result, const daemon_options& options) {
  if (options.foreground || result.end == loop_end::paired) return;
  if (result.end == loop_end::end_of_device) {
    syslog(LOG_NOTICE, "%s: end of the device; kelvo ends",
           options.device_path);
  } else {
    syslog(LOG_NOTICE, "%s: %s; kelvo ends", options.device_path,
           std::strerror(result.error));
  }
}

}  // namespace kelvo
