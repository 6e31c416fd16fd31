// The buttons' commands from a file (-c), run on a FIFO as a user would,
// and the file changed while kelvo runs.
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include "harness.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

report_bytes press(std::uint8_t code, std::uint8_t key = 150) {
  return {0x25, 0x87, 0xEE, key, code};
}
constexpr std::uint8_t menu = 0x02;
constexpr std::uint8_t play = 0x04;

class buttons_file : public daemon_test {
 protected:
  void SetUp() override {
    daemon_test::SetUp();
    buttons = dir / "buttons";
  }
  // Writes the file in place, as `cp` or an editor that saves in place does.
  void write_in_place(const std::string& text, const fs::path& path) const {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  void write(const std::string& text) const { write_in_place(text, buttons); }
  // Writes a new file beside it and renames it over the old one, as most
  // editors save.
  void replace(const std::string& text) const {
    write_in_place(text, dir / "buttons.new");
    fs::rename(dir / "buttons.new", buttons);
  }
  pid_t start_with_file(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"-d", "-f", device, "-c", buttons};
    args.insert(args.end(), more.begin(), more.end());
    return start(args);
  }
  // Presses `code` and waits for the log to have one more line, which it
  // returns.
  std::string pressed(std::uint8_t code, std::uint8_t key = 150,
                      std::chrono::milliseconds limit = 10s) {
    const std::size_t before = read_lines(dir / "log").size();
    send(press(code, key));
    if (!eventually([&] { return read_lines(dir / "log").size() > before; },
                    limit)) {
      return "(nothing ran)";
    }
    return read_lines(dir / "log").back();
  }
  void ends_well(pid_t pid) {
    hang_up();
    const auto end = wait_end(pid);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->exited);
    EXPECT_EQ(end->status, 0);
  }

  fs::path buttons;
};

TEST_F(buttons_file, runs_its_commands_as_written_and_the_command_line_wins) {
  write(
      "# the box in the living room\n"
      "play printf '%s|%s|%s\\n' \"5%+\" '$HOME' \\\\ >> log\n"
      "menu echo file-menu >> log\n"
      "\tforward   echo forward >> log\n"
      "key 150\n");
  const pid_t pid = start_with_file({"-M", "echo command-line-menu >> log"});
  EXPECT_EQ(pressed(play), "5%+|$HOME|\\");
  EXPECT_EQ(pressed(menu), "command-line-menu");
  EXPECT_EQ(pressed(0x06), "forward");
  // The file's key: another remote is ignored.
  send(press(play, 7));
  EXPECT_EQ(pressed(0x06), "forward");
  EXPECT_EQ(read_lines(dir / "log").size(), 4u);
  ends_well(pid);
  EXPECT_EQ(stderr_text(), "");
}

TEST_F(buttons_file, a_file_saved_with_windows_line_endings_runs_as_written) {
  write("\xEF\xBB\xBFplay echo crlf >> log\r\nkey 150\r\n");
  const pid_t pid = start_with_file();
  EXPECT_EQ(pressed(play), "crlf");
  EXPECT_FALSE(fs::exists(dir / "log\r"));
  // The key line's carriage return is no part of the key either.
  send(press(play, 7));
  EXPECT_EQ(pressed(play), "crlf");
  EXPECT_EQ(read_lines(dir / "log").size(), 2u);
  ends_well(pid);
}

TEST_F(buttons_file, the_command_lines_key_wins) {
  write("play echo play >> log\nkey 150\n");
  const pid_t pid = start_with_file({"-k", "7"});
  send(press(play, 150));
  EXPECT_EQ(pressed(play, 7), "play");
  EXPECT_EQ(read_lines(dir / "log").size(), 1u);
  ends_well(pid);
}

struct refused_case {
  const char* name;
  std::string file;  // "" for no file at all
  fs::perms mode;
  std::string message;  // after "kelvo: FILE"
};

void PrintTo(const refused_case& c, std::ostream* out) { *out << c.name; }

class refused_file : public buttons_file,
                     public ::testing::WithParamInterface<refused_case> {};

constexpr fs::perms usual = fs::perms::owner_read | fs::perms::owner_write |
                            fs::perms::group_read | fs::perms::others_read;

// A start and a check (-t) refuse the file alike.
TEST_P(refused_file, ends_the_start_with_status_1_and_runs_nothing) {
  if (!GetParam().file.empty()) {
    write(GetParam().file);
    fs::permissions(buttons, GetParam().mode);
  }
  std::string message = GetParam().message;
  if (const auto at = message.find("BUTTONS"); at != std::string::npos) {
    message.replace(at, 7, buttons.string());
  }
  for (const bool check : {false, true}) {
    std::vector<std::string> args{"-c", buttons, "-P", "echo x >> log"};
    if (check) {
      args.insert(args.begin(), "-t");
    } else {
      args.insert(args.begin(), {"-d", "-f", device});
    }
    fs::remove(dir / "stdout");
    fs::remove(dir / "stderr");
    const ending end = run(args);
    EXPECT_TRUE(end.exited) << check;
    EXPECT_EQ(end.status, 1) << check;
    EXPECT_EQ(stderr_text(), "kelvo: " + buttons.string() + message + "\n")
        << check;
    EXPECT_EQ(stdout_text(), "") << check;
    EXPECT_FALSE(fs::exists(dir / "log"));
  }
}

