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
#include "remote/routing.h"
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

void print_pairing_key(std::uint8_t key) {
  std::array<char, 256> message{};
  write_stderr(platform::printed(
      message,
      std::snprintf(
          message.data(), message.size(),
          "Your Apple remote pairing key is: %d\n"
          "Next time you run kelvo, pass this number as the -k argument.\n"
          "With a buttons file, give it there as a line: key %d\n",
          key, key)));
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

// The files kelvo follows, its own and the one it may stand aside for, as
// one list; a slot is null where the file is not followed.
std::array<followed_file*, 2> followed_files(daemon_state& state) {
  std::array<followed_file*, 2> files{&state.buttons, &state.aside};
  for (followed_file*& file : files) {
    if (!file->in_use()) file = nullptr;
  }
  return files;
}

bool follows_files(const daemon_state& state) {
  return state.buttons.in_use() || state.aside.in_use();
}

bool stands_aside(const daemon_state& state) {
  return state.aside.in_use() && state.aside.has_this_kelvo_stand_aside();
}

serving_view view_of(const daemon_state& state) {
  const receiver& remote = state.remote;
  serving_view view;
  view.may_read = remote.may_read;
  view.may_read_input = remote.may_read_input;
  view.device_open = remote.device.valid();
  view.acting = state.acting;
  view.has_commands = state.has_commands;
  view.input_taken = remote.input.wanted();
  view.stands_aside = stands_aside(state);
  view.locked = remote.locked;
  view.serving = state.serving;
  return view;
}

// What the loop carries from one wake to the next.
struct loop_memory {
  repeat_state repeats;
  std::optional<long> low_battery_said;
  // The time of this wake, read from the clock once, and only where
  // something needs it: a press of a kelvo with no held command and no file
  // to follow reads no clock.
  std::optional<milliseconds> clock_read;
};

milliseconds wake_time(loop_memory& memory) {
  if (!memory.clock_read) memory.clock_read = monotonic_now();
  return *memory.clock_read;
}

// What kelvo does once `steps` are carried out: it acts on the reports
// where its plan is to and it has the receiver open, and serves with
// commands where it may also take the lock.
struct doing {
  bool acting = false;
  bool serving = false;
};

doing after(const daemon_state& state, const serving_steps& steps) {
  doing next;
  next.acting = steps.act && state.remote.device.valid();
  next.serving = next.acting && steps.may_lock;
  return next;
}

// Whether carrying out `steps` would change anything.
bool changes_something(const daemon_state& state, const serving_steps& steps) {
  const doing next = after(state, steps);
  return steps.open_device || steps.release_lock || steps.forget_repeats ||
         steps.take_input || steps.release_input || steps.begins_serving ||
         state.acting != next.acting || state.serving != next.serving;
}

// Why kelvo does not act on the reports, where its plan is not to: it
// stands aside, or its user may not read the receiver.
not_acting why_not_acting(const daemon_state& state) {
  return state.remote.may_read ? not_acting::stands_aside
                               : not_acting::not_the_seats_user;
}

// A press of a button with a held command that was pending as kelvo stops
// acting runs nothing: its release will not be seen here. Said with -v -v,
// for an Apple remote's press and for another kind of remote's.
void drop_pending_press(const daemon_state& state, repeat_state& repeats) {
  std::array<button_action, 2> dropped{};
  std::size_t count = 0;
  if (repeats.pending.entry != nullptr) {
    dropped[count++] = {repeats.pending.entry, press_kind::plain, 0,
                        repeats.pending.key};
  }
  if (repeats.other.pending) {
    dropped[count++] = {nullptr, press_kind::plain, repeats.other.code, 0};
  }
  for (std::size_t i = 0; i < count && state.settings.explain; ++i) {
    explain_text words{};
    write_stderr(explain_dropped(dropped[i], why_not_acting(state),
                                 state.command_line->aside_path, words));
  }
  repeats.pending = {};
  repeats.other.pending = false;
}

// A low battery, said at most once an hour.
void say_low_battery(loop_memory& memory, std::uint8_t key) {
  const long seconds = static_cast<long>(wake_time(memory).count() / 1000);
  if (!low_battery_due(memory.low_battery_said, seconds)) return;
  platform::say(platform::say_level::warning,
                "the battery of the remote with key %d is low", key);
  memory.low_battery_said = seconds;
}

// Says why a report ran nothing of this kelvo's: with -v its trace line
// (but for another user's presses, which are not this user's to see), and
// with -v -v the reason.
void say_not_acting(const daemon_state& state, const remote_report* report,
                    not_acting why) {
  const report_settings& settings = state.settings;
  if (report != nullptr && settings.verbose &&
      why != not_acting::not_the_seats_user) {
    trace({}, *report);
  }
  if (settings.explain) {
    explain_text words{};
    write_stderr(
        explain_not_acting(why, state.command_line->aside_path, words));
  }
}

// Reads and gives up the reports that wait: this kelvo has just taken the
// receiver's lock, and another kelvo may have acted on them before it let
// the lock go. Each is traced and said.
void give_up_waiting(const daemon_state& state) {
  remote_report report{};
  while (reports_waiting(state.remote) &&
         read(state.remote.device.get(), report.data(), report.size()) ==
             static_cast<ssize_t>(report.size())) {
    say_not_acting(state, &report, not_acting::comes_to_serve);
  }
}

// Whether any of `actions` has a command to start.
bool starts_a_command(const report_settings& settings,
                      const action_list& actions) {
  return std::any_of(actions.begin(), actions.end(),
                     [&settings](const button_action& action) {
                       return command_of(settings, action) != nullptr;
                     });
}

// The gate of the commands `run` of a report or of the time, at `moment`,
// of a kelvo that acts: the lock is asked for where a command is about to
// start, where a fresh press of a button with a held command begins (its
// command starts later, and the press is to be this kelvo's or another's
// from its start), or where a press is to go on to the desktop
// (`sends_keys_on`: sent on, it is this kelvo's action). Most reports start
// nothing: they need not ask, nor does a kelvo without commands, which has
// none to start. Returns why nothing may start, or nullopt.
std::optional<not_acting> pass_gate(daemon_state& state, repeat_state& repeats,
                                    const action_list& run,
                                    lock_moment moment,
                                    bool sends_keys_on = false) {
  const bool begins_pending =
      moment == lock_moment::fresh_press && has_pending_press(repeats);
  if (!begins_pending && !sends_keys_on &&
      !starts_a_command(state.settings, run)) {
    return std::nullopt;
  }
  return take_the_lock(state, repeats, moment);
}

void launch(const daemon_state& state, const action_list& actions) {
  for (const button_action& action : actions) {
    launch_button_command(command_of(state.settings, action), action,
                          state.remote.device.get(), state.remote.input.fd(),
                          state.keys.fd());
  }
}

// What a wake found: what poll() told of each descriptor, and whether a
// report waits.
struct wake {
  std::array<pollfd, 5> ready;
  bool report_waits;
};

// The one wait: for a report, a change, or the next deadline, which there
// is only while something is pending. The plain case, nothing to watch and
// nothing pending, blocks in read() instead. Returns false when poll()
// failed (errno says why).
bool wait_for_work(daemon_state& state, loop_memory& memory, wake& woke) {
  receiver& remote = state.remote;
  memory.clock_read.reset();
  std::optional<milliseconds> deadline;
  if (state.acting) earliest(deadline, next_deadline(memory.repeats));
  if (remote.input.waiting()) {
    earliest(deadline,
             wake_time(memory) + milliseconds{remote.input.retry_delay_ms()});
  }
  woke.ready = {};
  woke.report_waits = true;
  if (!deadline && remote.watch.fd() < 0 && !follows_files(state) &&
      !state.keys.passes() && remote.device.valid()) {
    return true;
  }
  woke.ready[0] = {remote.device.get(), POLLIN, 0};
  woke.ready[1] = {remote.watch.fd(), POLLIN, 0};
  const std::array<followed_file*, 2> files = followed_files(state);
  for (std::size_t i = 0; i < files.size(); ++i) {
    woke.ready[2 + i] = {files[i] != nullptr ? files[i]->watch_fd() : -1,
                         POLLIN, 0};
    if (files[i] != nullptr) earliest(deadline, files[i]->due());
  }
  // While keys are sent on, the input device's events: its autorepeats and
  // releases come on their own.
  woke.ready[4] = {state.keys.passes() ? remote.input.fd() : -1, POLLIN, 0};
  const bool watching = std::any_of(woke.ready.begin() + 1, woke.ready.end(),
                                    [](const pollfd& p) { return p.fd >= 0; });
  if (!watching && !deadline && remote.device.valid()) return true;
  const int count =
      poll(woke.ready.data(), static_cast<nfds_t>(woke.ready.size()),
           deadline ? milliseconds_until(*deadline, wake_time(memory)) : -1);
  if (count < 0 && errno != EINTR) return false;
  if (count < 0) woke.ready = {};
  woke.report_waits = woke.ready[0].revents != 0;
  memory.clock_read.reset();
  return true;
}

// What came, taken in: the nodes' access, the files' changes, and the
// looks that were due. Returns whether what the buttons file gives changed.
bool take_in(daemon_state& state, const wake& woke, loop_memory& memory) {
  if (woke.ready[1].revents != 0) take_node_events(state.remote);
  bool changed = false;
  if (!follows_files(state)) return false;
  const std::array<followed_file*, 2> files = followed_files(state);
  for (std::size_t i = 0; i < files.size(); ++i) {
    followed_file* const file = files[i];
    if (file == nullptr) continue;
    const short events = woke.ready[2 + i].revents;
    // A watch whose descriptor no longer works would wake the loop for
    // ever: kelvo goes on without it, and the file's changes are taken up
    // at the next press.
    if ((events & POLLNVAL) != 0) {
      file->abandon_watch();
      platform::say(platform::say_level::warning,
                    "changes to %s are no longer watched; they are taken up "
                    "at the next press",
                    file->path());
    } else if (events != 0) {
      changed |= file->take_watch_events(wake_time(memory));
    }
    if (file->due() && *file->due() <= wake_time(memory)) {
      changed |= file->look(wake_time(memory), true);
    }
  }
  return changed;
}

// Whether `report` may start a command, and so the files matter to it: a
// fresh report that names a button, or that ends a press of a button with
// a held command, and another kind of remote's frame. Repeats belong to the
// press before them, and a fresh report of no button starts nothing.
bool may_start(const remote_report& report, const repeat_state& repeats) {
  if (is_nec_frame(report)) return is_whole_nec_frame(report);
  return report[0] != repeat_marker && (find_button(report[4]) != nullptr ||
                                        repeats.pending.entry != nullptr);
}

// At a fresh press the files are what their paths name now, whatever the
// watches have told.
bool look_at_files(daemon_state& state, loop_memory& memory) {
  bool changed = false;
  for (followed_file* const file : followed_files(state)) {
    if (file != nullptr) changed |= file->look(wake_time(memory), false);
  }
  return changed;
}

// A read of the device: a report, or one to four bytes that are none.
struct reading {
  std::optional<remote_report> report;
  std::optional<loop_result> end;
};

// A read of one to four bytes is no report and acts on nothing; with
// `traced` it is traced, so that a cut report shows.
reading read_report(receiver& remote, bool traced) {
  reading got;
  remote_report report{};
  const ssize_t size = read(remote.device.get(), report.data(), report.size());
  if (size < 0) got.end = loop_result{loop_end::read_failed, errno};
  if (size == 0) got.end = loop_result{loop_end::end_of_device, 0};
  if (size == static_cast<ssize_t>(report.size())) got.report = report;
  if (traced && size > 0 && size < static_cast<ssize_t>(report.size())) {
    partial_read_text text{};
    write_stderr(
        format_partial_read(report, static_cast<std::size_t>(size), text));
  }
  if (remote.input.waiting()) remote.input.retry();
  return got;
}

// What the time does while no report came: a press let go.
void act_on_time(daemon_state& state, loop_memory& memory) {
  if (!state.acting) return;
  const std::optional<milliseconds> press_due = next_deadline(memory.repeats);
  if (!press_due || *press_due > wake_time(memory)) return;
  time_outcome outcome =
      interpret_time(memory.repeats, state.settings, wake_time(memory));
  memory.repeats = outcome.next;
  if (const std::optional<not_acting> kept =
          pass_gate(state, memory.repeats, outcome.run,
                    lock_moment::press_under_way)) {
    say_not_acting(state, nullptr, *kept);
    return;
  }
  if (state.settings.explain) {
    explain_text words{};
    write_stderr(explain_time(outcome, state.settings, words));
  }
  launch(state, outcome.run);
}

// What a report does: it is traced, interpreted, and its commands go
// through the gate.
std::optional<loop_result> act_on_report(daemon_state& state,
                                         loop_memory& memory,
                                         const remote_report& report) {
  const report_settings& settings = state.settings;
  if (!state.acting) {
    say_not_acting(state, &report, why_not_acting(state));
    return std::nullopt;
  }
  // Only a button with a held command needs to know when a report came,
  // and a press of one that is still pending when the file took it away;
  // another kind of remote's frame, to tell a held button from a new press.
  const bool timed = state.has_held_commands ||
                     has_pending_press(memory.repeats) || is_nec_frame(report);
  report_outcome outcome =
      interpret_report(memory.repeats, report, settings,
                       timed ? wake_time(memory) : milliseconds{});
  memory.repeats = outcome.next;
  if (outcome.trace) trace({}, report);
  if (outcome.verdict == report_verdict::pairing_key_found) {
    print_pairing_key(outcome.remote_key);
    return loop_result{loop_end::paired, 0};
  }
  if (outcome.verdict == report_verdict::low_battery) {
    say_low_battery(memory, outcome.remote_key);
  }
  if (outcome.verdict == report_verdict::code_press && settings.pairing_mode) {
    explain_text words{};
    write_stderr(explain_code_in_pairing_mode(report[3], words));
  }
  const bool fresh_press = outcome.verdict == report_verdict::press ||
                           outcome.verdict == report_verdict::code_press;
  // The key's press that the report made on the input device, if any: it
  // is this kelvo's, or goes on to the desktop if the lock lets it. Another
  // remote's press is a fresh one too.
  const std::optional<button> key = key_made_by(report, outcome);
  const bool own = is_own_press(outcome, settings);
  // uinput is asked again as a press is to go on without a key device: on
  // a desktop its access comes with the seat, after kelvo came to hold the
  // input device, as it may.
  if (key && !own && state.acting && state.remote.input.held() &&
      !state.keys.passes()) {
    state.keys.input_held(state.remote.input.fd());
  }
  const bool sends_keys_on = key && !own && state.keys.passes();
  const std::optional<not_acting> kept = pass_gate(
      state, memory.repeats, outcome.run,
      fresh_press || key ? lock_moment::fresh_press
                         : lock_moment::press_under_way,
      sends_keys_on);
  if (key) {
    const route where = route_of_press(
        {state.acting, state.keys.passes(), own, kept.has_value()});
    state.keys.press(*key, where);
    // Held by kelvo, the press would have gone on to the desktop.
    if (where == route::nobody && !kept && !own && state.acting &&
        state.remote.input.held()) {
      state.keys.missed();
    }
  }
  if (kept) {
    say_not_acting(state, nullptr, *kept);
    return std::nullopt;
  }
  if (outcome.trace_refire) {
    trace("repeating key: ", memory.repeats.last_report);
  }
  if (settings.explain) {
    explain_text words{};
    buttons_message why{};
    write_stderr(explain_report(report, outcome, settings, words,
                                state.buttons.in_use()
                                    ? state.buttons.why_it_gives_none(why)
                                    : std::string_view{}));
  }
  launch(state, outcome.run);
  return std::nullopt;
}

// Keys go on to the desktop while kelvo acts on the remote and holds its
// input device, from the moment it comes to hold it; when either ends, the
// keys down on the key device are let up.
void keep_keys_in_step(daemon_state& state) {
  const bool sends_on = state.acting && state.remote.input.held();
  if (sends_on && !state.keys.started()) {
    state.keys.input_held(state.remote.input.fd());
  } else if (!sends_on) {
    state.keys.stopped();
  }
}

}  // namespace

