// Background mode: one instance per pidfile, detached from the terminal,
// with its process ID on record.
#pragma once

#include "process/daemon.h"

namespace kelvo {

// Locks the pidfile, detaches with daemon(0, 0) and writes the ID of the
// process that runs on. Ends the process with status 1 when another instance
// holds the pidfile or detaching fails; a pidfile that cannot be opened or
// created only warns, and the daemon runs on without one.
void enter_background(const daemon_options& options);

// The orderly end: removes the held pidfile, if any.
void remove_pidfile();

// The same from handle_exit_signal(): async-signal-safe, and a no-op in
// every process but the daemon that holds the pidfile.
void remove_pidfile_from_signal_handler();

// In a command's child: lets go of the daemon's pidfile without removing it,
// so the lock stays with the daemon alone.
void drop_pidfile_in_child();

}  // namespace kelvo
