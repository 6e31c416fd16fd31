// The daemon in the foreground, driven through a FIFO as a user would.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "harness.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t held = 0x26;

report_bytes press(std::uint8_t code, std::uint8_t key = 0) {
  return {0x00, 0x00, 0x00, key, code};
}
report_bytes repeat(std::uint8_t code = 0x00, std::uint8_t key = 0) {
  return {held, 0x00, 0x00, key, code};
}

// A command that appends `word` to the file "log".
std::string log_word(const std::string& word) {
  return "echo " + word + " >> log";
}

using foreground = daemon_test;

struct usage_case {
  const char* name;
  std::vector<std::string> args;
  const char* diagnostic;  // the option letter getopt's diagnostic names
};

void PrintTo(const usage_case& c, std::ostream* out) { *out << c.name; }

class usage_error : public daemon_test,
                    public ::testing::WithParamInterface<usage_case> {};

TEST_P(usage_error, prints_the_usage_text_and_ends_with_status_1) {
  const ending end = run(GetParam().args);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  const std::string err = stderr_text();
  ASSERT_GE(err.size(), usage_text.size());
  EXPECT_EQ(err.substr(err.size() - usage_text.size()), usage_text);
  const std::string before = err.substr(0, err.size() - usage_text.size());
  if (GetParam().diagnostic == nullptr) {
    EXPECT_EQ(before, "");
  } else {
    // getopt's own one-line diagnostic, in its own words, naming the letter
    // and, although the harness starts kelvo by its full path, the program
    // by its short name.
    EXPECT_EQ(before.rfind("kelvo: ", 0), 0u) << before;
    EXPECT_NE(before.find(GetParam().diagnostic, 7), std::string::npos)
        << before;
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 1) << before;
  }
}

INSTANTIATE_TEST_SUITE_P(
    command_lines, usage_error,
    ::testing::Values(
        usage_case{"no_arguments", {}, nullptr},
        usage_case{"no_device", {"-v", "-d"}, nullptr},
        usage_case{"operand_hides_the_options",
                   {"x", "-f", "receiver", "-d"},
                   nullptr},
        usage_case{"question_mark", {"-?"}, nullptr},
        usage_case{"unknown_option", {"-d", "-x", "-f", "receiver"}, "x"},
        usage_case{"missing_argument", {"-d", "-f"}, "f"}),
    [](const ::testing::TestParamInfo<usage_case>& case_info) {
      return std::string(case_info.param.name);
    });

// A device that cannot be opened, or that is a directory (which opens,
// and whose reads fail), ends the start before any pidfile is made.
TEST_F(foreground, unopenable_device_is_reported_before_any_pidfile) {
  const std::string missing = (dir / "no" / "such").string();
  fs::create_directory(dir / "a-directory");
  for (const auto& [device_path, why] :
       {std::pair<std::string, std::string>{missing,
                                            "No such file or directory"},
        std::pair<std::string, std::string>{(dir / "a-directory").string(),
                                            "Is a directory"}}) {
    for (const bool stays : {false, true}) {
      std::vector<std::string> args{"-f", device_path, "-p",
                                    (dir / "k.pid").string()};
      if (stays) args.insert(args.begin(), "-d");
      fs::remove(dir / "stderr");
      const ending end = run(args);
      EXPECT_TRUE(end.exited);
      EXPECT_EQ(end.status, 1);
      EXPECT_EQ(stderr_text(),
                "kelvo: open " + device_path + ": " + why + "\n");
      EXPECT_FALSE(fs::exists(dir / "k.pid"));
    }
  }
}

