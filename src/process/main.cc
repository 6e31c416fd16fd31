// kelvo: runs a shell command for each button pressed on an Apple remote.
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/platform.h"
#include "platform/say.h"
#include "process/background.h"
#include "process/buttons_file.h"
#include "process/configuration.h"
#include "process/exit_signals.h"
#include "process/options.h"
#include "process/report_loop.h"

namespace {

// The buttons file, read and then followed: read once more after the watch
// is made, so that no change made meanwhile is missed. A file that cannot
// be used ends the process, as a bad command line does; one whose changes
// cannot be followed only warns.
// With -w a file that cannot be used is said, and waited for: kelvo runs
// with the command line's commands alone until the file is mended.
void read_buttons_file(kelvo::daemon_state& state,
                       kelvo::buttons_source& buttons) {
  const char* const path = state.command_line->buttons_path;
  kelvo::buttons_message message{};
  std::string_view refused = kelvo::open_buttons(buttons, path, message);
  const bool watched = state.watch.watch_file(buttons.absolute.data());
  const int watch_error = errno;
  if (refused.empty() || state.command_line->wait_for_file) {
    refused = kelvo::reload_buttons(buttons, message);
  }
  if (!refused.empty() && !state.command_line->wait_for_file) {
    errx(1, "%.*s", static_cast<int>(refused.size()), refused.data());
  }
  if (!refused.empty()) {
    warnx("%.*s; kelvo waits until it can be used",
          static_cast<int>(refused.size()), refused.data());
    kelvo::said_before(buttons, refused);
  } else if (!watched) {
    errno = watch_error;
    warn("cannot follow changes to %s, which take effect at the next start",
         path);
  }
  state.buttons = &buttons;
  state.options = kelvo::with_buttons(*state.command_line, buttons.reading);
  // A directory on the way that is not there yet is looked for.
  if (!watched) state.buttons_due = kelvo::milliseconds{0};
}

// With -s: the other kelvo's buttons file, followed from the start.
void follow_aside(kelvo::daemon_state& state, kelvo::buttons_source& aside) {
  kelvo::buttons_message message{};
  static_cast<void>(
      kelvo::open_buttons(aside, state.command_line->aside_path, message));
  state.aside = &aside;
  kelvo::look_aside(state);
}

// kelvo -t: the buttons file read as a start reads it, with the same
// refusals, and the command line merged over it; what each button then
// runs is printed, and nothing else is done: no device is opened, no
// pidfile touched, no command run.
[[noreturn]] void check_configuration(const kelvo::daemon_options& command_line) {
  kelvo::daemon_options options = command_line;
  kelvo::buttons_source buttons;
  if (command_line.buttons_path != nullptr) {
    kelvo::buttons_message message{};
    const std::string_view refused =
        kelvo::open_buttons(buttons, command_line.buttons_path, message);
    if (!refused.empty()) {
      errx(1, "%.*s", static_cast<int>(refused.size()), refused.data());
    }
    options = kelvo::with_buttons(command_line, buttons.reading);
  }
  kelvo::configuration_text buffer{};
  for (std::size_t index = 0;; ++index) {
    std::string_view line = kelvo::configuration_line(options, index, buffer);
    if (line.empty()) break;
    while (!line.empty()) {
      const ssize_t written = write(STDOUT_FILENO, line.data(), line.size());
      if (written <= 0) err(1, "standard output");
      line.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  std::exit(0);
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace kelvo;

  install_signal_dispositions();

  // getopt() names the program by argv[0] in its diagnostics; give it the
  // short name that the usage text and the err() messages carry.
  if (argc > 0) argv[0] = const_cast<char*>(getprogname());
  const daemon_options command_line = parse_options(argc, argv);
  if (command_line.check_only) check_configuration(command_line);
  if (command_line.device_path == nullptr) exit_with_usage();

  daemon_state state;
  state.command_line = &command_line;
  state.options = command_line;
  buttons_source buttons;
  if (command_line.buttons_path != nullptr) read_buttons_file(state, buttons);
  buttons_source aside;
  if (command_line.aside_path != nullptr) follow_aside(state, aside);

  open_receiver(state);

  // The pidfile is locked before the input device is looked at, so that a
  // second start hears that kelvo runs already, and nothing else.
  if (!command_line.foreground) lock_pidfile(command_line);

  take_input_if_wanted(state);

  if (!command_line.foreground) {
    detach();
    platform::say_to_system_log();
    state.watch.renew_after_fork();
    state.aside_watch.renew_after_fork();
  }

  say_loop_end(run_report_loop(state), command_line);

  // An exit signal now would only race the same cleanup.
  block_exit_signals();
  remove_pidfile();
  state.device.reset();
  return 0;
}
