// kelvo: runs a shell command for each button pressed on an Apple remote.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "platform/say.h"
#include "process/background.h"
#include "process/buttons_file.h"
#include "process/configuration.h"
#include "process/exit_signals.h"
#include "process/followed_file.h"
#include "process/options.h"
#include "process/report_loop.h"
#include "process/shell_check.h"

namespace {

// A start that cannot go on: the pidfile it holds, if any, goes first.
[[noreturn]] void refuse_start(std::string_view why) {
  kelvo::remove_pidfile();
  errx(1, "%.*s", static_cast<int>(why.size()), why.data());
}

// Another program has the receiver's node open, and the node takes one
// reader at a time. A second start in the background beside a kelvo that
// holds its pidfile is told that this kelvo runs already, as it is where
// the node lets every reader in; any other start is told that the node is
// busy, and what to do. Only here is the pidfile looked at without the
// node open: the node has said no already.
[[noreturn]] void refuse_busy_start(const kelvo::daemon_options& command_line) {
  if (!command_line.foreground) {
    kelvo::lock_pidfile(command_line);
    kelvo::remove_pidfile();
  }
  kelvo::platform::refuse_busy_node(command_line.device_path);
}

// -u: kelvo becomes the user for good, or the start ends.
void become_user(const char* user) {
  switch (kelvo::platform::become_user(user)) {
    case kelvo::platform::become_result::done:
      return;
    case kelvo::platform::become_result::no_such_user:
      kelvo::remove_pidfile();
      errx(1, "-u %s: no such user", user);
    case kelvo::platform::become_result::failed:
      break;
  }
  const int error = errno;
  kelvo::remove_pidfile();
  errno = error;
  err(1, "cannot become %s", user);
}

// The buttons file, read and then followed. A file that cannot be used
// ends the start, as a bad command line does; with -w it is said, and
// waited for: kelvo runs with the command line's commands alone until the
// file is mended. One whose changes cannot be watched only warns: they are
// taken up at the next press.
void read_buttons_file(kelvo::daemon_state& state) {
  const kelvo::daemon_options& command_line = *state.command_line;
  kelvo::buttons_message message{};
  const std::string_view refused = state.buttons.open(
      command_line.buttons_path, kelvo::followed_file::role::own,
      kelvo::monotonic_now(), message);
  const int watch_error = errno;
  if (!refused.empty() && !command_line.wait_for_file) refuse_start(refused);
  if (!refused.empty()) {
    warnx("%.*s; kelvo waits until it can be used",
          static_cast<int>(refused.size()), refused.data());
  } else if (!state.buttons.watched()) {
    warnx("cannot watch %s (%s): its changes are taken up at the next press",
          command_line.buttons_path, std::strerror(watch_error));
  }
}

// A start whose buttons file gives no command, and the command line none,
// runs nothing and holds nothing until the file gives one: said once, so
// that the log tells why the presses go to the desktop (or to a user's
// kelvo). A file that cannot be used has been said already.
void say_when_no_command(const kelvo::daemon_state& state) {
  kelvo::buttons_message message{};
  if (!state.buttons.in_use() || state.has_commands ||
      !state.buttons.why_it_gives_none(message).empty()) {
    return;
  }
  kelvo::platform::say(kelvo::platform::say_level::notice,
                       "%s gives no command: kelvo runs none and leaves the "
                       "remote alone until the file gives one",
                       state.command_line->buttons_path);
}

// With -s: the other kelvo's buttons file, followed from the start, and
// said when it has this kelvo stand aside.
void follow_aside(kelvo::daemon_state& state) {
  kelvo::buttons_message message{};
  static_cast<void>(state.aside.open(state.command_line->aside_path,
                                     kelvo::followed_file::role::other,
                                     kelvo::monotonic_now(), message));
  if (state.aside.has_this_kelvo_stand_aside()) {
    const std::string_view words = state.aside.aside_words(message);
    kelvo::platform::say(kelvo::platform::say_level::notice, "%.*s",
                         static_cast<int>(words.size()), words.data());
  }
}

// kelvo -t's reading of a command by the shell: one it cannot read is
// said with its button (NAME as the buttons file writes it), and with the
// file's line where it is the file's. Returns false when it cannot, and
// sets `asked` to false where the shell could not be asked.
bool shell_reads(const char* command, std::string_view name,
                 kelvo::press_kind kind, const kelvo::followed_file& file,
                 bool& asked) {
  using namespace kelvo;
  if (command == nullptr || !asked) return true;
  shell_words words{};
  const shell_reading verdict = read_with_shell(command, words);
  if (verdict == shell_reading::not_asked) {
    warn("cannot ask /bin/sh whether it reads the commands");
    asked = false;
    return true;
  }
  if (verdict == shell_reading::reads) return true;
  const int name_length = static_cast<int>(name.size());
  const char* const held = kind == press_kind::held ? ".held" : "";
  const std::size_t line = file.in_use() ? file.line_of(command) : 0;
  if (line != 0) {
    warnx("%s:%zu: %.*s%s: the shell cannot read its command (%s)",
          file.path(), line, name_length, name.data(), held, words.data());
  } else {
    warnx("%.*s%s, from the command line: the shell cannot read its command "
          "(%s)",
          name_length, name.data(), held, words.data());
  }
  return false;
}

// Every command of `settings` read by the shell, each button's, each
// remote's own and each code's of another kind of remote. Returns whether
// the shell reads them all.
bool shell_reads_every_command(const kelvo::report_settings& settings,
                               const kelvo::followed_file& file) {
  using namespace kelvo;
  // The shell's end is waited for, where a start lets the system reap it.
  static_cast<void>(signal(SIGCHLD, SIG_DFL));
  const command_table& commands = settings.commands;
  bool all_read = true;
  bool asked = true;
  for (const press_kind kind : {press_kind::plain, press_kind::held}) {
    const auto k = static_cast<std::size_t>(kind);
    for (const button_entry* entry : every_button) {
      all_read &= shell_reads(commands.at(entry->which, kind), entry->word,
                              kind, file, asked);
      for (const own_commands& own : commands.owns()) {
        if (own.key == 0) continue;
        std::array<char, 32> name{};
        const std::string_view word = platform::printed(
            name, std::snprintf(name.data(), name.size(), "%u.%.*s",
                                unsigned{own.key},
                                static_cast<int>(entry->word.size()),
                                entry->word.data()));
        all_read &= shell_reads(
            own.slots[static_cast<std::size_t>(entry->which)][k], word, kind,
            file, asked);
      }
    }
    for (std::size_t code = 0; code < code_count; ++code) {
      std::array<char, 16> name{};
      const std::string_view word = platform::printed(
          name, std::snprintf(name.data(), name.size(), "nec-%02zx", code));
      all_read &= shell_reads(
          commands.for_code(static_cast<std::uint8_t>(code), kind), word, kind,
          file, asked);
    }
  }
  return all_read;
}

// kelvo -t: the buttons file read as a start reads it, with the same
// refusals, and the command line merged over it; what each button then
// runs is printed, and with -s what the other kelvo's file does, each
// command is read by the shell (sh -n, which runs none), and nothing else
// is done: no device is opened, no pidfile touched, no command run.
[[noreturn]] void check_configuration(
    const kelvo::daemon_options& command_line) {
  // As the user a start would read the files as.
  if (command_line.user != nullptr) become_user(command_line.user);
  kelvo::report_settings settings = command_line.report;
  kelvo::followed_file buttons;
  if (command_line.buttons_path != nullptr) {
    kelvo::buttons_message message{};
    const std::string_view refused =
        buttons.open(command_line.buttons_path, kelvo::followed_file::role::own,
                     kelvo::monotonic_now(), message);
    if (!refused.empty()) {
      errx(1, "%.*s", static_cast<int>(refused.size()), refused.data());
    }
    settings = kelvo::with_buttons(command_line.report, buttons.reading());
  }
  kelvo::followed_file aside;
  kelvo::buttons_message aside_message{};
  std::string_view aside_words;
  if (command_line.aside_path != nullptr) {
    static_cast<void>(aside.open(command_line.aside_path,
                                 kelvo::followed_file::role::other,
                                 kelvo::monotonic_now(), aside_message));
    aside_words = aside.aside_words(aside_message);
  }
  kelvo::configuration_text buffer{};
  for (std::size_t index = 0;; ++index) {
    std::string_view line = kelvo::configuration_line(
        settings, buttons.reading().keys, aside_words, index, buffer);
    if (line.empty()) break;
    while (!line.empty()) {
      const ssize_t written = write(STDOUT_FILENO, line.data(), line.size());
      if (written <= 0) err(1, "standard output");
      line.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  for (std::size_t index = 0;; ++index) {
    const std::string_view note =
        kelvo::configuration_note(settings, index, buffer);
    if (note.empty()) break;
    warnx("%.*s", static_cast<int>(note.size()), note.data());
  }
  const bool shell_reads = shell_reads_every_command(settings, buttons);
  // The check is to show what a start would do: where it would use
  // something else than was written (words it does not read, a key that is
  // not the number given, a command the shell cannot read), it fails,
  // having said so.
  std::exit(command_line.first_unread == nullptr &&
                    !command_line.key_misread && shell_reads
                ? 0
                : 1);
}

// Words after the options, which a start does not read, as a command with
// spaces given without quotes leaves them: said at a start, before kelvo
// detaches, and by -t alike.
void say_unread_words(const kelvo::daemon_options& command_line) {
  if (command_line.first_unread == nullptr) return;
  const int after = command_line.unread_count - 1;
  if (after == 0) {
    warnx(
        "options stop at '%s': it is not read; put a command with spaces "
        "in quotes",
        command_line.first_unread);
  } else {
    warnx(
        "options stop at '%s': it and the %d %s after it are not read; put "
        "a command with spaces in quotes",
        command_line.first_unread, after, after == 1 ? "word" : "words");
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace kelvo;

  // What its starter leaked (a shell's open descriptors, a service
  // manager's) is neither the daemon's to hold nor its commands'.
  closefrom(STDERR_FILENO + 1);
  install_signal_dispositions();

  // getopt() names the program by argv[0] in its diagnostics; give it the
  // short name that the usage text and the err() messages carry.
  if (argc > 0) argv[0] = const_cast<char*>(getprogname());
  const daemon_options command_line = parse_options(argc, argv);
  if (command_line.print_version) exit_with_version();
  say_unread_words(command_line);
  if (command_line.check_only) check_configuration(command_line);
  if (command_line.device_path == nullptr) exit_with_usage();

  daemon_state state;
  state.command_line = &command_line;
  if (!open_receiver(state.remote, command_line.device_path,
                     command_line.foreground)) {
    refuse_busy_start(command_line);
  }

  // The pidfile is locked before the input device is looked at, so that a
  // second start hears that kelvo runs already, and nothing else.
  if (!command_line.foreground) lock_pidfile(command_line);

  // What kelvo must open as root it has opened: it becomes its user before
  // it reads a file or runs a command.
  if (command_line.user != nullptr) {
    if (state.remote.device.valid()) {
      state.remote.input.open_for(state.remote.device.get());
      // uinput, for the keys that go on to the desktop, where there is an
      // input device to hold.
      if (state.remote.input.path()[0] != '\0') state.keys.open();
    }
    become_user(command_line.user);
  }

  if (command_line.buttons_path != nullptr) read_buttons_file(state);
  if (command_line.aside_path != nullptr) follow_aside(state);
  take_up_buttons(state);
  say_when_no_command(state);
  start_serving(state);

  if (!command_line.foreground) {
    detach();
    platform::say_to_system_log();
    state.buttons.renew_after_fork();
    state.aside.renew_after_fork();
  }

  // Pairing can take a while (the remote sends its message after menu and
  // forward are held for five seconds): someone at a terminal is told what
  // to do.
  if (command_line.report.pairing_mode && isatty(STDERR_FILENO) == 1) {
    warnx(
        "pairing mode: waiting for the remote's pairing message; hold menu "
        "and forward together for about five seconds");
  }

  say_loop_end(run_report_loop(state), command_line);

  // An exit signal now would only race the same cleanup.
  block_exit_signals();
  remove_pidfile();
  state.remote.device.reset();
  return 0;
}