TEST_F(foreground, traces_reports_and_runs_each_press) {
  const pid_t pid =
      start({"-d", "-v", "-f", device, "-P", log_word("play"), "-M",
             log_word("menu"), "extra", "-U", log_word("ignored")});
  send({0x01, 0x00, 0xAB, 0x0A, 0x04});
  for (int i = 0; i < 5; ++i) send(repeat());
  send(press(0x03));
  send(press(0x0A));  // -U came after an operand and was never read
  send(press(0x0E));
  ASSERT_TRUE(eventually([&] { return read_lines(dir / "log").size() == 3; }));
  hang_up();
  const auto end = wait_end(pid);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->status, 0);
  auto log = read_lines(dir / "log");
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"menu", "play", "play"}));
  // The words after the first that is not an option are said, and the
  // start goes on without them.
  EXPECT_EQ(stderr_text(),
            "kelvo: options stop at 'extra': it and the 2 words after it are "
            "not read; put a command with spaces in quotes\n"
            "1 0 ab a 4\n"
            "26 0 0 0 0\n26 0 0 0 0\n26 0 0 0 0\n26 0 0 0 0\n26 0 0 0 0\n"
            "repeating key: 1 0 ab a 4\n"
            "0 0 0 0 3\n"
            "0 0 0 0 a\n"
            "0 0 0 0 e\n");
}

// Named after the fault: a kelvo that came to act mid keyed hold traced
// "repeating key: 0 0 0 0 0", a report that never came. The press under
// way is not its own: its repeats are traced, and fire nothing.
TEST_F(foreground, a_hold_under_way_at_the_start_fires_nothing) {
  const pid_t pid = start({"-d", "-v", "-f", device, "-U", log_word("up")});
  for (int i = 0; i < 6; ++i) send({held, 0x87, 0xEE, 0x96, 0x0A});
  send(press(0x0A, 0x96));
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "log"); }));
  hang_up();
  ASSERT_TRUE(wait_end(pid));
  EXPECT_EQ(read_lines(dir / "log"), std::vector<std::string>{"up"});
  std::string traced;
  for (int i = 0; i < 6; ++i) traced += "26 87 ee 96 a\n";
  EXPECT_EQ(stderr_text(), traced + "0 0 0 96 a\n");
}

TEST_F(foreground, key_filter_drops_other_remotes) {
  const pid_t pid = start({"-d", "-v", "-k", "263", "-f", device, "-P",
                           log_word("play"), "-M", log_word("menu")});
  send(press(0x04, 8));
  send(press(0x02, 7));
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "log"); }));
  hang_up();
  ASSERT_TRUE(wait_end(pid));
  EXPECT_EQ(read_lines(dir / "log"), std::vector<std::string>{"menu"});
  // What -k's text is taken as is said once, and the start goes on.
  EXPECT_EQ(stderr_text(),
            "kelvo: -k 263 is taken as key 7: a key is a number from 1 to "
            "255, in decimal\n"
            "0 0 0 8 4\n0 0 0 7 2\n");
}

// -v given twice says, after each report's trace line, what kelvo made of
// it; the time alone says when a press was let go.
TEST_F(foreground, v_twice_says_what_each_report_did) {
  const pid_t pid = start(
      {"-d", "-v", "-v", "-k", "150", "-f", device, "-P", log_word("play")});
  send({0x25, 0x87, 0xEE, 0x96, 0x04});
  send({0x25, 0x87, 0xEE, 0x07, 0x02});
  send({0x25, 0x87, 0xEE, 0x96, 0x02});
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "log"); }));
  hang_up();
  ASSERT_TRUE(wait_end(pid));
  EXPECT_EQ(stderr_text(),
            "25 87 ee 96 4\n"
            "  play, key 150: runs " +
                log_word("play") +
                "\n"
                "25 87 ee 7 2\n"
                "  nothing: key 7 is another remote's; this kelvo takes 150\n"
                "25 87 ee 96 2\n"
                "  menu, key 150: it has no command\n");
}

