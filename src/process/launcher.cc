#include "process/launcher.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/say.h"
#include "process/background.h"
#include "process/exit_signals.h"
#include "process/shell_check.h"

namespace kelvo {

void launch_button_command(const char* command, const button_action& action,
                           int device_fd, int input_fd, int key_fd) {
  if (fork() != 0) return;

  // Both are close-on-exec, but the shell and the command's own children
  // would keep them until then. A command that outlives kelvo must not keep
  // the receiver's lock, which goes with the last descriptor of the
  // receiver, from the other kelvo, nor the input device from the desktop.
  close(device_fd);
  if (input_fd >= 0) close(input_fd);
  // Nor kelvo's key device, which goes with the last descriptor of it.
  if (key_fd >= 0) close(key_fd);
  drop_pidfile_in_child();
  restore_default_signals();
  // A button without a command runs nothing. system(NULL) is no way to say
  // so: glibc's starts a shell to learn whether there is one.
  if (command == nullptr) _exit(0);
  // Running the user's command through the shell is the point of kelvo.
  const int status = std::system(command);  // NOLINT(cert-env33-c)
  // A shell that cannot read a command says so in words that name neither
  // the button nor the file, and ends as many commands end on their own;
  // the shell is asked again, with -n, only then.
  shell_words words{};
  if (may_be_unreadable(status) &&
      read_with_shell(command, words) == shell_reading::cannot_read) {
    // The button as a buttons file names it: play, play.held, nec-f9.
    std::array<char, 32> name{};
    if (action.entry != nullptr) {
      static_cast<void>(std::snprintf(
          name.data(), name.size(), "%.*s",
          static_cast<int>(action.entry->word.size()),
          action.entry->word.data()));
    } else {
      static_cast<void>(std::snprintf(name.data(), name.size(), "nec-%02x",
                                      unsigned{action.code}));
    }
    platform::say(platform::say_level::warning,
                  "%s%s: the shell cannot read its command (%s); kelvo -t "
                  "names its line",
                  name.data(), action.kind == press_kind::held ? ".held" : "",
                  words.data());
  }
  _exit(status);
}

}  // namespace kelvo
