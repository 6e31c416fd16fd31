#include "process/report_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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
#include "remote/report.h"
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

// Milliseconds on a clock that no one can set.
milliseconds monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return milliseconds{static_cast<milliseconds::rep>(now.tv_sec) * 1000 +
                      now.tv_nsec / 1000000};
}

// The same clock in whole seconds.
long monotonic_seconds() {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(monotonic_now()).count());
}

// poll()'s timeout for `deadline`: 0 once it has come.
int milliseconds_until(milliseconds deadline) {
  const milliseconds::rep left = (deadline - monotonic_now()).count();
  return static_cast<int>(std::clamp<milliseconds::rep>(left, 0, 60000));
}

// A low battery, said at most once an hour.
void say_low_battery(std::uint8_t key) {
  platform::say(platform::say_level::warning,
                "the battery of the remote with key %d is low", key);
}

// A save is whole once its writer closes the file; one that stays open
// this long without a change is read as it is.
constexpr milliseconds quiet_save{2000};
// A file that goes for a moment, as an editor's save renames it away before
// it writes the new one, is said to be missing only once it stays so.
constexpr milliseconds missing_grace{1000};
// A directory on the file's way that is not there is looked for this often.
constexpr milliseconds slow_look{5000};
// A save in place empties the file when its writer opens it, before it
// writes, and that opening tells no one. A file found empty is taken to be
// so only when it still is this much later, with no change between.
constexpr milliseconds empty_confirmation{200};

// `due` becomes `when` unless it is due sooner already.
void earliest(std::optional<milliseconds>& due, milliseconds when) {
  if (!due || when < *due) due = when;
}

void due_at(daemon_state& state, milliseconds when) {
  earliest(state.buttons_due, when);
}

// What the watch says of the nodes' access.
void take_node_events(daemon_state& state,
                      const platform::watch_events& events) {
  if (!state.follows_seat) return;
  if (events.node_gone[0] && !state.device.valid()) state.receiver_gone = true;
  // After an overflow nothing is known: both are looked at again.
  if (events.node[0] || events.overflow) {
    state.may_read = access(state.command_line->device_path, R_OK) == 0;
  }
  if ((events.node[1] || events.overflow) && state.grab.path()[0] != '\0') {
    state.may_read_input = access(state.grab.path(), R_OK) == 0;
    state.grab.access_changed();
  }
}

// The buttons file, looked at afresh: the watch follows what its path leads
// to now, and a whole save that can be used acts from the next report on,
// which kelvo says; one that cannot leaves the commands as they were, and
// kelvo says why, once for each new reason. A save still being written, or
// a file missing for a moment, is looked at again later.
void look_at_buttons(daemon_state& state, milliseconds now) {
  buttons_source& buttons = *state.buttons;
  state.buttons_due.reset();
  if (!state.watch.watch_file(buttons.absolute.data())) {
    due_at(state, now + slow_look);
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (state.watch.file_being_written() &&
        now - state.last_file_change < quiet_save) {
      due_at(state, state.last_file_change + quiet_save);
      return;
    }
    buttons_message message{};
    const std::string_view refused = read_spare(buttons, message);
    // A save that began while the file was read may have given a part of
    // it: that reading is not used.
    const platform::watch_events during = state.watch.collect();
    take_node_events(state, during);
    if (during.file) {
      state.last_file_change = now;
      continue;
    }
    if (buttons.missing) {
      if (!state.missing_since) state.missing_since = now;
      if (now - *state.missing_since < missing_grace) {
        due_at(state, *state.missing_since + missing_grace);
        return;
      }
    } else {
      state.missing_since.reset();
    }
    const buttons_text& read = buttons.texts[1 - buttons.current];
    if (refused.empty() && read.size == 0 &&
        buttons.texts[buttons.current].size != 0) {
      if (!state.empty_since || state.last_file_change > *state.empty_since) {
        state.empty_since = now;
      }
      if (now - *state.empty_since < empty_confirmation) {
        due_at(state, *state.empty_since + empty_confirmation);
        return;
      }
    }
    state.empty_since.reset();
    const bool said = said_before(buttons, refused);
    if (!refused.empty()) {
      if (!said) {
        platform::say(platform::say_level::warning, "%.*s",
                      static_cast<int>(refused.size()), refused.data());
      }
      return;
    }
    const buttons_text& in_use = buttons.texts[buttons.current];
    const bool changed =
        read.size != in_use.size ||
        !std::equal(read.bytes.begin(),
                    read.bytes.begin() + static_cast<std::ptrdiff_t>(read.size),
                    in_use.bytes.begin());
    use_spare(buttons);
    state.options = with_buttons(*state.command_line, buttons.reading);
    if (changed) {
      platform::say(platform::say_level::notice,
                    "%s: read again; its commands act from the next press",
                    buttons.path);
    }
    return;
  }
  // Writes kept coming while it was read: a moment later, or the next
  // change, brings the whole of it.
  due_at(state, now + milliseconds{100});
}