TEST_F(foreground, pairing_mode_prints_the_key_and_ends) {
  // A zero key turns pairing mode on for good; a later key filters, but the
  // pairing report is looked at first.
  const pid_t pid = start({"-k", "abc", "-k", "5", "-f", device, "-p",
                           (dir / "k.pid").string(), "-M", log_word("menu")});
  send(press(0x02, 5));
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "log"); }));
  send({0x00, 0x00, 0xE0, 0xC8, 0x00});
  const auto end = wait_end(pid);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->status, 0);
  EXPECT_EQ(stderr_text(),
            "kelvo: -k abc is taken as 0, pairing mode: a key is a number from "
            "1 to 255, in decimal\n"
            "Your Apple remote pairing key is: 200\n"
            "Next time you run kelvo, pass this number as the -k argument.\n"
            "With a buttons file, give it there as a line: key 200\n");
  // Pairing mode stays in the foreground and never touches a pidfile.
  EXPECT_FALSE(fs::exists(dir / "k.pid"));
}

// A press of another kind of remote in pairing mode is said to have no
// pairing key, with the line that binds its button; it runs what it is
// bound to, as every press does in pairing mode.
TEST_F(foreground, pairing_mode_says_what_another_kind_of_remote_is) {
  const fs::path buttons = dir / "buttons";
  std::ofstream(buttons) << "nec-f9 " << log_word("power") << "\n";
  const pid_t pid = start({"-k", "0", "-c", buttons.string(), "-f", device});
  send({0x26, 0x7F, 0x80, 0xF9, 0x06});
  send({0x26, 0x7F, 0x80, 0xF9, 0x06});
  send({0x26, 0x7F, 0x80, 0xE1, 0x1E});
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "log"); }));
  send({0x25, 0x87, 0xE0, 0xC8, 0x02});
  const auto end = wait_end(pid);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->status, 0);
  EXPECT_EQ(read_lines(dir / "log"), std::vector<std::string>{"power"});
  const std::string words =
      " is another kind of remote's (NEC), not an Apple remote: it has no "
      "pairing key; to give this button a command, give the buttons file a "
      "line \"nec-";
  EXPECT_EQ(stderr_text(), "kelvo: pairing mode: code f9" + words +
                               "f9 COMMAND\"\n"
                               "kelvo: pairing mode: code e1" +
                               words +
                               "e1 COMMAND\"\n"
                               "Your Apple remote pairing key is: 200\n"
                               "Next time you run kelvo, pass this number as "
                               "the -k argument.\n"
                               "With a buttons file, give it there as a line: "
                               "key 200\n");
}

// The aluminium remote with key 150; its centre and play/pause buttons each
// send a first frame, then the play code.
report_bytes aluminium(std::uint8_t code, std::uint8_t kind = 0x25) {
  return {kind, 0x87, 0xEE, 0x96, code};
}
report_bytes remote_message(std::uint8_t code) {
  return {0x25, 0x87, 0xE0, 0x96, code};
}

class remote_frames : public daemon_test {
 protected:
  // Sends `reports` to the started kelvo `pid`, waits for `commands`
  // commands, ends kelvo and returns the commands' words, sorted.
  std::vector<std::string> presses(pid_t pid,
                                   const std::vector<report_bytes>& reports,
                                   std::size_t commands) {
    for (const report_bytes& report : reports) send(report);
    EXPECT_TRUE(drained());
    EXPECT_TRUE(
        eventually([&] { return read_lines(dir / "log").size() >= commands; }));
    hang_up();
    EXPECT_TRUE(wait_end(pid));
    auto log = read_lines(dir / "log");
    std::sort(log.begin(), log.end());
    return log;
  }
};

TEST_F(remote_frames, aluminium_centre_runs_its_own_command_held_or_not) {
  const pid_t pid = start({"-d", "-v", "-f", device, "-P", log_word("play"),
                           "-C", log_word("centre"), "-M", log_word("menu")});
  const std::vector<report_bytes> reports{aluminium(0x5C),
                                          aluminium(0x05),  // centre
                                          repeat(),
                                          repeat(),
                                          repeat(),
                                          repeat(),
                                          repeat(),  // held: centre
                                          aluminium(0x5E),
                                          aluminium(0x04),        // play/pause
                                          aluminium(0x04, held),  // held: play
                                          aluminium(0x5D),
                                          aluminium(0x02),
                                          aluminium(0x04)};  // menu, play
  EXPECT_EQ(presses(pid, reports, 6),
            (std::vector<std::string>{"centre", "centre", "menu", "play",
                                      "play", "play"}));
  EXPECT_EQ(stderr_text(),
            "25 87 ee 96 5c\n25 87 ee 96 5\n"
            "26 0 0 0 0\n26 0 0 0 0\n26 0 0 0 0\n26 0 0 0 0\n26 0 0 0 0\n"
            "repeating key: 25 87 ee 96 5\n"
            "25 87 ee 96 5e\n25 87 ee 96 4\n26 87 ee 96 4\n"
            "25 87 ee 96 5d\n25 87 ee 96 2\n25 87 ee 96 4\n");
}

