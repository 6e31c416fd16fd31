// The daemon in background mode: pidfile, single instance, detaching.
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "harness.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

constexpr report_bytes play = {0x00, 0x00, 0x00, 0x00, 0x04};
constexpr report_bytes menu = {0x00, 0x00, 0x00, 0x00, 0x02};

class background : public daemon_test {
 protected:
  void SetUp() override {
    daemon_test::SetUp();
    pidfile = dir / "kelvo.pid";
  }

  // Starts a background daemon and returns the ID of the process that runs
  // on, as its pidfile records it. A relative pidfile is named from the test
  // directory, where the daemon starts.
  pid_t start_daemon(std::vector<std::string> args,
                     const fs::path& path_of_pidfile) {
    args.insert(args.end(),
                {"-f", device.string(), "-p", path_of_pidfile.string()});
    const ending started = run(args);
    EXPECT_TRUE(started.exited);
    EXPECT_EQ(started.status, 0) << stderr_text();
    // The process that was started ends inside daemon(); the one that runs
    // on writes its ID a moment later.
    const fs::path file = dir / path_of_pidfile;
    pid_t pid = -1;
    eventually([&] { return (pid = recorded_pid(file)) > 0; }, 5s);
    if (pid > 0) adopt_group(pid);
    return pid;
  }
  pid_t start_daemon(std::vector<std::string> args = {}) {
    return start_daemon(std::move(args), pidfile);
  }

  static pid_t recorded_pid(const fs::path& path) {
    const std::vector<std::string> lines = read_lines(path);
    return lines.size() == 1 ? std::stoi(lines[0]) : -1;
  }

  static bool ends(pid_t pid) {
    return eventually([&] { return !process_exists(pid); });
  }

  fs::path pidfile;
};

// -u: kelvo opens the receiver and its pidfile as root, then becomes the
// user for good; its commands run as that user, the receiver is still read,
// and the pidfile, which the user may not remove from root's directory, is
// emptied at the end, for the next start to take over.
TEST_F(background, u_drops_to_its_user_after_opening_what_it_must) {
  if (const std::string why = cannot_run_as_another_user(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  fs::permissions(dir, fs::perms::all);
  fs::permissions(device, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path run_dir = dir / "run";
  fs::create_directory(run_dir);
  fs::permissions(run_dir, fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
  const fs::path pidfile_of_root = run_dir / "kelvo.pid";
  const fs::path who = dir / "who";
  const pid_t pid = start_daemon(
      {"-u", "nobody", "-P", "id -un > " + who.string()}, pidfile_of_root);
  ASSERT_GT(pid, 0) << stderr_text();
  struct stat process {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(pid)).c_str(), &process), 0);
  EXPECT_NE(process.st_uid, 0u);
  send(play);
  EXPECT_TRUE(eventually([&] { return read_lines(who).size() == 1; }));
  EXPECT_EQ(read_lines(who), std::vector<std::string>{"nobody"});
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_TRUE(ends(pid));
  EXPECT_EQ(read_file(pidfile_of_root), "");
  // The emptied pidfile makes no start fail; the user may be given by its
  // number, as setpriv and chown take one.
  const std::string nobody_id = std::to_string(getpwnam("nobody")->pw_uid);
  const pid_t next = start_daemon({"-u", nobody_id}, pidfile_of_root);
  EXPECT_GT(next, 0) << stderr_text();
  if (next > 0) {
    struct stat numbered {};
    EXPECT_EQ(stat(("/proc/" + std::to_string(next)).c_str(), &numbered), 0);
    EXPECT_EQ(std::to_string(numbered.st_uid), nobody_id);
    kill(next, SIGHUP);
  }

  fs::remove(dir / "stderr");
  const ending unknown =
      run({"-d", "-u", "no-such-user-of-kelvo's", "-f", device.string()});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(stderr_text(), "kelvo: -u no-such-user-of-kelvo's: no such user\n");
}

TEST_F(background, detaches_and_records_the_process_that_runs_on) {
  const fs::path fds_file = dir / "fds";
  const pid_t pid = start_daemon(
      {"-v", "-P",
       "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\" >> " +
           fds_file.string() + "; done; touch " + fds_file.string() + ".done"});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_exists(pid));
  EXPECT_TRUE(processes_with_argument(pidfile.string()) ==
              std::vector<pid_t>{pid})
      << "only the detached daemon should remain";

  struct stat info {};
  ASSERT_EQ(stat(pidfile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(pidfile), std::to_string(pid) + "\n");

  send(play);
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "fds.done"); }));
  const std::string fds = read_file(fds_file);
  for (const char* standard : {"0", "1", "2"}) {
    EXPECT_NE(fds.find(std::string(standard) + " /dev/null\n"),
              std::string::npos)
        << fds;
  }
  EXPECT_EQ(fds.find(device.string()), std::string::npos) << fds;
  EXPECT_EQ(fds.find(pidfile.string()), std::string::npos) << fds;

  kill(pid, SIGHUP);
  EXPECT_TRUE(ends(pid));
  EXPECT_FALSE(fs::exists(pidfile));
  // After the detach even the trace goes to the null device.
  EXPECT_EQ(stderr_text(), "");
}