// Reads and drops the reports that are waiting: they came while kelvo was
// not to act on them.
void drop_waiting_reports(int device_fd) {
  pollfd ready{device_fd, POLLIN, 0};
  remote_report report{};
  while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0 &&
         read(device_fd, report.data(), report.size()) > 0) {
  }
}

// Takes up what the watch tells of. Returns false when the receiver's node
// went away before kelvo could open it.
bool take_changes(daemon_state& state) {
  const platform::watch_events events = state.watch.collect();
  take_node_events(state, events);
  if (events.file && state.buttons != nullptr) {
    const milliseconds now = monotonic_now();
    state.last_file_change = now;
    look_at_buttons(state, now);
  }
  return !state.receiver_gone;
}

// The receiver's input device is held, let go or left as it is; its node's
// access is watched while it is the seat's.
void set_input(daemon_state& state, const serving_steps& steps) {
  if (steps.release_input) {
    state.grab = input_grab{};
    state.watch.unwatch_node(1);
  }
  if (steps.take_input) {
    state.grab = input_grab::take(state.device.get());
    if (state.follows_seat && state.grab.path()[0] != '\0') {
      state.watch.watch_node(1, state.grab.path());
      // Its access may have come between the open and the watch.
      state.grab.access_changed();
      state.may_read_input = access(state.grab.path(), R_OK) == 0;
    }
  }
}

// Whether this process may read `node` only as far as its access list
// says, as the seat's user does: root, the node's owner and its group read
// it whoever is at the seat.
bool access_from_the_list(const struct stat& node) {
  const uid_t user = geteuid();
  if (user == 0 || node.st_uid == user || node.st_gid == getegid()) {
    return false;
  }
  std::array<gid_t, 256> groups{};
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  if (count < 0) return true;
  return std::find(groups.begin(), groups.begin() + count, node.st_gid) ==
         groups.begin() + count;
}

serving_view view_of(const daemon_state& state, bool acting) {
  return {state.may_read,
          state.may_read_input,
          state.device.valid(),
          acting,
          state.options.commands.any(),
          state.grab.taken(),
          state.stands_aside};
}

// The other kelvo's file: whether it gives a command, or cannot be told.
// Standing aside comes at once; coming back waits until the file has been
// seen to give none twice, a moment apart, so that a save in place, empty
// for a moment, does not have both kelvos act.
void look_aside_at(daemon_state& state, milliseconds now) {
  buttons_source& aside = *state.aside;
  state.aside_due.reset();
  if (!state.aside_watch.watch_file(aside.absolute.data())) {
    state.aside_due = now + slow_look;
  }
  // What the watch told of is taken in before the file is read; what it
  // tells of while the file is read has the file read again.
  static_cast<void>(state.aside_watch.collect());
  bool gives = true;
  for (int attempt = 0; attempt < 3; ++attempt) {
    buttons_message message{};
    const std::string_view refused = read_spare(aside, message);
    gives = (!refused.empty() && !aside.missing) ||
            (refused.empty() && aside.spare_reading.commands.any()) ||
            state.aside_watch.file_being_written();
    if (!state.aside_watch.collect().file) break;
    gives = true;
    if (attempt == 2) state.aside_due = now + milliseconds{100};
  }
  const bool was = state.stands_aside;
  if (gives) {
    state.stands_aside = true;
    state.aside_clear_since.reset();
  } else if (state.stands_aside) {
    if (!state.aside_clear_since) state.aside_clear_since = now;
    if (now - *state.aside_clear_since >= empty_confirmation) {
      state.stands_aside = false;
      state.aside_clear_since.reset();
    } else {
      earliest(state.aside_due, *state.aside_clear_since + empty_confirmation);
    }
  }
  if (state.stands_aside != was) {
    platform::say(platform::say_level::notice,
                  state.stands_aside
                      ? "%s gives commands: this kelvo stands aside"
                      : "%s gives no command: this kelvo serves",
                  aside.path);
  }
}

}  // namespace