TEST_F(remote_frames, aluminium_centre_is_play_without_its_command) {
  const pid_t pid = start({"-d", "-f", device, "-P", log_word("play")});
  EXPECT_EQ(
      presses(pid, {aluminium(0x5C), aluminium(0x05), aluminium(0x05, held)},
              2),
      (std::vector<std::string>{"play", "play"}));
}

TEST_F(remote_frames,
       remote_messages_run_nothing_and_a_low_battery_is_said_once) {
  const pid_t pid = start({"-d", "-v", "-f", device, "-M", log_word("menu"),
                           "-P", log_word("play"), "-F", log_word("forward")});
  // Pairing, reset, low battery (older and newer remotes), then a press.
  const std::vector<report_bytes> reports{
      remote_message(0x02), remote_message(0x05), remote_message(0x06),
      remote_message(0x0F), remote_message(0x07), aluminium(0x04)};
  EXPECT_EQ(presses(pid, reports, 1), std::vector<std::string>{"play"});
  EXPECT_EQ(stderr_text(),
            "25 87 e0 96 2\n25 87 e0 96 5\n25 87 e0 96 6\n"
            "kelvo: the battery of the remote with key 150 is low\n"
            "25 87 e0 96 f\n25 87 e0 96 7\n25 87 ee 96 4\n");
}

TEST_F(foreground, exit_signals_end_it_quietly_with_status_0) {
  // Also when kelvo inherited them blocked.
  for (const int signal_number : {SIGHUP, SIGINT, SIGHUP}) {
    start_with_exit_signals_blocked = !start_with_exit_signals_blocked;
    const pid_t pid = start({"-d", "-f", device});
    send(press(0x00));
    ASSERT_TRUE(drained());
    kill(pid, signal_number);
    const auto end = wait_end(pid);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->exited) << "signal " << signal_number;
    EXPECT_EQ(end->status, 0);
  }
  EXPECT_EQ(stderr_text(), "");
}

TEST_F(foreground, failed_read_or_end_of_device_ends_it_with_status_0) {
  // A pseudo-terminal whose other side is closed fails on read, as a
  // receiver that goes away does (EIO).
  pseudo_terminal pty;
  ASSERT_TRUE(pty.ready());
  const std::string& node = pty.node;
  const pid_t reading = start({"-d", "-f", node});
  // Once the child is kelvo, not before: until the exec it has this
  // process's descriptors.
  const auto has_it_open = [&] {
    const fs::path process = "/proc/" + std::to_string(reading);
    std::error_code error;
    if (fs::read_symlink(process / "exe", error) != fs::canonical(binary)) {
      return false;
    }
    for (const auto& fd : fs::directory_iterator(process / "fd", error)) {
      if (fs::read_symlink(fd.path(), error) == node) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(has_it_open));
  pty.hang_up();
  const auto failed = wait_end(reading, 5s);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->exited);
  EXPECT_EQ(failed->status, 0);
  EXPECT_EQ(stderr_text(), "");

  // Regression: the end of the device used to be read as an endless run of
  // empty reports.
  const pid_t pid = start({"-d", "-f", device});
  send(press(0x04));
  ASSERT_TRUE(drained());
  hang_up();
  const auto end = wait_end(pid, 5s);
  ASSERT_TRUE(end) << "the daemon kept reading after the end of the device";
  EXPECT_EQ(end->status, 0);
  EXPECT_EQ(stderr_text(), "");
}