serving_steps plan_now(const daemon_state& state) {
  return plan_serving(view_of(state));
}

std::optional<not_acting> take_the_lock(daemon_state& state,
                                        repeat_state& repeats,
                                        lock_moment moment) {
  receiver& remote = state.remote;
  // Where the node is the seat's, its access is asked for too: logind moves
  // it in one step, so that at any moment one kelvo alone may read it,
  // whichever heard of the move first. The move itself comes as a change of
  // the node, which the plan takes up; here only this press is left.
  if (!may_read_now(remote)) {
    leave_the_press_under_way(repeats);
    return not_acting::not_the_seats_user;
  }
  switch (claim_lock(remote)) {
    case lock_claim::held:
    case lock_claim::unsupported:
      return std::nullopt;
    case lock_claim::refused:
      leave_the_press_under_way(repeats);
      return not_acting::another_kelvo;
    case lock_claim::taken:
      break;
  }
  // The lock was free, and this kelvo has only now taken it: did another
  // kelvo act on the press in hand before it let the lock go? A kelvo lets
  // the lock go as it reads a report, and acts on nothing from that report
  // on (apply_plan()), or as it ends. Say kelvo K acted on this report R.
  // K held the lock as it did, and let it go later. Where it let go as it
  // read a report R' that came after R, R' came before K let go, and so
  // before this kelvo took the lock: this kelvo, which has not read past R,
  // has R' waiting. So where no report waits, no kelvo that let the lock go
  // at a report acted on R.
  //
  // A kelvo that ends lets the lock go at any moment, without a report, and
  // cannot be told from one that let it go before R came: where K ends
  // just after it acted on R, the lock comes free with nothing waiting. A
  // lock that this kelvo waited for would most often have come that way,
  // and so it never waits: found held, the press is the holder's. What is
  // left is a K that acted on R and ended in the moment between R's coming
  // and this kelvo's asking.
  //
  // The same holds of R alone, not of the press it belongs to: K may have
  // acted on an earlier report of it (its fresh report, an earlier repeat),
  // and a press is one kelvo's from its start. So a lock taken free acts
  // only at a fresh press with no report waiting. That press lets no
  // earlier press of this kelvo's go: a kelvo that has a press pending held
  // the lock at its fresh press, and keeps it while it serves, and one that
  // comes to serve leaves the press under way (apply_plan()). Taken at any
  // other moment (between reports, at a repeat, a hold or a release), the
  // lock leaves the press under way to the other, and the reports that
  // wait, which are given up: the next fresh press acts. At the start what
  // waits came in the moment since kelvo opened the receiver, which keeps
  // no report for a reader that has not opened it: it is this kelvo's.
  if (moment == lock_moment::fresh_press && !reports_waiting(remote)) {
    return std::nullopt;
  }
  if (moment != lock_moment::start) give_up_waiting(state);
  leave_the_press_under_way(repeats);
  return not_acting::comes_to_serve;
}

