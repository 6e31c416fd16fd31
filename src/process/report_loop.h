// Reads the receiver's reports and turns presses into commands, following
// the changes that the watch tells of: the buttons file's, and the
// receiver's access where it is the seat's.
#pragma once

#include <optional>

#include "platform/descriptor.h"
#include "platform/watch.h"
#include "process/buttons_file.h"
#include "process/daemon.h"
#include "remote/input_grab.h"

namespace kelvo {

// Everything the daemon holds while it serves the receiver. The entry point
// fills it and owns it; the loop reads the device, opens it when it becomes
// readable, and takes up the changes.
struct daemon_state {
  // The command line, and what acts: the command line with the buttons
  // file's commands and key where it gives none.
  const daemon_options* command_line = nullptr;
  daemon_options options;
  platform::descriptor device;  // invalid while kelvo waits for access
  input_grab grab;
  platform::change_watch watch;
  buttons_source* buttons = nullptr;  // with -c
  // The receiver's node is the seat's, and its access is watched.
  bool follows_seat = false;
  bool may_read = true;
  bool may_read_input = true;  // the input device's node, while it is held
  bool receiver_gone = false;  // its node went before kelvo could open it
  // When to look at the buttons file again without a change: a save still
  // being written, a file missing for a moment, a directory not there.
  std::optional<milliseconds> buttons_due;
  milliseconds last_file_change{};
  std::optional<milliseconds> missing_since;
  std::optional<milliseconds> empty_since;
  // With -s: the other kelvo's buttons file, followed by a watch of its
  // own, and whether it gives a command (or cannot be told), so that this
  // kelvo stands aside; it comes back only once the file is seen to give
  // none twice, a moment apart.
  buttons_source* aside = nullptr;
  platform::change_watch aside_watch;
  bool stands_aside = false;
  std::optional<milliseconds> aside_due;
  std::optional<milliseconds> aside_clear_since;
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

// Opens the receiver read-only. Where the node is the seat's and not yet
// this user's, and kelvo stays in the foreground, it says so and waits for
// it (the loop opens it); any other failure ends the process with status 1.
// A node that is the seat's has its access watched from then on.
void open_receiver(daemon_state& state);

// With -s: looks at the other kelvo's buttons file, following it from now
// on, and stands aside at once when it gives a command.
void look_aside(daemon_state& state);

// Holds the receiver's input device when kelvo acts and has commands.
void take_input_if_wanted(daemon_state& state);

// Reads one report at a time from the device until a read fails or returns
// nothing, tracing reports with -v and launching a child for every press.
// A read of one to four bytes is an incomplete report: it is neither traced
// nor acted on, and the repeat state stays as it was. Changes that the
// watch tells of are taken up before the next report. While `grab` waits
// for another program to let go of the input device, it is tried again
// after every report and after its retry delay. While a press of a button
// with a held command is pending, the loop also wakes at its hold time and
// at its release; otherwise nothing but a report or a change wakes it.
loop_result run_report_loop(daemon_state& state);

// In background mode, where standard error is the null device, says in the
// system log why the loop ended when the device failed or ended, naming the
// device. In the foreground kelvo ends without a word.
void say_loop_end(const loop_result& result, const daemon_options& options);

}  // namespace kelvo