TEST_F(background, commands_start_in_the_root_directory) {
  const pid_t pid = start_daemon({"-P", "pwd > " + (dir / "where").string()});
  ASSERT_GT(pid, 0);
  send(play);
  ASSERT_TRUE(
      eventually([&] { return read_lines(dir / "where").size() == 1; }));
  EXPECT_EQ(read_lines(dir / "where"), std::vector<std::string>{"/"});
  kill(pid, SIGINT);
  EXPECT_TRUE(ends(pid));
}

TEST_F(background, second_start_on_the_same_pidfile_is_refused) {
  const pid_t first = start_daemon();
  ASSERT_GT(first, 0);
  const std::string before = read_file(pidfile);

  const ending second = run({"-f", device.string(), "-p", pidfile.string()});
  EXPECT_TRUE(second.exited);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(stderr_text(), "kelvo: Daemon already running, pid: " +
                               std::to_string(first) + ".\n");
  EXPECT_EQ(read_file(pidfile), before);
  EXPECT_TRUE(process_exists(first));

  // Another pidfile is another instance.
  const fs::path other_pidfile = dir / "other.pid";
  const pid_t other = start_daemon({}, other_pidfile);
  ASSERT_GT(other, 0);
  EXPECT_NE(other, first);
  kill(other, SIGINT);
  kill(first, SIGINT);
  EXPECT_TRUE(ends(other));
  EXPECT_TRUE(ends(first));
  EXPECT_FALSE(fs::exists(pidfile));
  EXPECT_FALSE(fs::exists(other_pidfile));
}

TEST_F(background, every_orderly_end_removes_the_pidfile) {
  for (const char* end : {"SIGHUP", "SIGINT", "end of device"}) {
    SCOPED_TRACE(end);
    const pid_t pid = start_daemon();
    ASSERT_GT(pid, 0);
    if (std::string(end) == "SIGHUP") kill(pid, SIGHUP);
    if (std::string(end) == "SIGINT") kill(pid, SIGINT);
    if (std::string(end) == "end of device") hang_up();
    EXPECT_TRUE(ends(pid));
    EXPECT_FALSE(fs::exists(pidfile));
  }
}

// The daemon works in "/" after the detach; a pidfile named relative to
// where it was started must still be the one removed.
TEST_F(background, relative_pidfile_is_removed_after_the_move_to_root) {
  for (const bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "SIGHUP" : "end of device");
    const pid_t pid = start_daemon({}, "kelvo.pid");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(dir / "kelvo.pid", pidfile);
    if (by_signal) {
      kill(pid, SIGHUP);
    } else {
      hang_up();
    }
    EXPECT_TRUE(ends(pid));
    EXPECT_FALSE(fs::exists(pidfile));
    reopen();
  }
}

TEST_F(background, sigterm_leaves_the_pidfile_for_the_next_start_to_take) {
  const pid_t first = start_daemon();
  ASSERT_GT(first, 0);
  kill(first, SIGTERM);
  EXPECT_TRUE(ends(first));
  EXPECT_TRUE(fs::exists(pidfile));

  const pid_t second = start_daemon();
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  kill(second, SIGHUP);
  EXPECT_TRUE(ends(second));
}

