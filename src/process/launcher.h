// Runs a button's command in a child of its own, so that no command ever
// holds up the next report.
#pragma once

#include "remote/report.h"

namespace kelvo {

// Forks a child that lets go of the receiver device, of its input device
// (`input_fd`, or -1), of kelvo's key device (`key_fd`, or -1) and of
// everything else the daemon holds, runs `command` through the shell with
// system() and ends with _exit(). With a
// null command the child starts no shell and ends at once with status 0.
// A command the shell cannot read is said with the button of `action`.
// Returns at once; a failed fork loses the press without a word. Finished
// children are reaped by the system, since the daemon ignores SIGCHLD.
void launch_button_command(const char* command, const button_action& action,
                           int device_fd, int input_fd, int key_fd = -1);

}  // namespace kelvo