TEST_F(foreground, incomplete_report_is_never_acted_on) {
  const pid_t pid = start({"-d", "-v", "-f", device, "-P", log_word("play"),
                           "-M", log_word("menu")});
  send(press(0x04));
  ASSERT_TRUE(drained());
  // One byte of a fresh report: with the previous report's bytes behind it,
  // it would read as another play press.
  send_bytes(std::string("\x01", 1));
  ASSERT_TRUE(drained());
  // Four bytes of a repeat report: not counted towards the re-fire.
  send_bytes(std::string("\x26\x00\x00\x00", 4));
  ASSERT_TRUE(drained());
  for (int i = 0; i < 4; ++i) send(repeat());
  send(press(0x02));
  ASSERT_TRUE(eventually([&] { return read_lines(dir / "log").size() >= 2; }));
  hang_up();
  ASSERT_TRUE(wait_end(pid));
  auto log = read_lines(dir / "log");
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"menu", "play"}));
  // Each cut read is traced, and said to be no report.
  EXPECT_EQ(stderr_text(),
            "0 0 0 0 4\n"
            "1 (1 of 5 bytes: not a whole report)\n"
            "26 0 0 0 (4 of 5 bytes: not a whole report)\n"
            "26 0 0 0 0\n26 0 0 0 0\n26 0 0 0 0\n26 0 0 0 0\n"
            "0 0 0 0 2\n");
}

// Named after the fault: the frames of a TV's remote in the room, which the
// receiver hands on as 26 7f 80 CODE ~CODE, were taken for the Apple
// remote's repeats, and with the shipped media box's file its power button
// ran forward's "mpc next" and its mute play's "mpc toggle". Stand-ins for
// mpc and amixer write down what they were asked.
TEST_F(foreground, another_kind_of_remote_runs_nothing_of_a_shipped_file) {
  const fs::path bin = dir / "bin";
  fs::create_directory(bin);
  for (const std::string program : {"mpc", "amixer"}) {
    std::ofstream(bin / program)
        << "#!/bin/sh\necho " << program << " \"$*\" >> \""
        << (dir / "log").string() << "\"\n";
    fs::permissions(bin / program, fs::perms::owner_all);
  }
  fs::copy_file(fs::path(KELVO_SOURCE_DIR) / "dist/linux/media-box.buttons",
                dir / "buttons");
  fs::permissions(dir / "buttons",
                  fs::perms::owner_read | fs::perms::owner_write |
                      fs::perms::group_read | fs::perms::others_read);
  const char* path = std::getenv("PATH");
  const pid_t pid = start(
      {"-d", "-v", "-v", "-c", (dir / "buttons").string(), "-f", device},
      {"env", "PATH=" + bin.string() + ":" + (path != nullptr ? path : "")});
  // The power, mute, volume up and OK buttons of a TV's remote, one of
  // them damaged, among the repeats of an Apple remote's volume up.
  send({0x26, 0x7F, 0x80, 0xF9, 0x06});
  send({0x26, 0x7F, 0x80, 0xFB, 0x04});
  send({0x25, 0x87, 0xEE, 0x96, 0x0A});
  for (int i = 0; i < 3; ++i) send({0x26, 0x7F, 0x80, 0xE1, 0x1E});
  send({0x26, 0x7F, 0x80, 0xFE, 0x02});
  send({0x26, 0x87, 0xEE, 0x96, 0x0A});
  send({0x26, 0x87, 0xEE, 0x96, 0x0A});
  ASSERT_TRUE(drained());
  ASSERT_TRUE(eventually([&] { return read_lines(dir / "log").size() >= 2; }));
  hang_up();
  ASSERT_TRUE(wait_end(pid));
  EXPECT_EQ(read_lines(dir / "log"),
            (std::vector<std::string>{"amixer -q set Master 5%+",
                                      "amixer -q set Master 5%+"}));
  const auto unbound = [](const std::string& code) {
    return "  nothing: code " + code +
           " of another kind of remote (NEC), not an Apple remote; a line "
           "\"nec-" +
           code + " COMMAND\" in the buttons file binds it\n";
  };
  EXPECT_EQ(stderr_text(),
            "26 7f 80 f9 6\n" + unbound("f9") + "26 7f 80 fb 4\n" +
                unbound("fb") +
                "25 87 ee 96 a\n  volume-up, key 150: runs amixer -q set "
                "Master 5%+\n" +
                "26 7f 80 e1 1e\n" + unbound("e1") + "26 7f 80 e1 1e\n" +
                unbound("e1") + "26 7f 80 e1 1e\n" + unbound("e1") +
                "26 7f 80 fe 2\n  nothing: a damaged frame of another kind "
                "of remote (NEC): its code fe and check 2 do not add up to "
                "ff\n"
                "26 87 ee 96 a\n  volume-up, key 150: repeat 1 of 2\n"
                "26 87 ee 96 a\nrepeating key: 25 87 ee 96 a\n"
                "  volume-up, key 150: fires again at repeat 2 "
                "of 2: runs amixer -q set Master 5%+\n");
}