// Regression: a command's child kept the pidfile's descriptor, and with it
// the lock, so a start after the daemon had gone was refused in the name of
// a process that no longer existed.
TEST_F(background, a_command_that_outlives_the_daemon_does_not_hold_the_lock) {
  const pid_t first = start_daemon(
      {"-P", "touch " + (dir / "started").string() + "; sleep 30"});
  ASSERT_GT(first, 0);
  send(play);
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "started"); }));
  kill(first, SIGTERM);
  EXPECT_TRUE(ends(first));

  const pid_t second = start_daemon();
  EXPECT_GT(second, 0) << stderr_text();
  if (second > 0) kill(second, SIGINT);
}

// Regression: a command's child inherited the daemon's SIGHUP handler and
// removed the daemon's pidfile when it was sent SIGHUP.
TEST_F(background, an_exit_signal_sent_to_a_child_leaves_the_pidfile) {
  const pid_t pid = start_daemon(
      {"-P", "echo $PPID > " + (dir / "child").string() + "; sleep 30", "-M",
       "touch " + (dir / "menu").string()});
  ASSERT_GT(pid, 0);
  send(play);
  ASSERT_TRUE(
      eventually([&] { return read_lines(dir / "child").size() == 1; }));
  const pid_t child = std::stoi(read_lines(dir / "child")[0]);
  ASSERT_NE(child, pid);
  kill(child, SIGHUP);
  EXPECT_TRUE(ends(child));
  EXPECT_TRUE(fs::exists(pidfile));
  EXPECT_TRUE(process_exists(pid));
  send(menu);
  EXPECT_TRUE(eventually([&] { return fs::exists(dir / "menu"); }));
  kill(pid, SIGHUP);
  EXPECT_TRUE(ends(pid));
  EXPECT_FALSE(fs::exists(pidfile));
}

TEST_F(background, unwritable_pidfile_only_warns) {
  const fs::path missing = dir / "no-such-directory" / "kelvo.pid";
  const ending started =
      run({"-f", device.string(), "-p", missing.string(), "-P",
           "echo $PPID > " + (dir / "child").string()});
  EXPECT_TRUE(started.exited);
  EXPECT_EQ(started.status, 0);
  EXPECT_EQ(
      stderr_text(),
      "kelvo: Cannot open or create pidfile: No such file or directory\n");

  // The daemon runs on without a pidfile: find it by its arguments, once
  // the child that ran the command, which has them too until it ends, is
  // gone.
  send(play);
  ASSERT_TRUE(
      eventually([&] { return read_lines(dir / "child").size() == 1; }));
  std::vector<pid_t> daemons;
  EXPECT_TRUE(eventually([&] {
    daemons = processes_with_argument(missing.string());
    return daemons.size() == 1;
  }));
  ASSERT_EQ(daemons.size(), 1u);
  adopt_group(daemons[0]);
  kill(daemons[0], SIGHUP);
  EXPECT_TRUE(ends(daemons[0]));
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

TEST_F(background, foreground_and_pairing_mode_never_touch_the_pidfile) {
  for (const char* mode : {"-d", "-k0"}) {
    SCOPED_TRACE(mode);
    std::ofstream(dir / "foreign.pid") << "1\n";
    const pid_t pid =
        start({mode, "-f", device.string(), "-p",
               (dir / "foreign.pid").string(), "-p", pidfile.string()});
    send(menu);
    ASSERT_TRUE(drained());
    EXPECT_TRUE(process_exists(pid));
    EXPECT_FALSE(fs::exists(pidfile));
    kill(pid, SIGINT);
    const auto end = wait_end(pid);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 0);
    EXPECT_FALSE(fs::exists(pidfile));
  }
}

// Whenever an exit signal strikes during the start, what remains is either a
// running daemon with its ID in the pidfile, or neither.
TEST_F(background, exit_signal_at_any_moment_of_the_start_leaves_no_stray) {
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int signal_number = round % 2 == 0 ? SIGHUP : SIGINT;
    const pid_t started =
        start({"-f", device.string(), "-p", pidfile.string()});
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(started, signal_number);
    const auto end = wait_end(started);
    ASSERT_TRUE(end);
    // Before the handlers are in place the signal's default action ends the
    // process; from then on every end is orderly.
    if (end->exited) {
      EXPECT_EQ(end->status, 0);
    }

    std::vector<pid_t> running;
    const bool settled = eventually(
        [&] {
          running = processes_with_argument(pidfile.string());
          if (running.empty()) return !fs::exists(pidfile);
          return running.size() == 1 && recorded_pid(pidfile) == running[0];
        },
        5s);
    ASSERT_TRUE(settled) << running.size() << " daemons, pidfile "
                         << (fs::exists(pidfile) ? read_file(pidfile)
                                                 : "absent");
    if (!running.empty()) {
      adopt_group(running[0]);
      kill(running[0], signal_number);
      EXPECT_TRUE(ends(running[0]));
      EXPECT_FALSE(fs::exists(pidfile));
    }
  }
}