void apply_plan(daemon_state& state, const serving_steps& steps,
                repeat_state& repeats, plan_moment moment) {
  receiver& remote = state.remote;
  if (steps.open_device) open_when_readable(remote);
  // The lock goes only while a report is in hand: see
  // serving_steps::release_lock.
  if (steps.release_lock && moment == plan_moment::at_a_report) {
    release_lock(remote);
  }
  const doing next = after(state, steps);
  if (state.acting && !next.acting) drop_pending_press(state, repeats);
  state.acting = next.acting;
  state.serving = next.serving;
  // A kelvo that comes to act forgets what it did before: a held button
  // must not fire again on what it did before the pause.
  if (steps.forget_repeats) repeats = {};
  // Nor does a kelvo that comes to act, or to serve, run the rest of a press
  // that it did not act on from its start: it may be another kelvo's.
  if (steps.forget_repeats || (steps.begins_serving && state.serving)) {
    leave_the_press_under_way(repeats);
  }
  // A kelvo that comes to serve between reports, or at the start, tries
  // for the lock at once; at a report, the report's gate asks.
  if (steps.begins_serving && state.serving &&
      moment != plan_moment::at_a_report) {
    static_cast<void>(take_the_lock(state, repeats,
                                    moment == plan_moment::start
                                        ? lock_moment::start
                                        : lock_moment::between_reports));
  }
  set_input(remote, steps);
  keep_keys_in_step(state);
}