// A file the user kelvo runs as may not read is said with that user's name
// and the way to let it read the file.
TEST_F(buttons_file, a_file_its_user_may_not_read_names_the_user_and_the_fix) {
  if (const std::string why = cannot_run_as_another_user(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  write("play true\n");
  fs::permissions(buttons, fs::perms::owner_read | fs::perms::owner_write);
  const ending end = run({"-t", "-u", "nobody", "-c", buttons});
  EXPECT_EQ(end.status, 1);
  const std::string path = buttons.string();
  EXPECT_EQ(stderr_text(),
            "kelvo: " + path +
                ": Permission denied: kelvo runs as nobody, who may not read "
                "it or a directory on its way; let nobody read it (chmod a+r " +
                path + ", or chgrp a group of nobody's and chmod g+r)\n");
}

// Each remote's own commands are printed after every remote's, by key,
// in the file's words; those of a remote that kelvo does not take are said
// to do nothing.
TEST_F(buttons_file, a_check_prints_what_each_remotes_buttons_run) {
  write(
      "play mpc toggle\n"
      "151.play kodi select\n"
      "151.play.held kodi stop\n"
      "151.volume-up.repeat 1\n"
      "9.menu x\n"
      "key 150\n"
      "key 151\n");
  const ending end = run({"-t", "-c", buttons});
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(stdout_text(),
            "menu                (to the desktop)\n"
            "play                mpc toggle\n"
            "forward             (to the desktop)\n"
            "backward            (to the desktop)\n"
            "volume-up           (to the desktop)\n"
            "volume-down         (to the desktop)\n"
            "centre              (as play)\n"
            "9.menu              x\n"
            "151.play            kodi select\n"
            "151.play.held       kodi stop\n"
            "151.volume-up.repeat 1\n"
            "key                 150 151\n"
            "hold-time           1000\n");
  EXPECT_EQ(stderr_text(),
            "kelvo: 151.volume-up.repeat 1 does nothing: volume-up on the "
            "remote with key 151 has no command of its own to fire again\n"
            "kelvo: the commands of the remote with key 9 do nothing: this "
            "kelvo takes no remote with key 9\n");
}

TEST_F(buttons_file, a_check_prints_what_each_button_runs_and_opens_nothing) {
  write(
      "# the box\n"
      "play mpc toggle\n"
      "play.held mpc stop\n"
      "forward mpc next\n"
      "volume-down.held amixer -q set Master 0%\n"
      "volume-down.repeat 2\n"
      "menu.repeat 3\n"
      "nec-fb.held mute all\n"
      "nec-F9 tv power\n"
      "nec-e1.repeat 2\n"
      "key 151\n"
      "key 150\n"
      "hold-time 800\n");
  // The device does not exist and the pidfile's directory cannot be made:
  // a check looks at neither.
  const fs::path pidfile = dir / "no-such-directory" / "kelvo.pid";
  const ending end =
      run({"-t", "-c", buttons, "-f", dir / "no-such-device", "-p", pidfile,
           "-F", "echo from the command line >> log"});
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(stdout_text(),
            "menu                (to the desktop)\n"
            "menu.repeat         3\n"
            "play                mpc toggle\n"
            "play.held           mpc stop\n"
            "forward             echo from the command line >> log\n"
            "backward            (to the desktop)\n"
            "volume-up           (to the desktop)\n"
            "volume-down         (nothing)\n"
            "volume-down.held    amixer -q set Master 0%\n"
            "volume-down.repeat  2\n"
            "centre              (as play)\n"
            "nec-e1              (nothing)\n"
            "nec-e1.repeat       2\n"
            "nec-f9              tv power\n"
            "nec-fb              (nothing)\n"
            "nec-fb.held         mute all\n"
            "key                 150 151\n"
            "hold-time           800\n");
  // Lines that cannot act are said, and the file still passes.
  EXPECT_EQ(stderr_text(),
            "kelvo: menu.repeat 3 does nothing: menu has no command of its own "
            "to fire again\n"
            "kelvo: volume-down.repeat 2 does nothing: volume-down has a held "
            "command, whose repeats count towards its hold\n"
            "kelvo: nec-e1.repeat 2 does nothing: nec-e1 has no command of its "
            "own to fire again\n");
  EXPECT_FALSE(fs::exists(dir / "log"));
  EXPECT_FALSE(fs::exists(dir / "no-such-directory"));

  // Words a start would not read, as a command with spaces given without
  // quotes leaves, are said, and the check fails.
  fs::remove(dir / "stdout");
  fs::remove(dir / "stderr");
  const ending unquoted =
      run({"-t", "-P", "mpc", "toggle", "-U", "amixer -q set Master 5%+"});
  EXPECT_EQ(unquoted.status, 1);
  EXPECT_NE(stdout_text().find("\nplay                mpc\n"),
            std::string::npos)
      << stdout_text();
  EXPECT_EQ(stderr_text(),
            "kelvo: options stop at 'toggle': it and the 2 words after it are "
            "not read; put a command with spaces in quotes\n");
  fs::remove(dir / "stdout");
  fs::remove(dir / "stderr");
  EXPECT_EQ(run({"-t", "-P", "mpc", "toggle"}).status, 1);
  EXPECT_EQ(stderr_text(),
            "kelvo: options stop at 'toggle': it is not read; put a command "
            "with spaces in quotes\n");

  // A -k over the file's keys is shown; one whose text is not the number
  // of the key it is taken for fails the check, as a start would not use
  // what was written.
  fs::remove(dir / "stdout");
  fs::remove(dir / "stderr");
  EXPECT_EQ(run({"-t", "-c", buttons, "-k", "7"}).status, 0);
  EXPECT_NE(stdout_text().find("\nkey                 7 (-k, over the file's "
                               "150 151)\n"),
            std::string::npos)
      << stdout_text();
  fs::remove(dir / "stdout");
  fs::remove(dir / "stderr");
  EXPECT_EQ(run({"-t", "-k", "300", "-P", "true"}).status, 1);
  EXPECT_EQ(stderr_text(),
            "kelvo: -k 300 is taken as key 44: a key is a number from 1 to "
            "255, in decimal\n");

  // Without a file: the command line's own, and a -k over nothing.
  fs::remove(dir / "stdout");
  fs::remove(dir / "stderr");
  const ending plain = run({"-t", "-C", "mpc random", "-k", "7"});
  EXPECT_EQ(plain.status, 0);
  const std::string text = stdout_text();
  EXPECT_NE(text.find("\ncentre              mpc random\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nkey                 7\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nhold-time           1000\n"), std::string::npos)
      << text;
}

// The check has the shell read each command, as it reads one to run it,
// and names the button, and the file's line, of each it cannot read.
TEST_F(buttons_file, a_check_names_each_command_the_shell_cannot_read) {
  const std::string quote = "echo it's me";
  const std::string parenthesis = "echo (";
  const std::string then = "if then";
  ASSERT_NE(shell_complaint(quote), "");
  const std::string open_quote = "echo 'x";
  write("# the box\r\nmenu echo fine\r\n\r\nplay " + quote +
        "\r\nforward.held " + parenthesis + "\r\n151.menu " + open_quote +
        "\nnec-f9 " + then + "\n");
  const ending end = run({"-t", "-c", buttons, "-B", then});
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(stdout_text().find("\nplay                " + quote + "\n"),
            std::string::npos)
      << stdout_text();
  const std::string path = buttons.string();
  const auto said = [&](const std::string& where, const std::string& command) {
    return "kelvo: " + where + ": the shell cannot read its command (" +
           shell_complaint(command) + ")\n";
  };
  // Each button's own command, then each remote's own, each code's, and
  // the held ones after the plain ones.
  EXPECT_EQ(stderr_text(),
            said(path + ":6: 151.menu", open_quote) +
                said(path + ":4: play", quote) +
                said("backward, from the command line", then) +
                said(path + ":7: nec-f9", then) +
                said(path + ":5: forward.held", parenthesis));
  // What the shell reads passes, whatever it would do when it runs.
  write("play exit 2\nmenu echo \"it's\" $(nonesuch) > /no/such/dir/x\n");
  fs::remove(dir / "stderr");
  EXPECT_EQ(run({"-t", "-c", buttons}).status, 0);
  EXPECT_EQ(stderr_text(), "");
}

// With -s the check says whether the other kelvo's file would have this
// one stand aside, and why, and ends with status 0 whatever it says. The
// rules of a file whose commands run (its owner, its mode) are not the
// other file's: none of its commands runs here.
TEST_F(buttons_file, a_check_with_s_says_what_the_other_file_does) {
  write("play mpc toggle\n");
  const fs::path other = dir / "system-buttons";
  const std::string path = other.string();
  struct case_row {
    std::string text;  // "" for no file
    std::string said;
    mode_t mode = 0644;
    uid_t owner = 0;  // where the test may give it away
  };
  const std::string no_name =
      ":1: 'plya' is not menu, play, forward, backward, volume-up, "
      "volume-down, centre, nec-CODE (each also as NAME.held or NAME.repeat), "
      "key or "
      "hold-time";
  for (const case_row& row : {
           case_row{"play mpc next\n",
                    path + " gives commands: this kelvo stands aside"},
           case_row{"# none\n", path + " gives no command: this kelvo serves"},
           case_row{"", path + " gives no command: this kelvo serves"},
           case_row{"plya x\n", path + " cannot be used (" + path + no_name +
                                    "): it gives no command, and this kelvo "
                                    "serves"},
           // The system's kelvo refuses a file that others may write, and
           // so does this one: it gives no command.
           case_row{"play mpc next\n",
                    path + " cannot be used (" + path +
                        ": refused: others than its owner may write it (mode "
                        "0666), and so have kelvo run any command; chmod go-w " +
                        path + "): it gives no command, and this kelvo serves",
                    0666},
           case_row{"play mpc next\n",
                    path + " gives commands: this kelvo stands aside", 0644,
                    unused_uid()},
       }) {
    fs::remove(other);
    if (!row.text.empty()) {
      write_in_place(row.text, other);
      chmod(other.c_str(), row.mode);
      if (row.owner != 0 && geteuid() == 0) {
        ASSERT_EQ(chown(other.c_str(), row.owner, 0), 0);
      }
    }
    fs::remove(dir / "stdout");
    const ending end = run({"-t", "-c", buttons, "-s", other});
    EXPECT_EQ(end.status, 0) << row.said;
    const std::string text = stdout_text();
    EXPECT_NE(text.find("\naside               " + row.said + "\n"),
              std::string::npos)
        << text;
  }
  EXPECT_EQ(stderr_text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    files, refused_file,
    ::testing::Values(
        refused_case{"missing", "", usual, ": No such file or directory"},
        refused_case{"unknown_name", "play a\n\nstop b\n", usual,
                     ":3: 'stop' is not menu, play, forward, backward, "
                     "volume-up, volume-down, centre, nec-CODE (each also as "
                     "NAME.held or NAME.repeat), key or hold-time"},
        refused_case{"no_command", "menu\n", usual, ":1: menu has no command"},
        // The line that gave it first is named, counted as the file's
        // lines are, also where they end as on Windows.
        refused_case{"given_twice", "# x\r\nplay a\r\n\r\nmenu b\r\nplay c\r\n",
                     usual, ":5: play was given before, on line 2"},
        refused_case{"key_given_twice", "key 150\n\nkey 7\nkey 0150\n", usual,
                     ":4: key 0150 was given before, on line 1"},
        refused_case{"remotes_own_given_twice",
                     "151.play a\n# x\n0151.play b\n", usual,
                     ":3: 0151.play was given before, on line 1"},
        refused_case{"code_given_twice", "nec-0a a\nplay b\nnec-A c\n", usual,
                     ":3: nec-A was given before, on line 1"},
        refused_case{"hold_time_given_twice",
                     "play a\nhold-time 300\nhold-time 400\n", usual,
                     ":3: hold-time was given before, on line 2"},
        refused_case{"key_out_of_range", "key 256\n", usual,
                     ":1: key takes a remote's key from 1 to 255, in decimal, "
                     "not '256'"},
        // A key as the trace shows it, in hexadecimal, is said in decimal.
        refused_case{"key_in_hexadecimal", "key 0x96\n", usual,
                     ":1: key takes a remote's key from 1 to 255, in decimal, "
                     "not '0x96' (0x96 is 150)"},
        refused_case{"line_too_long", "play " + std::string(1020, 'x') + "\n",
                     usual, ":1: longer than 1024 bytes, the most kelvo takes"},
        refused_case{
            "written_by_others", "play a\n", usual | fs::perms::others_write,
            ": refused: others than its owner may write it (mode 0646)"
            ", and so have kelvo run any command; chmod go-w BUTTONS"}),
    [](const ::testing::TestParamInfo<refused_case>& case_info) {
      return std::string(case_info.param.name);
    });

// A start with a file that gives no command says so, once, with what
// kelvo then does; with a command on the command line it has one.
TEST_F(buttons_file, a_start_with_a_file_that_gives_no_command_says_so_once) {
  write("# no command yet\n");
  const pid_t pid = start_with_file();
  const std::string said = "kelvo: " + buttons.string() +
                           " gives no command: kelvo runs none and leaves the "
                           "remote alone until the file gives one\n";
  EXPECT_TRUE(eventually([&] { return stderr_text() == said; }));
  // Read again, still without a command: nothing more is said of it.
  write("# none again\n");
  EXPECT_TRUE(eventually([&] {
    return stderr_text().find("read again") != std::string::npos;
  }));
  ends_well(pid);
  const std::string text = stderr_text();
  EXPECT_EQ(text.find(said), 0u) << text;
  EXPECT_EQ(text.find(said, 1), std::string::npos) << text;

  fs::remove(dir / "stderr");
  reopen();
  write("# no command yet\n");
  const pid_t with_p = start_with_file({"-P", "echo p >> log"});
  EXPECT_EQ(pressed(play), "p");
  ends_well(with_p);
  EXPECT_EQ(stderr_text().find("gives no command"), std::string::npos)
      << stderr_text();
}

TEST_F(buttons_file, a_change_is_taken_up_by_the_next_press) {
  write("play echo first >> log\n");
  const pid_t pid = start_with_file();
  EXPECT_EQ(pressed(play), "first");

  // Saved in place: the next press runs the new commands.
  write("play echo second >> log\nmenu echo menu >> log\n");
  EXPECT_EQ(pressed(menu), "menu");
  EXPECT_EQ(pressed(play), "second");

  // Replaced by a rename, with a key: another remote no longer counts.
  replace("play echo third >> log\nkey 150\n");
  send(press(play, 7));
  send(press(menu));
  EXPECT_EQ(pressed(play), "third");
  EXPECT_EQ(read_lines(dir / "log"),
            (std::vector<std::string>{"first", "menu", "second", "third"}));
  ends_well(pid);
  // Each save is said once it is taken up.
  const std::string taken_up = "kelvo: " + buttons.string() +
                               ": read again; its commands act from the next "
                               "press\n";
  EXPECT_EQ(stderr_text(), taken_up + taken_up);
}

TEST_F(buttons_file,
       a_change_that_cannot_be_used_is_said_once_and_changes_nothing) {
  write("play echo good >> log\n");
  const pid_t pid = start_with_file();
  EXPECT_EQ(pressed(play), "good");

  write("play echo bad >> log\nplya x\n");
  EXPECT_EQ(pressed(play), "good");
  write("play echo bad >> log\nplya x\n");  // the same again: not said twice
  EXPECT_EQ(pressed(play), "good");
  fs::remove(buttons);
  EXPECT_EQ(pressed(play), "good");
  // Put back by a rename, but open to the group's writes.
  write_in_place("play echo worse >> log\n", dir / "buttons.new");
  fs::permissions(dir / "buttons.new", usual | fs::perms::group_write);
  fs::rename(dir / "buttons.new", buttons);
  EXPECT_EQ(pressed(play), "good");

  fs::permissions(buttons, usual);
  EXPECT_EQ(pressed(play), "worse");
  ends_well(pid);
  const std::string path = buttons.string();
  // What was refused is said with what goes on; the mended file, the same
  // text as it was refused with, is said to be taken up.
  EXPECT_EQ(stderr_text(),
            "kelvo: " + path +
                ":2: 'plya' is not menu, play, forward, backward, volume-up, "
                "volume-down, centre, nec-CODE (each also as NAME.held or "
                "NAME.repeat), key or "
                "hold-time; the commands it gave before go on\n"
                "kelvo: " +
                path +
                ": refused: others than its owner may write it (mode 0664), "
                "and so have kelvo run any command; chmod go-w " +
                path +
                "; the commands it gave before go on\n"
                "kelvo: " +
                path + ": read again; its commands act from the next press\n");
}

// What users' editors and dotfile managers do to the file, each followed.
class followed_file : public buttons_file {
 protected:
  // The lines kelvo said besides "read again" notices.
  std::string warnings() const {
    std::string text;
    for (const std::string& line : read_lines(dir / "stderr")) {
      if (line.find(": read again; its commands act") == std::string::npos) {
        text += line + "\n";
      }
    }
    return text;
  }
  static std::string logs(const std::string& what) {
    return "play echo " + what + " >> log\n";
  }
  // Waits until a press runs `what`: a change is taken up at once, but the
  // press may come before the kernel has told kelvo of it.
  bool runs(const std::string& what) {
    return eventually([&] { return pressed(play, 150, 1s) == what; }, 5s);
  }
};

// Named after the fault: a file removed for good kept its commands, so
// that the desktop (or the users' kelvos, beside the system's) never got
// the remote back.
TEST_F(followed_file, removed_for_good_it_gives_no_command_until_it_is_back) {
  write("play echo good >> log\n");
  const pid_t pid = start_with_file();
  EXPECT_EQ(pressed(play), "good");
  fs::remove(buttons);
  // A moment of a save: its commands go on, and nothing is said.
  EXPECT_EQ(pressed(play), "good");
  EXPECT_EQ(stderr_text(), "");
  const std::string gone = "kelvo: " + buttons.string() +
                           ": No such file or directory: it gives no "
                           "command until it is back\n";
  EXPECT_TRUE(eventually([&] { return stderr_text() == gone; }, 3s))
      << stderr_text();
  EXPECT_EQ(pressed(play, 150, 1s), "(nothing ran)");
  // Back: the presses that came with it may be dropped, as a kelvo that
  // comes to serve drops what came before.
  write(logs("back"));
  EXPECT_TRUE(runs("back"));
  ends_well(pid);
  EXPECT_EQ(stderr_text(), gone + "kelvo: " + buttons.string() +
                               ": read again; its commands act from the "
                               "next press\n");
}

// What a press acts on is what the path names at that press, however it
// came to name it: the very next press runs the new command, whether or
// not the watch saw the change.
struct renaming_case {
  const char* name;
  // Makes the way to the file, given the test directory; returns the path
  // to give kelvo.
  std::function<fs::path(const fs::path&)> before;
  // Has the path name a file whose command logs "after".
  std::function<void(const fs::path&)> change;
};

void PrintTo(const renaming_case& c, std::ostream* out) { *out << c.name; }

class path_names_another : public followed_file,
                           public ::testing::WithParamInterface<renaming_case> {
};

TEST_P(path_names_another, file_and_the_next_press_runs_its_command) {
  buttons = GetParam().before(dir);
  const pid_t pid = start_with_file();
  EXPECT_EQ(pressed(play), "before");
  GetParam().change(dir);
  EXPECT_EQ(pressed(play), "after");
  ends_well(pid);
  EXPECT_EQ(warnings(), "");
}

void write_text(const fs::path& path, const std::string& what) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << "play echo " << what << " >> log\n";
}

INSTANTIATE_TEST_SUITE_P(
    ways, path_names_another,
    ::testing::Values(
        renaming_case{"an_ancestor_moved_away_and_replaced_by_a_link",
                      [](const fs::path& d) {
                        write_text(d / "home/.config/kelvo/buttons", "before");
                        write_text(d / "dotfiles/config/kelvo/buttons",
                                   "after");
                        return d / "home/.config/kelvo/buttons";
                      },
                      [](const fs::path& d) {
                        fs::rename(d / "home/.config", d / "home/.config.old");
                        fs::create_directory_symlink("../dotfiles/config",
                                                     d / "home/.config");
                      }},
        renaming_case{"replaced_by_a_link_to_a_file_written_beside_it",
                      [](const fs::path& d) {
                        write_text(d / "buttons", "before");
                        return d / "buttons";
                      },
                      [](const fs::path& d) {
                        // As ln -sf does: the file goes, the link is made.
                        write_text(d / "buttons.mine", "after");
                        fs::remove(d / "buttons");
                        fs::create_symlink("buttons.mine", d / "buttons");
                      }},
        renaming_case{"written_in_place_through_a_hard_link",
                      [](const fs::path& d) {
                        write_text(d / "buttons", "before");
                        fs::create_directory(d / "elsewhere");
                        fs::create_hard_link(d / "buttons",
                                             d / "elsewhere/alias");
                        return d / "buttons";
                      },
                      [](const fs::path& d) {
                        write_text(d / "elsewhere/alias", "after");
                      }}),
    [](const ::testing::TestParamInfo<renaming_case>& case_info) {
      return std::string(case_info.param.name);
    });

// A file bind-mounted over the path, in a mount namespace of the test's
// own: written through the mount's source, and then unmounted.
TEST_F(followed_file, bind_mounted_over_the_path_and_its_end) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  write_text(buttons, "plain");
  write_text(dir / "mounted", "mounted");
  const pid_t pid =
      start({"-d", "-f", device, "-c", buttons},
            {"unshare", "--mount", "--propagation", "private", "sh", "-c",
             "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh",
             (dir / "mounted").string(), buttons.string()});
  EXPECT_EQ(pressed(play), "mounted");
  write_text(dir / "mounted", "mounted-edited");
  EXPECT_EQ(pressed(play), "mounted-edited");
  const std::string umount =
      "nsenter -t " + std::to_string(pid) + " -m umount " + buttons.string();
  ASSERT_EQ(std::system(umount.c_str()), 0);
  EXPECT_EQ(pressed(play), "plain");
  ends_well(pid);
  EXPECT_EQ(warnings(), "");
}

TEST_F(followed_file, behind_a_symbolic_link_as_dotfile_managers_keep_it) {
  const fs::path dotfiles = dir / "dotfiles";
  fs::create_directories(dotfiles / "a");
  fs::create_directories(dotfiles / "b");
  write_in_place(logs("first"), dotfiles / "a" / "buttons");
  write_in_place(logs("other"), dotfiles / "b" / "buttons");
  fs::create_symlink("dotfiles/a/buttons", buttons);
  const pid_t pid = start_with_file();
  EXPECT_EQ(pressed(play), "first");
  // The target saved in place, then by a rename beside it.
  write_in_place(logs("in-place"), dotfiles / "a" / "buttons");
  EXPECT_TRUE(runs("in-place"));
  write_in_place(logs("renamed"), dotfiles / "a" / "buttons.new");
  fs::rename(dotfiles / "a" / "buttons.new", dotfiles / "a" / "buttons");
  EXPECT_TRUE(runs("renamed"));
  // The link pointed elsewhere, and that target edited in turn.
  fs::create_symlink(dotfiles / "b" / "buttons", dir / "buttons.link");
  fs::rename(dir / "buttons.link", buttons);
  EXPECT_TRUE(runs("other"));
  write_in_place(logs("other-edited"), dotfiles / "b" / "buttons");
  EXPECT_TRUE(runs("other-edited"));
  ends_well(pid);
  EXPECT_EQ(warnings(), "");
}

TEST_F(followed_file, in_a_linked_directory_as_stow_folds_a_package) {
  const fs::path dotfiles = dir / "dotfiles";
  fs::create_directories(dotfiles / "a");
  fs::create_directories(dotfiles / "b");
  write_in_place(logs("a"), dotfiles / "a" / "buttons");
  write_in_place(logs("b"), dotfiles / "b" / "buttons");
  fs::create_directory_symlink("dotfiles/a", dir / "kelvo");
  buttons = dir / "kelvo" / "buttons";
  const pid_t pid = start_with_file();
  EXPECT_EQ(pressed(play), "a");
  write_in_place(logs("a-edited"), dotfiles / "a" / "buttons");
  EXPECT_TRUE(runs("a-edited"));
  fs::create_directory_symlink("dotfiles/b", dir / "kelvo.new");
  fs::rename(dir / "kelvo.new", dir / "kelvo");
  EXPECT_TRUE(runs("b"));
  ends_well(pid);
  EXPECT_EQ(warnings(), "");
}

TEST_F(followed_file, in_a_directory_removed_and_made_anew) {
  const fs::path conf = dir / "conf";
  fs::create_directory(conf);
  buttons = conf / "buttons";
  write(logs("first"));
  const pid_t pid = start_with_file();
  EXPECT_EQ(pressed(play), "first");
  fs::remove_all(conf);
  fs::create_directory(conf);
  write(logs("anew"));
  EXPECT_TRUE(runs("anew"));
  // Moved away, and another put in its place by a rename.
  fs::rename(conf, dir / "conf.old");
  fs::create_directory(dir / "conf.new");
  write_in_place(logs("moved-in"), dir / "conf.new" / "buttons");
  fs::rename(dir / "conf.new", conf);
  EXPECT_TRUE(runs("moved-in"));
  write(logs("edited"));
  EXPECT_TRUE(runs("edited"));
  ends_well(pid);
  EXPECT_EQ(warnings(), "");
}

TEST_F(followed_file, a_change_lost_to_a_full_queue_is_taken_up) {
  write(logs("first"));
  const pid_t pid = start_with_file();
  EXPECT_EQ(pressed(play), "first");
  // Stopped, kelvo reads nothing while more changes come than the kernel
  // queues for it (16384 by default); among them, the new file.
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  const fs::path noise = dir / "noise";
  for (int i = 0; i < 9000; ++i) {
    std::ofstream{noise};
    fs::remove(noise);
  }
  replace(logs("after-the-flood"));
  for (int i = 0; i < 100; ++i) {
    std::ofstream{noise};
    fs::remove(noise);
  }
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_TRUE(runs("after-the-flood"));
  ends_well(pid);
  EXPECT_EQ(warnings(), "");
}

TEST_F(followed_file,
       saves_as_editors_make_them_say_nothing_but_that_they_came) {
  write(logs("0"));
  const pid_t pid = start_with_file();
  EXPECT_EQ(pressed(play), "0");
  for (int save = 1; save <= 20; ++save) {
    // As vim and Emacs save: the old file renamed to a backup, a new one
    // written in its place.
    fs::rename(buttons, dir / "buttons~");
    write(logs(std::to_string(save)));
    EXPECT_TRUE(runs(std::to_string(save))) << save;
  }
  ends_well(pid);
  EXPECT_EQ(warnings(), "");
}

TEST_F(followed_file, presses_during_saves_in_place_each_run_a_whole_file) {
  write(logs("a"));
  const pid_t pid = start_with_file();
  EXPECT_EQ(pressed(play), "a");
  // A writer saves in place, as cp and > do (truncate, then write), over
  // and over while the presses come.
  std::atomic<bool> saving = true;
  std::thread saver([&] {
    for (int i = 0; saving; ++i) write(logs(i % 2 == 0 ? "b" : "c"));
  });
  for (int press_number = 0; press_number < 20; ++press_number) {
    const std::string ran = pressed(play);
    EXPECT_TRUE(ran == "a" || ran == "b" || ran == "c") << ran;
  }
  saving = false;
  saver.join();
  ends_well(pid);
  EXPECT_EQ(warnings(), "");
}

// -s: a user's kelvo beside the system's, which has the receiver while its
// file gives a command; -w: a file refused at the start is waited for.
class beside_the_system : public followed_file {
 protected:
  void SetUp() override {
    followed_file::SetUp();
    system_file = dir / "system-buttons";
  }
  // True when a press runs nothing for a while.
  bool stands_aside() {
    const std::size_t before = read_lines(dir / "log").size();
    send(press(play));
    EXPECT_TRUE(drained());
    std::this_thread::sleep_for(300ms);
    return read_lines(dir / "log").size() == before;
  }
  fs::path system_file;
};

TEST_F(beside_the_system,
       a_users_kelvo_stands_aside_while_the_systems_file_gives_commands) {
  write(logs("user"));
  write_in_place("# no command\n", system_file);
  const pid_t pid = start_with_file({"-s", system_file});
  EXPECT_EQ(pressed(play), "user");
  // The system's file gains a command, held or not: the user's kelvo runs
  // nothing, from the next press on.
  write_in_place("play.held mpc stop\n", system_file);
  EXPECT_TRUE(eventually([&] { return stands_aside(); }, 5s));
  EXPECT_TRUE(stands_aside());
  // A change that cannot be used: the system's kelvo goes on with the
  // commands it gave, and so the user's stands aside still.
  write_in_place("plya x\n", system_file);
  EXPECT_TRUE(eventually(
      [&] { return warnings().find("cannot be used") != std::string::npos; },
      5s));
  EXPECT_TRUE(stands_aside());
  // It loses them: the user's kelvo serves again.
  write_in_place("# none again\n", system_file);
  EXPECT_TRUE(runs("user"));
  // A system file that cannot be used and gave no command, or that is gone.
  write_in_place("plya x\n", system_file);
  EXPECT_TRUE(eventually(
      [&] {
        return warnings().find("it gives no command, and") != std::string::npos;
      },
      5s));
  EXPECT_TRUE(runs("user"));
  fs::remove(system_file);
  const auto said_serving = [&] {
    const std::string text = warnings();
    const std::string words = "gives no command: this kelvo serves\n";
    std::size_t count = 0;
    for (std::size_t at = text.find(words); at != std::string::npos;
         at = text.find(words, at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_TRUE(eventually([&] { return said_serving() == 2; }, 5s));
  EXPECT_TRUE(runs("user"));
  ends_well(pid);
  const std::string system_path = system_file.string();
  const std::string no_name =
      ":1: 'plya' is not menu, play, forward, backward, volume-up, "
      "volume-down, centre, nec-CODE (each also as NAME.held or NAME.repeat), "
      "key or "
      "hold-time";
  EXPECT_EQ(warnings(),
            "kelvo: " + system_path +
                " gives commands: this kelvo stands aside\n"
                "kelvo: " +
                system_path + " cannot be used (" + system_path + no_name +
                "): its kelvo goes on with the commands it gave before, and "
                "this kelvo stands aside\n"
                "kelvo: " +
                system_path +
                " gives no command: this kelvo serves\n"
                "kelvo: " +
                system_path + " cannot be used (" + system_path + no_name +
                "): it gives no command, and this kelvo serves\n"
                "kelvo: " +
                system_path + " gives no command: this kelvo serves\n");
}

// Named after the fault: the system's file that its group may write was
// refused by the system's kelvo, which ran nothing, while the user's
// stood aside for it.
TEST_F(beside_the_system, its_mode_is_read_as_the_systems_kelvo_reads_it) {
  write(logs("user"));
  write_in_place("# none yet\n", system_file);
  fs::permissions(system_file, fs::perms::group_write, fs::perm_options::add);
  const pid_t pid = start_with_file({"-s", system_file});
  EXPECT_EQ(pressed(play), "user");
  // It gains commands: both kelvos refuse it, and this one serves still.
  // The press looks at the file as it comes.
  write_in_place("play echo system >> log\n", system_file);
  EXPECT_EQ(pressed(play, 150, 2s), "user");
  EXPECT_EQ(pressed(play, 150, 2s), "user");
  ends_well(pid);
}

TEST_F(beside_the_system, a_file_refused_at_the_start_is_waited_for_with_w) {
  write("plya x\n");
  const pid_t pid = start_with_file({"-w"});
  EXPECT_TRUE(eventually([&] { return !stderr_text().empty(); }));
  EXPECT_TRUE(process_exists(pid));
  EXPECT_TRUE(stands_aside());
  write(logs("mended"));
  EXPECT_TRUE(runs("mended"));
  ends_well(pid);
  EXPECT_EQ(warnings(),
            "kelvo: " + buttons.string() +
                ":1: 'plya' is not menu, play, forward, backward, volume-up, "
                "volume-down, centre, nec-CODE (each also as NAME.held or "
                "NAME.repeat), key or "
                "hold-time; kelvo waits until it can be used\n");
}

// Named after the fault: with a file that cannot be used, or that is
// gone, -v -v said a button "has no command", and the README sent the user
// to give it a line.
TEST_F(beside_the_system, v_twice_says_why_a_file_gives_no_command) {
  write("plya x\n");
  const pid_t pid = start_with_file({"-w", "-v", "-v"});
  const std::string path = buttons.string();
  const auto explained = [&](const std::string& why) {
    return eventually([&] {
      send(press(play));
      EXPECT_TRUE(drained());
      return stderr_text().find("  play, key 150: it has no command: " + why +
                                "\n") != std::string::npos;
    });
  };
  EXPECT_TRUE(
      explained(path + ":1: 'plya' is not menu, play, forward, backward, "
                       "volume-up, volume-down, centre, nec-CODE (each also as "
                       "NAME.held or NAME.repeat), key or hold-time; kelvo "
                       "waits until it can be used"))
      << stderr_text();
  fs::remove(buttons);
  EXPECT_TRUE(explained(path +
                        ": No such file or directory: it gives no command "
                        "until it is back"))
      << stderr_text();
  ends_well(pid);
}

// Buttons with a held command: a short press runs the button's own command
// when it is let go, a hold its held command once, at the hold time. Each
// command writes what it is and when it started, in seconds.
class held_buttons : public buttons_file {
 protected:
  using clock = std::chrono::steady_clock;

  // The shell's own read takes the time, so that no program has to start
  // before it does.
  static std::string logs(const std::string& what) {
    return "read -r up rest < /proc/uptime; echo " + what + " $up >> log";
  }
  static double uptime() {
    std::ifstream in("/proc/uptime");
    double seconds = 0;
    in >> seconds;
    return seconds;
  }
  // The log's lines: the command's name and how long after `since` (an
  // uptime) it started, in seconds.
  std::vector<std::pair<std::string, double>> log_since(double since) const {
    std::vector<std::pair<std::string, double>> entries;
    for (const std::string& line : read_lines(dir / "log")) {
      const std::size_t blank = line.find(' ');
      entries.emplace_back(line.substr(0, blank),
                           std::stod(line.substr(blank + 1)) - since);
    }
    return entries;
  }
  // The one command that ran since `since`, and when; ("", -1) when not
  // exactly one did.
  std::pair<std::string, double> only_run(double since) const {
    const auto log = log_since(since);
    EXPECT_EQ(log.size(), 1u);
    return log.size() == 1 ? log[0] : std::pair<std::string, double>{"", -1};
  }
  // Holds `code` for `duration`: its fresh report, then `repeat` every
  // 110 ms, as the remote repeats. The remote keeps its time whatever the
  // machine does; so that a busy machine (the rest of the suite beside
  // this test) does not make this thread late by the 150 ms that end a
  // press, it runs at a real-time priority while it plays the remote,
  // where it may.
  void hold(std::uint8_t code, std::chrono::milliseconds duration,
            std::uint8_t key = 150, report_bytes repeat = {0x26, 0, 0, 0, 0}) {
    int policy = 0;
    sched_param before{};
    pthread_getschedparam(pthread_self(), &policy, &before);
    sched_param timely{};
    timely.sched_priority = 10;
    const bool raised =
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &timely) == 0;
    const clock::time_point start = clock::now();
    send(press(code, key));
    for (clock::time_point next = start + 110ms; next < start + duration;
         next += 110ms) {
      std::this_thread::sleep_until(next);
      send(repeat);
    }
    if (raised) pthread_setschedparam(pthread_self(), policy, &before);
  }
};

TEST_F(held_buttons, a_tap_runs_its_own_command_alone_soon_after_its_report) {
  write("play " + logs("tap") + "\nplay.held " + logs("held") + "\n");
  const pid_t pid = start_with_file();
  const double sent = uptime();
  send(press(play));
  ASSERT_TRUE(eventually([&] { return !read_lines(dir / "log").empty(); }));
  std::this_thread::sleep_for(300ms);
  const auto [what, at] = only_run(sent);
  EXPECT_EQ(what, "tap");
  // It waits for the release, which no report of the press for 150 ms is,
  // and comes well within half a second of the last report.
  EXPECT_GE(at, 0.14);
  EXPECT_LT(at, 0.5);
  ends_well(pid);
}

TEST_F(held_buttons, a_hold_runs_the_held_command_alone_at_the_hold_time) {
  write("play " + logs("tap") + "\nplay.held " + logs("held") + "\n");
  const pid_t pid = start_with_file();
  const double pressed_at = uptime();
  hold(play, 2500ms);
  const double let_go = uptime() - pressed_at;
  std::this_thread::sleep_for(500ms);
  const auto [what, at] = only_run(pressed_at);
  EXPECT_EQ(what, "held");
  EXPECT_GE(at, 0.95);
  EXPECT_LT(at, 1.5);
  EXPECT_LT(at, let_go);
  ends_well(pid);
}

TEST_F(held_buttons, the_hold_time_comes_from_the_file) {
  write("menu.held " + logs("held") + "\nhold-time 300\n");
  const pid_t pid = start_with_file();
  const double pressed_at = uptime();
  hold(menu, 800ms);
  send(press(menu));  // a tap of a button with a held command alone
  std::this_thread::sleep_for(500ms);
  const auto [what, at] = only_run(pressed_at);
  EXPECT_EQ(what, "held");
  EXPECT_GE(at, 0.28);
  EXPECT_LT(at, 0.75);
  ends_well(pid);
}

// Named after the fault: the hold was timed by when kelvo read the
// repeats, so that a tap read late ran the held command.
TEST_F(held_buttons, a_tap_read_late_by_a_stopped_kelvo_is_a_tap) {
  write("play " + logs("tap") + "\nplay.held " + logs("held") +
        "\nhold-time 300\n");
  const pid_t pid = start_with_file();
  const double sent = uptime();
  send(press(play));
  ASSERT_TRUE(drained());
  // Stopped after the press, for its one repeat and 0.4 s more.
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  std::this_thread::sleep_for(110ms);
  send({0x26, 0, 0, 0, 0});
  std::this_thread::sleep_for(400ms);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_TRUE(eventually([&] { return !read_lines(dir / "log").empty(); }));
  std::this_thread::sleep_for(500ms);
  const auto [what, at] = only_run(sent);
  EXPECT_EQ(what, "tap");
  ends_well(pid);
}

TEST_F(held_buttons, other_buttons_fire_at_once_and_on_every_fifth_repeat) {
  write("play.held true\nvolume-up " + logs("up") + "\n");
  const pid_t pid = start_with_file();
  const double pressed_at = uptime();
  hold(0x0A, 1150ms);
  ASSERT_TRUE(eventually([&] { return read_lines(dir / "log").size() == 3; }));
  std::this_thread::sleep_for(200ms);
  const auto log = log_since(pressed_at);
  ASSERT_EQ(log.size(), 3u);
  // At the press, and at the fifth and tenth repeats (sent 0.55 s and
  // 1.1 s after it; a command starts a little after its report).
  EXPECT_LT(log[0].second, 0.5);
  EXPECT_GE(log[1].second, 0.5);
  EXPECT_LT(log[1].second, 1.05);
  EXPECT_GE(log[2].second, 1.05);
  ends_well(pid);
}

TEST_F(held_buttons, keyless_repeats_belong_to_the_last_fresh_press) {
  write("key 150\nplay.held " + logs("held") + "\nvolume-up " + logs("up") +
        "\n");
  const pid_t pid = start_with_file();
  // The bound remote's held volume up repeats; another remote's does not.
  hold(0x0A, 1150ms, 150);
  hold(0x0A, 1150ms, 7);
  // The bound remote's held play counts its keyless repeats; after another
  // remote's press they are that remote's, and the bound press is let go.
  hold(play, 1300ms, 150);
  send(press(play, 150));
  hold(play, 1300ms, 7);
  // Repeats that carry the key are filtered by it.
  hold(play, 1300ms, 150, {0x26, 0x87, 0xEE, 150, play});
  hold(play, 1300ms, 150, {0x26, 0x87, 0xEE, 7, play});
  std::this_thread::sleep_for(500ms);
  std::vector<std::string> ran;
  for (const auto& [what, at] : log_since(0)) ran.push_back(what);
  EXPECT_EQ(ran, (std::vector<std::string>{"up", "up", "up", "held", "held"}));
  ends_well(pid);
}

// The receiver's lock is the gate of every command: while another holds it
// (here the test itself, on the FIFO), no report of any kind runs one, and
// the first fresh press once it is let go runs its command. Each row has
// kelvo's file, whose menu is pressed once the lock is let go, and what
// the remote does meanwhile.
const std::string menu_line = "menu echo menu >> log\n";

struct locked_row {
  const char* name;
  std::string file;
  std::function<void(class locked_receiver&)> remote;
};

void PrintTo(const locked_row& row, std::ostream* out) { *out << row.name; }

class locked_receiver : public held_buttons,
                        public ::testing::WithParamInterface<locked_row> {
 public:
  using held_buttons::hold;
  using held_buttons::send;
  using held_buttons::write;
};

TEST_P(locked_receiver, runs_nothing_until_the_lock_is_let_go) {
  ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);
  write(GetParam().file);
  const pid_t pid = start_with_file({"-v", "-v"});
  // A report of no button, read once kelvo runs.
  send(press(0x20));
  ASSERT_TRUE(drained());
  GetParam().remote(*this);
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(drained());
  EXPECT_EQ(read_lines(dir / "log"), std::vector<std::string>{})
      << stderr_text();
  EXPECT_NE(stderr_text().find("another kelvo of this receiver acts on"),
            std::string::npos)
      << stderr_text();

  ASSERT_EQ(flock(writer, LOCK_UN), 0);
  EXPECT_EQ(pressed(menu), "menu") << stderr_text();
  ends_well(pid);
}

INSTANTIATE_TEST_SUITE_P(
    every_kind_of_report, locked_receiver,
    ::testing::Values(
        locked_row{"a_fresh_press", "play echo play >> log\n" + menu_line,
                   [](locked_receiver& remote) { remote.send(press(play)); }},
        locked_row{"keyless_repeats_after_a_press",
                   "volume-up echo up >> log\n" + menu_line,
                   [](locked_receiver& remote) { remote.hold(0x0A, 1200ms); }},
        locked_row{"keyed_repeats_before_any_press",
                   "volume-up echo up >> log\n" + menu_line,
                   [](locked_receiver& remote) {
                     for (int i = 0; i < 3; ++i) {
                       remote.send({0x26, 0x87, 0xEE, 150, 0x0A});
                     }
                   }},
        locked_row{"a_held_commands_hold",
                   "play.held echo held >> log\n" + menu_line,
                   [](locked_receiver& remote) { remote.hold(play, 1400ms); }},
        locked_row{
            "a_taps_release",
            "play echo tap >> log\nplay.held echo held >> log\n" + menu_line,
            [](locked_receiver& remote) { remote.send(press(play)); }},
        locked_row{"a_kelvo_that_comes_to_serve_through_its_watch",
                   "# no command yet\n",
                   [](locked_receiver& remote) {
                     // kelvo serves from the save on, locked out still.
                     remote.write("play echo play >> log\n" + menu_line);
                     std::this_thread::sleep_for(300ms);
                     remote.send(press(play));
                   }}),
    [](const ::testing::TestParamInfo<locked_row>& row) {
      return std::string(row.param.name);
    });

// The handover of the receiver's lock from another kelvo to this one. The
// test plays the other kelvo: it holds the FIFO's lock from before kelvo's
// start, and lets it go at a chosen moment. Wherever that kelvo may have
// acted on the press under way, this one runs nothing of it and says why;
// and the next press acts. Each row has kelvo's file, the system's file
// beside it (-s) where there is one, and what the remote and the other
// kelvo do.
struct handover_row {
  const char* name;
  std::string file;
  std::string system;  // with -s, where not empty
  std::function<void(class handover&)> play;
  std::vector<std::string> said;  // lines that -v -v says
  std::string unsaid = "(none)";  // and one that it does not
};

void PrintTo(const handover_row& row, std::ostream* out) { *out << row.name; }

class handover : public held_buttons,
                 public ::testing::WithParamInterface<handover_row> {
 public:
  using held_buttons::send;
  using held_buttons::write_in_place;
  // The other kelvo lets the lock go: it lets it go at a report, or ends.
  void let_go() { ASSERT_EQ(flock(writer, LOCK_UN), 0); }
  // Presses `code` and holds it, each repeat carrying the code as the
  // aluminium remote's do, with `meanwhile` done after repeat `at`.
  void hold_keyed(std::uint8_t code, int repeats, int at,
                  const std::function<void()>& meanwhile) {
    const clock::time_point start = clock::now();
    send(press(code));
    for (int i = 1; i <= repeats; ++i) {
      std::this_thread::sleep_until(start + i * 110ms);
      send({0x26, 0x87, 0xEE, 150, code});
      if (i == at) meanwhile();
    }
  }
  // Stops kelvo, and waits until it is stopped, so that what comes next
  // waits for it.
  void stop_kelvo() {
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(eventually(
        [&] { return proc_status_field(pid, "State").rfind("T", 0) == 0; }));
  }

  pid_t pid = -1;
  fs::path system_file;
};

TEST_P(handover, the_press_under_way_stays_the_other_kelvos) {
  ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);
  const handover_row& row = GetParam();
  write(row.file);
  std::vector<std::string> more{"-v", "-v"};
  system_file = dir / "system-buttons";
  if (!row.system.empty()) {
    write_in_place(row.system, system_file);
    more.insert(more.end(), {"-s", system_file.string()});
  }
  pid = start_with_file(more);
  // A report of no button, read once kelvo runs.
  send(press(0x20));
  ASSERT_TRUE(drained());
  row.play(*this);
  let_go();
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(drained());
  EXPECT_EQ(read_lines(dir / "log"), std::vector<std::string>{})
      << stderr_text();
  for (const std::string& line : row.said) {
    EXPECT_NE(stderr_text().find(line), std::string::npos) << stderr_text();
  }
  EXPECT_EQ(stderr_text().find(row.unsaid), std::string::npos)
      << stderr_text();
  EXPECT_EQ(pressed(menu), "menu") << stderr_text();
  ends_well(pid);
}

const std::string another_acts =
    "  nothing: another kelvo of this receiver acts on its presses\n";
const std::string comes_to_serve =
    "  nothing: this kelvo comes to serve at this press, which another kelvo "
    "may have acted on: the next press acts\n";
const std::string not_its_press =
    "  nothing: a repeat of a press that is not this kelvo's";

INSTANTIATE_TEST_SUITE_P(
    moments, handover,
    ::testing::Values(
        // The other kelvo acted on the press and ended while this one
        // could have waited for the lock.
        handover_row{"let_go_30_ms_after_a_press",
                     "play echo play >> log\n" + menu_line, "",
                     [](handover& h) {
                       h.send(press(play));
                       std::this_thread::sleep_for(30ms);
                       h.let_go();
                     },
                     {another_acts}},
        handover_row{
            "let_go_30_ms_after_a_tap_of_a_held_button",
            "play echo tap >> log\nplay.held echo held >> log\n" + menu_line,
            "",
            [](handover& h) {
              h.send(press(play));
              std::this_thread::sleep_for(30ms);
              h.let_go();
            },
            {another_acts}},
        // It let go at the second press, after it acted on the first,
        // which this kelvo reads late.
        handover_row{"let_go_with_a_second_report_waiting",
                     "play echo play >> log\nvolume-up echo up >> log\n" +
                         menu_line,
                     "",
                     [](handover& h) {
                       h.stop_kelvo();
                       h.send(press(play));
                       h.send(press(0x0A));
                       h.let_go();
                       ASSERT_EQ(kill(h.pid, SIGCONT), 0);
                     },
                     {comes_to_serve}},
        // Its repeats are that kelvo's press: this one has no lock to
        // take up before the next press.
        handover_row{
            "let_go_with_a_repeat_of_a_tap_waiting",
            "play echo tap >> log\nplay.held echo held >> log\n" + menu_line,
            "",
            [](handover& h) {
              h.stop_kelvo();
              h.send(press(play));
              h.send({0x26, 0, 0, 0, 0});
              h.let_go();
              ASSERT_EQ(kill(h.pid, SIGCONT), 0);
            },
            {comes_to_serve}},
        handover_row{"let_go_mid_keyed_hold",
                     "volume-up echo up >> log\n" + menu_line, "",
                     [](handover& h) {
                       h.hold_keyed(0x0A, 8, 3, [&h] { h.let_go(); });
                     },
                     {another_acts, not_its_press},
                     {comes_to_serve}},
        // The fresh report of the press was lost: its repeats, which carry
        // its code, are the first that ask for the lock.
        handover_row{"free_at_a_repeat_that_carries_a_code",
                     "volume-up echo up >> log\n" + menu_line, "",
                     [](handover& h) {
                       h.let_go();
                       for (int i = 0; i < 3; ++i) {
                         h.send({0x26, 0x87, 0xEE, 150, 0x0A});
                         std::this_thread::sleep_for(110ms);
                       }
                     },
                     {comes_to_serve, not_its_press}},
        // The system's kelvo ends and its file loses its commands mid
        // hold: this kelvo comes to serve between two repeats.
        handover_row{"let_go_just_before_this_kelvo_comes_to_serve",
                     "volume-up echo up >> log\n" + menu_line,
                     "volume-up echo system >> log\n",
                     [](handover& h) {
                       h.hold_keyed(0x0A, 12, 3, [&h] {
                         h.let_go();
                         h.write_in_place("# none\n", h.system_file);
                       });
                     },
                     {not_its_press}},
        // A tap that this kelvo took up is pending when the system's file
        // gains commands: it is dropped, and said to be.
        handover_row{"a_pending_tap_when_the_systems_file_gains_commands",
                     "play echo tap >> log\nplay.held echo held >> log\n"
                     "hold-time 10000\n" +
                         menu_line,
                     "# none yet\n",
                     [](handover& h) {
                       h.let_go();
                       h.hold_keyed(play, 6, 2, [&h] {
                         h.write_in_place("play echo system >> log\n",
                                          h.system_file);
                       });
                       std::this_thread::sleep_for(400ms);
                       h.write_in_place("# none again\n", h.system_file);
                     },
                     {"  play, key 150: dropped before its release: this "
                      "kelvo stands aside for "}}),
    [](const ::testing::TestParamInfo<handover_row>& row) {
      return std::string(row.param.name);
    });

// A lock that the other kelvo let go before a fresh press is this kelvo's
// at that press: an Apple remote's, with or without a held command, and
// another kind of remote's.
TEST_F(handover, a_free_lock_at_a_fresh_press_acts) {
  write("play echo tap >> log\nplay.held echo held >> log\n"
        "nec-f9 echo nec >> log\n");
  for (const auto& [first, ran] :
       {std::pair<report_bytes, std::string>{press(play), "tap"},
        std::pair<report_bytes, std::string>{{0x26, 0x7F, 0x80, 0xF9, 0x06},
                                             "nec"}}) {
    ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);
    fs::remove(dir / "log");
    pid = start_with_file();
    send(press(0x20));
    ASSERT_TRUE(drained());
    let_go();
    send(first);
    EXPECT_TRUE(eventually([&] { return fs::exists(dir / "log"); }, 3s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(read_lines(dir / "log"), std::vector<std::string>{ran});
    ASSERT_EQ(kill(pid, SIGINT), 0);
    ASSERT_TRUE(wait_end(pid));
  }
}

// A command that outlives a killed kelvo has no copy of the receiver, and
// so none of its lock: the other kelvo's next press acts.
TEST_F(held_buttons, a_killed_kelvos_running_command_does_not_keep_the_lock) {
  write("play echo started >> log; sleep 5\n");
  const pid_t pid = start_with_file();
  EXPECT_EQ(pressed(play), "started");
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(wait_end(pid));
  EXPECT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);
}

}  // namespace
}  // namespace kelvo::testing
