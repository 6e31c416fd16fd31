// A fixture that runs the built daemon as a user would: in a temporary
// directory, with a FIFO standing in for the receiver, commands that leave
// marker files, and standard error captured in a file.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::testing {

using namespace std::chrono_literals;
using report_bytes = std::array<std::uint8_t, 5>;

inline const std::string usage_text =
    "usage: kelvo [-vd] [-p pidfile] -f device [-M menu command]\n"
    "\t[-P play command] [-F forward command] [-B backward command]\n"
    "\t[-U volume up command] [-D volume down command]\n";

// A pseudo-terminal in raw mode standing in for a receiver: what is
// written to `master` is read from `node` as it was written, and once both
// sides are closed (hang_up()) a reader's next read of `node` fails with
// EIO, as a receiver's does when it is unplugged.
class pseudo_terminal {
 public:
  pseudo_terminal();
  ~pseudo_terminal() { hang_up(); }
  pseudo_terminal(const pseudo_terminal&) = delete;
  pseudo_terminal& operator=(const pseudo_terminal&) = delete;

  bool ready() const { return terminal >= 0; }
  // This process's side of the node, which a reader does not need.
  void close_terminal();
  void hang_up();

  int master = -1;
  int terminal = -1;
  std::string node;
};

// How a started process ended.
struct ending {
  bool exited = false;
  int status = -1;  // exit status, or the signal number when !exited
};

// Waits until `done` holds, checking every few milliseconds.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = 10s);

std::string read_file(const std::filesystem::path& path);
// The first line of what /bin/sh -n says of `command`: the shell's own
// words for a command it cannot read, "" for one it reads.
std::string shell_complaint(const std::string& command);
std::vector<std::string> read_lines(const std::filesystem::path& path);
bool process_exists(pid_t pid);
// A field of /proc/<pid>/status ("VmRSS", say), or "" when there is none.
std::string proc_status_field(pid_t pid, const std::string& field);
// Processes whose command line has an argument equal to `argument`.
std::vector<pid_t> processes_with_argument(const std::string& argument);
// Processes whose real user ID is `uid`.
std::vector<pid_t> processes_of_user(uid_t uid);
// Processes whose parent is `pid`, with their state letter.
std::vector<std::pair<pid_t, char>> children_of(pid_t pid);

class daemon_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the daemon with `args` in the test directory, standard error
  // going to a file. The daemon gets a process group of its own, so that
  // whatever it starts can be ended with it.
  // `wrapper`, when given, is a command that runs the daemon (setpriv, say).
  pid_t start(const std::vector<std::string>& args,
              const std::vector<std::string>& wrapper = {});
  // Runs the daemon to its end and returns how it ended.
  ending run(const std::vector<std::string>& args,
             std::chrono::milliseconds limit = 10s,
             const std::vector<std::string>& wrapper = {});
  // Waits for a started process to end.
  std::optional<ending> wait_end(pid_t pid,
                                 std::chrono::milliseconds limit = 10s);

  // Each write must be taken within a few seconds: a daemon that stopped
  // reading fails the test instead of hanging it.
  // Why the daemon cannot be run as another user here, or "" when it can:
  // that needs root, and a test directory that every user can reach.
  std::string cannot_run_as_another_user() const;
  // A user ID that no account has and that no other test process uses,
  // not even one of a second run of the suite beside this one.
  static uid_t unused_uid();
  // The wrapper for start() and run() that runs the daemon as the
  // unprivileged user `uid`, allowed `processes` processes at once. It opens
  // the test directory and the FIFO to that user, runs a copy of the daemon
  // from the test directory (the build tree may be private to its owner),
  // and waits until no process of the user remains from an earlier run.
  std::vector<std::string> as_limited_user(uid_t uid, int processes);

  void send(const report_bytes& report);
  void send_bytes(const std::string& bytes);
  // Writes reports in chunks that fit a pipe's atomic write, so that every
  // read of the daemon sees whole reports however fast they come.
  void send_stream(const std::vector<report_bytes>& reports);
  // Waits until the daemon has read everything written so far.
  bool drained(std::chrono::milliseconds limit = 10s);
  // Closes the writing end of the FIFO: the daemon's next read sees the end.
  void hang_up();
  // Opens the FIFO for writing again after hang_up().
  void reopen();
  // Ends the process group `leader` at tear-down if it still runs: for a
  // daemon that detached into a session of its own.
  void adopt_group(pid_t leader) { groups_.push_back(leader); }

  std::string stderr_text() const { return read_file(dir / "stderr"); }
  std::string stdout_text() const { return read_file(dir / "stdout"); }

  std::filesystem::path dir;
  std::filesystem::path device;
  // The daemon that start() and run() start.
  std::filesystem::path binary = KELVO_BINARY;
  int writer = -1;
  // Starts the daemon with SIGHUP and SIGINT blocked, as a careless parent
  // might.
  bool start_with_exit_signals_blocked = false;

 private:
  std::vector<pid_t> groups_;
  std::vector<pid_t> unreaped_;
};

}  // namespace kelvo::testing
