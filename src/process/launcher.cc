#include "process/launcher.h"

#include <unistd.h>

#include <cstdlib>

#include "process/background.h"
#include "process/exit_signals.h"

namespace kelvo {

void launch_button_command(const char* command, int device_fd, int input_fd) {
  if (fork() != 0) return;

  // Both are close-on-exec, but the shell and the command's own children
  // would keep them until then. A command that outlives kelvo must not keep
  // the receiver's lock, which goes with the last descriptor of the
  // receiver, from the other kelvo, nor the input device from the desktop.
  close(device_fd);
  if (input_fd >= 0) close(input_fd);
  drop_pidfile_in_child();
  restore_default_signals();
  // A button without a command runs nothing. system(NULL) is no way to say
  // so: glibc's starts a shell to learn whether there is one.
  if (command == nullptr) _exit(0);
  // Running the user's command through the shell is the point of kelvo.
  _exit(std::system(command));  // NOLINT(cert-env33-c)
}

}  // namespace kelvo