TEST_F(foreground, slow_commands_run_side_by_side_without_delaying_presses) {
  // Each play command waits for the test's go-ahead, so two of them can only
  // both have started if they run at the same time.
  const pid_t pid =
      start({"-d", "-f", device, "-P",
             "echo $$ >> started; while [ ! -e go ]; do sleep 0.01; done; "
             "echo done >> finished",
             "-M", "touch menu"});
  send(press(0x04));
  send(press(0x04));
  send(press(0x02));
  EXPECT_TRUE(eventually([&] { return fs::exists(dir / "menu"); }));
  EXPECT_TRUE(
      eventually([&] { return read_lines(dir / "started").size() == 2; }));
  EXPECT_FALSE(fs::exists(dir / "finished"));
  std::ofstream(dir / "go").close();
  EXPECT_TRUE(
      eventually([&] { return read_lines(dir / "finished").size() == 2; }));
  hang_up();
  ASSERT_TRUE(wait_end(pid));
}

// A command the shell cannot read is said with its button after the
// shell's own words; one that ends as such a shell does, and reads, is not.
TEST_F(foreground, a_command_the_shell_cannot_read_is_said_with_its_button) {
  const std::string quote = "echo it's me";
  const pid_t pid = start(
      {"-d", "-f", device, "-P", quote, "-M", "exit 2", "-F", "touch forward"});
  send(press(0x02));
  send(press(0x04));
  send(press(0x06));
  const std::string said = "kelvo: play: the shell cannot read its command (" +
                           shell_complaint(quote) +
                           "); kelvo -t names its line\n";
  EXPECT_TRUE(eventually([&] {
    return fs::exists(dir / "forward") &&
           stderr_text().find(said) != std::string::npos;
  })) << stderr_text();
  hang_up();
  ASSERT_TRUE(wait_end(pid));
  EXPECT_EQ(stderr_text().find("menu"), std::string::npos) << stderr_text();
}

TEST_F(foreground, finished_commands_leave_no_zombies) {
  // Play runs a command; menu has none and its child runs nothing.
  const pid_t pid = start({"-d", "-f", device, "-P", "true"});
  for (int i = 0; i < 100; ++i) send(press(i % 2 == 0 ? 0x04 : 0x02));
  ASSERT_TRUE(drained());
  EXPECT_TRUE(eventually([&] { return children_of(pid).empty(); }))
      << children_of(pid).size() << " children remain";
  EXPECT_TRUE(process_exists(pid));
  hang_up();
  ASSERT_TRUE(wait_end(pid));
}