milliseconds monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return milliseconds{static_cast<milliseconds::rep>(now.tv_sec) * 1000 +
                      now.tv_nsec / 1000000};
}

void take_up_buttons(daemon_state& state) {
  state.settings =
      state.buttons.in_use()
          ? with_buttons(state.command_line->report, state.buttons.reading())
          : state.command_line->report;
  state.has_commands = state.settings.commands.any();
  state.has_held_commands = state.settings.commands.any_held();
}

void start_serving(daemon_state& state) {
  repeat_state repeats;
  apply_plan(state, plan_now(state), repeats, plan_moment::start);
}

loop_result run_report_loop(daemon_state& state) {
  loop_memory memory;
  // A press under way as kelvo starts began before it acted.
  leave_the_press_under_way(memory.repeats);
  wake woke;
  for (;;) {
    if (!wait_for_work(state, memory, woke)) {
      return {loop_end::read_failed, errno};
    }

    bool buttons_changed = take_in(state, woke, memory);
    if (state.remote.gone) return {loop_end::end_of_device, 0};

    reading got;
    const bool at_a_report = woke.report_waits && state.remote.device.valid();
    if (at_a_report) {
      // Another user's reports are not this user's to see.
      got = read_report(state.remote,
                        state.settings.verbose && state.remote.may_read);
      if (got.end) return *got.end;
    }
    if (got.report && follows_files(state) && state.remote.may_read &&
        may_start(*got.report, memory.repeats)) {
      buttons_changed |= look_at_files(state, memory);
    }
    if (buttons_changed) {
      take_up_buttons(state);
      // A press that goes on to the desktop is the desktop's to its
      // release: a file that now gives its button a command must not have
      // its repeats run that command as well.
      if (state.keys.has_keys_down()) memory.repeats.elsewhere = true;
    }

    // Planned once, on all that is known now; as a rule it is the plan
    // carried out already.
    const serving_steps steps = plan_now(state);
    if (changes_something(state, steps)) {
      apply_plan(state, steps, memory.repeats,
                 at_a_report ? plan_moment::at_a_report
                             : plan_moment::between_reports);
    }
    // A hold that a retry or a change of access brought about.
    keep_keys_in_step(state);
    if (got.report) {
      if (const std::optional<loop_result> end =
              act_on_report(state, memory, *got.report)) {
        return *end;
      }
    } else {
      act_on_time(state, memory);
      if (!at_a_report && state.remote.input.waiting()) {
        state.remote.input.retry();
      }
    }
    // The key events that the report made wait on the input device by now:
    // see remote/routing.h.
    keep_keys_in_step(state);
    state.keys.take_events(state.remote.input.fd());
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
