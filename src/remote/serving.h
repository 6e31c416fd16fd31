// Whether kelvo acts on the receiver, and holds its input device, decided
// from what it may do now. Pure, like the interpretation of a report: the
// report loop gathers the facts and carries out the steps.
//
// Every kelvo of a receiver reads every report, and the kernel decides
// which of them acts on a press: a command starts only while its kelvo
// holds a lock on the receiver's node, which one holder at a time may
// have. The plan says whether kelvo wants to serve with commands, and when
// it must let the lock go; whether it holds the lock the receiver alone
// knows, and the loop asks for it where a command is about to start.
//
// A kelvo in a desktop session acts only while its user may read the
// receiver's node, which logind gives to the user of the seat's active
// session: when another user's session comes to the foreground, it runs no
// command until the node is its user's again. logind moves the input
// device's node separately, a little earlier or later: kelvo holds the
// input device while its user may read either node, so that from one move
// to the other one kelvo or the other holds it and the desktop gets no
// press. A kelvo without commands never holds the input device, nor one
// that stands aside for the system's kelvo.
#pragma once

namespace kelvo {

struct serving_view {
  bool may_read = true;        // this user may read the receiver's node
  bool may_read_input = true;  // and the input device's
  bool device_open = false;    // kelvo has the receiver open
  bool acting = false;         // kelvo acted on the last report it read
  bool has_commands = false;
  bool input_taken = false;  // kelvo holds the input device, or means to
  // Another kelvo (the system's) has the receiver: this one acts on nothing
  // and holds nothing.
  bool stands_aside = false;
  bool locked = false;   // kelvo holds the receiver's lock
  bool serving = false;  // the last plan was to serve with commands
};

struct serving_steps {
  bool open_device = false;     // open the receiver, now readable
  bool act = false;             // act on reports; otherwise read and ignore
  bool forget_repeats = false;  // reports came that it did not act on
  bool take_input = false;      // find, open and hold the input device
  bool release_input = false;   // let the input device go
  // Serve with commands: a command may take the receiver's lock, and keep
  // it while kelvo serves.
  bool may_lock = false;
  // Let the receiver's lock go. The loop does so at the next report it
  // reads and acts on nothing from that report on: so another kelvo that
  // then takes the lock can tell from the reports it has not read yet
  // whether this one may have acted on the report it holds.
  bool release_lock = false;
  // Kelvo comes to serve with commands: it tries for the lock at once.
  bool begins_serving = false;
};

constexpr serving_steps plan_serving(const serving_view& view) {
  serving_steps steps;
  steps.open_device = view.may_read && !view.device_open;
  steps.act = view.may_read && !view.stands_aside;
  // A held button must not fire again on what it did before the pause.
  steps.forget_repeats = steps.act && !view.acting;
  steps.take_input = view.has_commands && steps.act && !view.input_taken;
  const bool keeps_input = view.has_commands && !view.stands_aside &&
                           (view.may_read || view.may_read_input);
  steps.release_input = view.input_taken && !keeps_input;
  steps.may_lock = steps.act && view.has_commands;
  steps.release_lock = view.locked && !steps.may_lock;
  steps.begins_serving = steps.may_lock && !view.serving;
  return steps;
}

}  // namespace kelvo