TEST_F(foreground, a_button_without_a_command_starts_no_shell) {
  if (std::string(KELVO_STRACE).empty()) {
    GTEST_SKIP() << "strace was not found at configure time";
  }
  // Every program that kelvo and its children start, as strace sees them.
  const fs::path execs = dir / "execs";
  const pid_t tracer =
      start({"-d", "-f", device, "-P", log_word("play")},
            {"env", "LSAN_OPTIONS=detect_leaks=0", KELVO_STRACE, "-f", "-qq",
             "-e", "trace=execve", "-o", execs});
  for (const int unset : {0x02, 0x06, 0x08, 0x0A, 0x0C}) {
    send(press(static_cast<std::uint8_t>(unset)));
  }
  send(press(0x04));
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "log"); }));
  hang_up();
  const auto end = wait_end(tracer);
  ASSERT_TRUE(end);
  // kelvo itself, then the one shell that runs play's command.
  std::vector<std::string> started;
  for (const std::string& line : read_lines(execs)) {
    if (line.find("execve(") != std::string::npos &&
        line.find("= 0") != std::string::npos) {
      started.push_back(line);
    }
  }
  ASSERT_EQ(started.size(), 2u) << read_file(execs);
  EXPECT_NE(started[0].find(binary.string()), std::string::npos) << started[0];
  EXPECT_NE(started[1].find(log_word("play")), std::string::npos) << started[1];
}

// The system calls that a run of kelvo made, by name, as strace counts them.
std::map<std::string, long> syscalls_of(const fs::path& summary) {
  std::map<std::string, long> calls;
  for (const std::string& line : read_lines(summary)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // "% time seconds usecs/call calls [errors] syscall"
    if (words.size() < 5 ||
        words[0].find_first_not_of("0123456789.") != std::string::npos) {
      continue;
    }
    calls[words.back()] = std::stol(words[3]);
  }
  return calls;
}

TEST_F(foreground, a_report_of_no_button_costs_a_read_and_with_a_file_a_poll) {
  if (std::string(KELVO_STRACE).empty()) {
    GTEST_SKIP() << "strace was not found at configure time";
  }
  // The files have a directory of their own, whose own directory is the
  // test's: kelvo watches both, and nothing else happens in them.
  const fs::path conf = dir / "conf";
  fs::create_directory(conf);
  std::ofstream(conf / "buttons") << "menu true\n";
  // With a held command, the time of each report is read too, but without a
  // system call.
  std::ofstream(conf / "held-buttons") << "menu true\nplay.held true\n";
  // The system calls of a run over `reports` fresh reports that select no
  // button: read, interpreted and dropped. Since none of them can start a
  // command, kelvo need not ask what the file's path names now.
  const auto run_over = [&](long reports, const std::string& file) {
    const fs::path summary =
        dir / ("calls-" + std::to_string(reports) + "-" + file);
    std::vector<std::string> args{"-d", "-f", device, "-P", "true"};
    if (!file.empty()) args.insert(args.end(), {"-c", (conf / file).string()});
    // The leak checker cannot work under ptrace, and its attempt at the end
    // would be counted: it is off for these runs.
    const pid_t tracer = start(args, {"env", "LSAN_OPTIONS=detect_leaks=0",
                                      KELVO_STRACE, "-f", "-c", "-o", summary});
    send_stream(std::vector<report_bytes>(static_cast<std::size_t>(reports),
                                          press(0x00)));
    EXPECT_TRUE(drained());
    hang_up();
    EXPECT_TRUE(wait_end(tracer));
    reopen();
    return syscalls_of(summary);
  };
  // What the start and the end cost depends on the build; what 500 more
  // reports cost must not.
  constexpr long more = 500;
  for (const std::string file : {"", "buttons", "held-buttons"}) {
    const bool watching = !file.empty();
    std::map<std::string, long> few = run_over(100, file);
    std::map<std::string, long> many = run_over(100 + more, file);
    const auto grown = [&](const std::string& name) {
      return many[name] - few[name];
    };
    EXPECT_LE(std::labs(grown("read") - more), 5) << file;
    EXPECT_LE(std::labs(grown("poll") + grown("ppoll") - (watching ? more : 0)),
              5)
        << file;
    EXPECT_LE(std::labs(grown("newfstatat") + grown("statx") + grown("stat")),
              5)
        << file;
    long others = 0;
    for (const auto& [name, count] : many) {
      if (name != "read" && name != "poll" && name != "ppoll" &&
          name != "newfstatat" && name != "statx" && name != "stat" &&
          name != "total") {
        others += count - few[name];
      }
    }
    EXPECT_LE(others, 5) << file;
  }
}