TEST_F(background, failed_detach_removes_the_pidfile_and_reports_it) {
  if (const std::string why = cannot_run_as_another_user(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  // An unprivileged user allowed one process cannot fork, so daemon() fails.
  const ending started = run({"-f", device.string(), "-p", pidfile.string()},
                             10s, as_limited_user(unused_uid(), 1));
  EXPECT_TRUE(started.exited);
  EXPECT_EQ(started.status, 1);
  EXPECT_EQ(stderr_text(), "kelvo: daemon: Resource temporarily unavailable\n");
  EXPECT_FALSE(fs::exists(pidfile));
}

// The next datagram on `socket_fd` within `limit`, or "" when none comes.
std::string next_datagram(int socket_fd, std::chrono::milliseconds limit) {
  pollfd ready{socket_fd, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(limit.count())) != 1) return "";
  std::array<char, 1024> text{};
  const ssize_t got = recv(socket_fd, text.data(), text.size(), 0);
  return got > 0 ? std::string(text.data(), static_cast<std::size_t>(got))
                 : std::string();
}

TEST_F(background, the_system_log_hears_of_a_low_battery_once_and_of_the_end) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  // kelvo runs in a mount namespace of its own, where /dev is a new tmpfs
  // with the null device and, as /dev/log, a socket that the test reads.
  const fs::path log = dir / "log";
  const int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(log.string().size(), sizeof(address.sun_path));
  std::copy_n(log.c_str(), log.string().size(), address.sun_path);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address),
                 sizeof(address)),
            0);
  const std::string setup =
      "set -e; d=$1; shift; touch \"$d/null\"; "
      "mount --bind /dev/null \"$d/null\"; mount -t tmpfs tmpfs /dev; "
      "touch /dev/null /dev/log; mount --bind \"$d/null\" /dev/null; "
      "mount --bind \"$d/log\" /dev/log; exec \"$@\"";
  const ending started =
      run({"-f", device.string(), "-p", pidfile.string(), "-P", "true"}, 10s,
          {"unshare", "--mount", "--propagation", "private", "sh", "-c", setup,
           "sh", dir.string()});
  ASSERT_TRUE(started.exited);
  ASSERT_EQ(started.status, 0) << stderr_text();
  pid_t pid = -1;
  ASSERT_TRUE(eventually([&] { return (pid = recorded_pid(pidfile)) > 0; }));
  adopt_group(pid);

  send({0x25, 0x87, 0xE0, 0xCA, 0x06});
  // LOG_DAEMON | LOG_WARNING, then syslog's time stamp and the tag.
  const std::string said = next_datagram(listener, 10s);
  EXPECT_EQ(said.rfind("<28>", 0), 0u) << said;
  EXPECT_NE(said.find(" kelvo[" + std::to_string(pid) +
                      "]: the battery of the remote with key 202 is low"),
            std::string::npos)
      << said;
  // Within the hour it is not said again.
  send({0x25, 0x87, 0xE0, 0xCA, 0x0E});
  send(play);
  ASSERT_TRUE(drained());
  EXPECT_EQ(next_datagram(listener, 500ms), "");

  // The end of the device ends kelvo, and the log says why.
  hang_up();
  const std::string ended = next_datagram(listener, 10s);
  EXPECT_EQ(ended.rfind("<29>", 0), 0u) << ended;  // LOG_NOTICE
  EXPECT_NE(ended.find(" kelvo[" + std::to_string(pid) + "]: " +
                       device.string() + ": end of the device; kelvo ends"),
            std::string::npos)
      << ended;
  EXPECT_TRUE(ends(pid));
  close(listener);
}

}  // namespace
}  // namespace kelvo::testing
