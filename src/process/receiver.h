// The receiver's node as this kelvo holds it: opened read-only, its access
// followed where the seat hands it from user to user, its input device held
// while kelvo serves with commands, and the lock on the node that lets one
// kelvo at a time act on its presses.
#pragma once

#include <cstdint>

#include "platform/descriptor.h"
#include "platform/watch.h"
#include "process/input_grab.h"
#include "remote/serving.h"

namespace kelvo {

struct receiver {
  const char* path = nullptr;
  platform::descriptor device;  // invalid while kelvo waits for access
  input_grab input;
  // The node's access, and its input device's, where they are the seat's.
  platform::node_watch watch;
  bool follows_seat = false;
  bool may_read = true;
  bool may_read_input = true;  // the input device's node, while it is held
  bool gone = false;           // its node went before kelvo could open it
  bool locked = false;         // this kelvo holds the lock: the one place
  bool lock_unsupported = false;
};

// Opens the receiver at `path` read-only. Where the node is the seat's and
// not yet this user's, and `may_wait`, it says so and waits for it (the
// loop opens it once it may). Returns false, nothing said, where another
// program has the node open and it takes one reader at a time (EBUSY, as
// FreeBSD's do); any other failure ends the process with status 1. A node
// that is the seat's has its access watched from then on.
bool open_receiver(receiver& receiver, const char* path, bool may_wait);

// What the watch tells of the nodes' access, taken in. When this user may
// read the node again, the reports that came while it might not are
// dropped: they were another user's presses.
void take_node_events(receiver& receiver);

// Reads and drops the reports that are waiting.
void drop_waiting_reports(const receiver& receiver);

// Opens the node, now that it is this user's (the plan's open_device).
void open_when_readable(receiver& receiver);

// Whether this user may read the node at this moment. Where it is the
// seat's, logind moves its access in one step, so that one kelvo alone may
// read it at any moment, whichever has heard of the move.
bool may_read_now(const receiver& receiver);

// Holds the input device, or lets it go, as `steps` say; while the node is
// the seat's, the input device's access is watched as well.
void set_input(receiver& receiver, const serving_steps& steps);

enum class lock_claim : std::uint8_t {
  held,         // this kelvo held the lock already
  taken,        // it was free, and this kelvo has taken it now
  refused,      // another kelvo of this receiver holds it
  unsupported,  // the node cannot be locked at all: kelvo acts as if alone
};

// Asks for the lock on the node, without waiting: a kelvo that holds it
// lets it go only as it reads a report, and what this one may do with a
// lock it takes depends on the moment (see the report loop's
// take_the_lock()). Costs nothing while this kelvo holds it. Where the
// node cannot be locked at all, that is said once.
lock_claim claim_lock(receiver& receiver);
void release_lock(receiver& receiver);

// Whether reports wait to be read.
bool reports_waiting(const receiver& receiver);

}  // namespace kelvo