TEST_F(foreground, commands_get_the_daemons_setting_but_not_its_device) {
  setenv("KELVO_TEST_SETTING", "from-the-test", 1);
  const pid_t pid =
      start({"-d", "-f", device, "-P",
             "pwd > where; echo \"$KELVO_TEST_SETTING\" > setting; "
             "for f in /proc/$$/fd/*; do readlink \"$f\"; done > fds"});
  unsetenv("KELVO_TEST_SETTING");
  send(press(0x04));
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "fds"); }));
  hang_up();
  ASSERT_TRUE(wait_end(pid));
  EXPECT_EQ(read_lines(dir / "where"), std::vector<std::string>{dir.string()});
  EXPECT_EQ(read_lines(dir / "setting"),
            std::vector<std::string>{"from-the-test"});
  const std::string fds = read_file(dir / "fds");
  EXPECT_EQ(fds.find(device.string()), std::string::npos) << fds;
}

// Named after the fault: commands inherited what kelvo's starter ignored
// (SIGPIPE, ignored by systemd and devd) or leaked (a descriptor), and so
// ran otherwise under a service than typed in a terminal.
TEST_F(foreground, a_command_starts_as_a_shell_started_anew_would) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction pipe_before {};
  struct sigaction quit_before {};
  sigaction(SIGPIPE, &ignore, &pipe_before);
  sigaction(SIGQUIT, &ignore, &quit_before);
  // The real-time signals too, the first and the last.
  struct sigaction first_realtime_before {};
  struct sigaction last_realtime_before {};
  sigaction(SIGRTMIN, &ignore, &first_realtime_before);
  sigaction(SIGRTMAX, &ignore, &last_realtime_before);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGRTMAX);
  sigset_t mask_before;
  sigprocmask(SIG_BLOCK, &blocked, &mask_before);
  const int leaked = dup2(STDIN_FILENO, 251);
  ASSERT_EQ(leaked, 251);
  const pid_t pid =
      start({"-d", "-f", device, "-P",
             // The shell reads its own status, so that no child of its
             // reads it while the shell has its signals blocked to start
             // one.
             "while read -r name value; do case $name in SigBlk:|SigIgn:) "
             "echo \"$name $value\";; esac; done < /proc/$$/status > signals; "
             "exec > fds; ls /proc/$$/fd; true"});
  close(leaked);
  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  sigaction(SIGPIPE, &pipe_before, nullptr);
  sigaction(SIGQUIT, &quit_before, nullptr);
  sigaction(SIGRTMIN, &first_realtime_before, nullptr);
  sigaction(SIGRTMAX, &last_realtime_before, nullptr);

  send(press(0x04));
  ASSERT_TRUE(eventually([&] { return read_lines(dir / "fds").size() >= 3; }));
  // The daemon itself holds nothing it did not open.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid) + "/fd/251"));
  hang_up();
  ASSERT_TRUE(wait_end(pid));
  const std::vector<std::string> signals = read_lines(dir / "signals");
  ASSERT_EQ(signals.size(), 2U);
  EXPECT_EQ(signals[0], "SigBlk: 0000000000000000");
  // No signal is ignored, of the standard ones (1 to 31) and the
  // real-time ones (34 to 64), but glibc's own two (32 and 33), which its
  // system() leaves ignored in the shell it spawns, however its caller has
  // them.
  ASSERT_EQ(signals[1].rfind("SigIgn: ", 0), 0U);
  const unsigned long long glibc_own = 0x3ULL << 31;
  EXPECT_EQ(std::stoull(signals[1].substr(8), nullptr, 16) & ~glibc_own, 0U)
      << signals[1];
  EXPECT_EQ(read_lines(dir / "fds"), (std::vector<std::string>{"0", "1", "2"}));
}

}  // namespace
}  // namespace kelvo::testing