void open_receiver(daemon_state& state) {
  const char* const path = state.command_line->device_path;
  state.device.reset(open(path, O_RDONLY | O_CLOEXEC));
  const int error = errno;
  // Only an absolute path is followed: the daemon's working directory may
  // change.
  struct stat status {};
  const bool seat_node =
      path[0] == '/' && stat(path, &status) == 0 && S_ISCHR(status.st_mode) &&
      access_from_the_list(status) &&
      (state.device.valid() || platform::access_follows_seat(path));
  if (seat_node) state.follows_seat = state.watch.watch_node(0, path);
  if (state.device.valid()) return;
  if (error != EACCES || !state.follows_seat ||
      !state.command_line->foreground) {
    errno = error;
    err(1, "open %s", path);
  }
  // Access may have come between the open and the watch, which tells only
  // of changes made after it: one more look sees it.
  state.may_read = access(path, R_OK) == 0;
  if (state.may_read) return;
  warnx("open %s: %s: waiting until this user may read it", path,
        std::strerror(error));
}

void look_aside(daemon_state& state) { look_aside_at(state, monotonic_now()); }

void take_input_if_wanted(daemon_state& state) {
  set_input(state, plan_serving(view_of(state, state.may_read)));
}

loop_result run_report_loop(daemon_state& state) {
  const daemon_options& command_line = *state.command_line;
  repeat_state repeats;
  std::optional<long> low_battery_said;
  bool acting = state.device.valid() && state.may_read;
  const auto run = [&state](const action_list& actions) {
    // Where the node is the seat's, its access is looked at as a command is
    // about to run: logind moves it in one step, so at any moment one kelvo
    // alone may read it, whichever heard of the move first. The move itself
    // comes as a change of the node, which the plan takes up; here only
    // this press is let go.
    if (actions.size() > 0 && state.follows_seat &&
        access(state.command_line->device_path, R_OK) != 0) {
      return;
    }
    for (const button_action& action : actions) {
      launch_button_command(
          state.options.commands.at(action.entry->which, action.kind),
          state.device.get(), state.grab.fd());
    }
  };
  for (;;) {
    serving_steps steps = plan_serving(view_of(state, acting));
    if (steps.open_device) {
      state.device.reset(
          open(command_line.device_path, O_RDONLY | O_CLOEXEC));
      // Read access can go again before the open; then kelvo waits on, and
      // the plan is made again for what it may do now.
      if (!state.device.valid()) {
        state.may_read = false;
        steps = plan_serving(view_of(state, acting));
      }
    }
    acting = steps.act && state.device.valid();
    if (steps.forget_repeats && acting) {
      repeats = {};
      drop_waiting_reports(state.device.get());
    }
    set_input(state, steps);

    // A press of a button with a held command waits for its hold time or
    // its release; nothing else has a deadline.
    const std::optional<milliseconds> deadline =
        acting ? next_deadline(repeats, state.options) : std::nullopt;
    const int press_ms = deadline ? milliseconds_until(*deadline) : -1;
    const int retry_ms =
        state.grab.waiting() ? state.grab.retry_delay_ms() : -1;
    const bool press_first =
        press_ms >= 0 && (retry_ms < 0 || press_ms <= retry_ms);
    int wait_ms = press_first ? press_ms : retry_ms;
    for (const std::optional<milliseconds>& due :
         {state.buttons_due, state.aside_due}) {
      const int due_ms = due ? milliseconds_until(*due) : -1;
      if (due_ms >= 0 && (wait_ms < 0 || due_ms < wait_ms)) wait_ms = due_ms;
    }
    // The plain case, nothing to watch and nothing pending, blocks in read.
    if (state.watch.fd() >= 0 || state.aside_watch.fd() >= 0 || wait_ms >= 0) {
      std::array<pollfd, 3> ready{{{state.device.get(), POLLIN, 0},
                                   {state.watch.fd(), POLLIN, 0},
                                   {state.aside_watch.fd(), POLLIN, 0}}};
      const int count = poll(ready.data(), ready.size(), wait_ms);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return {loop_end::read_failed, errno};
      if (count == 0) {
        if (state.aside_due && milliseconds_until(*state.aside_due) == 0) {
          look_aside_at(state, monotonic_now());
        }
        if (state.buttons_due && milliseconds_until(*state.buttons_due) == 0) {
          look_at_buttons(state, monotonic_now());
          if (state.receiver_gone) return {loop_end::end_of_device, 0};
        }
        if (press_first) {
          const time_outcome outcome =
              interpret_time(repeats, state.options, monotonic_now());
          repeats = outcome.next;
          run(outcome.run);
        }
        if (retry_ms >= 0 && (!press_first || retry_ms == press_ms)) {
          state.grab.retry();
        }
        continue;
      }
      // A watch that no longer works would wake the loop for ever: kelvo
      // goes on without it.
      if ((ready[1].revents & POLLNVAL) != 0) {
        state.watch.abandon();
        platform::say(platform::say_level::warning,
                      "changes are no longer followed");
        continue;
      }
      if ((ready[2].revents & POLLNVAL) != 0) {
        state.aside_watch.abandon();
        platform::say(platform::say_level::warning,
                      "changes to %s are no longer followed",
                      state.command_line->aside_path);
        continue;
      }
      if (ready[2].revents != 0) {
        look_aside_at(state, monotonic_now());
        if (ready[0].revents == 0 && ready[1].revents == 0) continue;
      }
      // Changes first, so that no report read after one is acted on as if
      // it had not happened; then a report that is there, so that changes
      // that keep coming cannot hold the presses up.
      if (ready[1].revents != 0) {
        if (!take_changes(state)) return {loop_end::end_of_device, 0};
        // What the change did to the serving (the device, the input) is
        // planned anew before a report is read.
        if (ready[0].revents == 0 || !state.device.valid()) continue;
        if (plan_serving(view_of(state, acting)).act != acting) continue;
      }
      if (ready[0].revents == 0) continue;
    }

    remote_report report{};
    const ssize_t got = read(state.device.get(), report.data(), report.size());
    if (got < 0) return {loop_end::read_failed, errno};
    if (got == 0) return {loop_end::end_of_device, 0};
    state.grab.retry();
    if (static_cast<std::size_t>(got) != report.size() || !acting) continue;

    const daemon_options& options = state.options;
    // Only a button with a held command needs to know when a report came.
    const milliseconds now = has_held_command(options.commands)
                                 ? monotonic_now()
                                 : milliseconds{};
    const report_outcome outcome =
        interpret_report(repeats, report, options, now);
    repeats = outcome.next;
    if (outcome.trace) trace({}, report);
    if (outcome.verdict == report_verdict::pairing_key_found) {
      print_pairing_key(outcome.remote_key);
      return {loop_end::paired, 0};
    }
    if (outcome.verdict == report_verdict::low_battery) {
      const long seconds = monotonic_seconds();
      if (low_battery_due(low_battery_said, seconds)) {
        say_low_battery(outcome.remote_key);
        low_battery_said = seconds;
      }
    }
    if (outcome.trace_refire) trace("repeating key: ", repeats.last_report);
    run(outcome.run);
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
