// The report loop: one wait on the receiver, the files' watches and the
// nodes', with a deadline only while something is pending; then what came
// is taken in, the serving is planned once, and the report, or the time,
// is acted on.
#pragma once

#include <optional>

#include "process/daemon.h"
#include "process/followed_file.h"
#include "process/pass_through.h"
#include "process/receiver.h"
#include "remote/explain.h"
#include "remote/report.h"
#include "remote/serving.h"

namespace kelvo {

// Everything the daemon holds while it serves the receiver. The entry point
// fills it and owns it.
struct daemon_state {
  const daemon_options* command_line = nullptr;
  // What acts: the command line's settings with the buttons file's
  // commands, key and hold time where it gives none.
  report_settings settings;
  // Whether they give any command, and any held command: asked at every
  // report, so worked out once, as they are taken up.
  bool has_commands = false;
  bool has_held_commands = false;
  receiver remote;
  // The keys of the presses that are not this kelvo's, sent on to the
  // desktop while it holds the receiver's input device.
  pass_through keys;
  followed_file buttons;  // with -c
  // With -s: the other kelvo's buttons file, while which gives a command
  // this kelvo stands aside.
  followed_file aside;
  // What the last plan was: to act on the reports, and to serve with
  // commands. Whether kelvo holds the receiver's lock only the receiver
  // says.
  bool acting = false;
  bool serving = false;
};

enum class loop_end {
  read_failed,    // a read of the device failed with `error`
  end_of_device,  // a read of the device returned nothing, or the node went
  paired,         // pairing mode printed the key it was waiting for
};

struct loop_result {
  loop_end end = loop_end::read_failed;
  int error = 0;  // errno, with read_failed
};

// Milliseconds on a clock that no one can set.
milliseconds monotonic_now();

// What acts, made again from the command line and the buttons file. The
// settings are changed here alone.
void take_up_buttons(daemon_state& state);

// What kelvo is to do now, planned from what it holds and may do.
serving_steps plan_now(const daemon_state& state);

// When a plan is carried out.
enum class plan_moment : std::uint8_t {
  start,            // before the loop
  between_reports,  // at a wake that read no report
  at_a_report,      // with a report in hand, before it is acted on
};

// Carries out `steps`: the receiver opened, the lock let go (only at a
// report, and then kelvo acts on nothing from that report on), the lock
// tried for where kelvo comes to serve between reports or at the start,
// the input device held or let go. `repeats` is forgotten where kelvo comes
// to act again, and the press under way left where it comes to act or to
// serve; a press pending as it stops acting is dropped (said with -v -v).
void apply_plan(daemon_state& state, const serving_steps& steps,
                repeat_state& repeats, plan_moment moment);

// When the receiver's lock is asked for.
enum class lock_moment : std::uint8_t {
  start,            // kelvo serves from its start
  between_reports,  // it comes to serve at a wake that read no report
  fresh_press,      // a fresh press is to start a command, or to begin a
                    // press of a button with a held command
  press_under_way,  // a repeat, a hold or a release is to start a command
};

// The one way the receiver's lock is taken: at `moment`, by a kelvo that
// serves with commands. Returns why this kelvo may not act on the press in
// hand, or nullopt where it may. Where it may not, the press under way
// (`repeats`) is left to another kelvo, and at a report or between reports
// so are the reports that wait, each said.
std::optional<not_acting> take_the_lock(daemon_state& state,
                                        repeat_state& repeats,
                                        lock_moment moment);

// The first plan, before the loop: the receiver's lock is taken, and its
// input device held, when kelvo serves with commands.
void start_serving(daemon_state& state);

// Reads one report at a time from the device until a read fails or returns
// nothing, tracing reports with -v and launching a child for every press.
// A read of one to four bytes is an incomplete report: it is neither traced
// nor acted on, and the repeat state stays as it was. At each fresh press
// the files are looked at before the report is acted on; what the watches
// tell of is taken up as it comes. Every command starts only while this
// kelvo holds the receiver's lock, asked for as it is about to start. While
// the input device waits for another program to let go of it, it is tried
// again after every report and after its retry delay. While a press of a
// button with a held command is pending, the loop also wakes at its hold
// time and at its release.
loop_result run_report_loop(daemon_state& state);

// In background mode, where standard error is the null device, says in the
// system log why the loop ended when the device failed or ended, naming the
// device. In the foreground kelvo ends without a word.
void say_loop_end(const loop_result& result, const daemon_options& options);

}  // namespace kelvo
