// Background mode: one instance per pidfile, detached from the terminal,
// with its process ID on record.
#pragma once

#include "process/daemon.h"

namespace kelvo {

// The two halves of the start in background mode, in this order, with
// nothing between them that could end the process but a start-up error.
//
// lock_pidfile() opens and locks the pidfile, and holds the exit signals
// back until detach() is done. It ends the process with status 1 when
// another instance holds the pidfile; a pidfile that cannot be opened or
// created only warns, and the daemon runs on without one.
void lock_pidfile(const daemon_options& options);

// Detaches with daemon(0, 0) and writes the ID of the process that runs on
// into the pidfile. Ends the process with status 1, pidfile removed, when
// detaching fails.
void detach();

// The orderly end: removes the held pidfile, if any.
void remove_pidfile();

// The same from handle_exit_signal(): async-signal-safe, and a no-op in
// every process but the daemon that holds the pidfile.
void remove_pidfile_from_signal_handler();

// In a command's child: lets go of the daemon's pidfile without removing it,
// so the lock stays with the daemon alone.
void drop_pidfile_in_child();

}  // namespace kelvo
