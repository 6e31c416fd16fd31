// SIGHUP and SIGINT end kelvo in an orderly way; SIGCHLD is ignored so that
// finished commands are reaped by the system.
#pragma once

namespace kelvo {

// The handler for SIGHUP and SIGINT: removes the pidfile if this process
// holds one, then ends the process with status 0. Async-signal-safe.
extern "C" void handle_exit_signal(int signal_number);

// Installs handle_exit_signal() for SIGHUP and SIGINT, makes sure neither is
// blocked, and ignores SIGCHLD.
void install_signal_dispositions();

// Holds SIGHUP and SIGINT back for a stretch of work that must not be cut in
// two, or lets them through again.
void block_exit_signals();
void unblock_exit_signals();

// Lets an exit signal that arrived while they were blocked take effect now,
// then blocks them again.
void deliver_pending_exit_signals();

// In a child that is about to run a command: every signal gets its default
// action back and none is blocked, whatever kelvo inherited, so that the
// child never runs the daemon's exit path and the command starts as it
// would from a shell.
void restore_default_signals();

}  // namespace kelvo
