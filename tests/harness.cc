/*
 * Runs a daemon binary in a scratch directory, feeds it bytes through a FIFO and watches it from
 * outside through its output files, its exit status and /proc. SetUp() makes the directory and the
 * FIFO and opens the writing end before each test. start() forks the program into a process group
 * of its own and notes it in two lists: wait_end() takes an ended process off the list of those
 * still to be reaped, and TearDown() kills the groups and reaps what is left. Waiting is done by
 * polling against a deadline, so a stuck daemon fails a test instead of hanging it.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace kelvo::testing {

// `terminal` is set last, so a failure at any step leaves ready() false; a master that was already
// opened stays with the object and is closed by hang_up() in the destructor.
pseudo_terminal::pseudo_terminal() {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
  node = ptsname(master);
  const int side = open(node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (side < 0 || tcgetattr(side, &raw) != 0) {
    if (side >= 0) close(side);
    return;
  }
  // Without raw mode the terminal would hold input back until a newline, turn byte 0x0d into 0x0a
  // and act on control bytes such as 0x03. The settings belong to the terminal and not to this
  // descriptor, so a reader that opens `node` gets them too.
  cfmakeraw(&raw);
  if (tcsetattr(side, TCSANOW, &raw) != 0) {
    close(side);
    return;
  }
  terminal = side;
}

void pseudo_terminal::close_terminal() {
  if (terminal >= 0) close(terminal);
  terminal = -1;
}

void pseudo_terminal::hang_up() {
  close_terminal();
  if (master >= 0) close(master);
  master = -1;
}

namespace fs = std::filesystem;

// `done` is called before the clock is looked at, so it runs at least once even with a limit of
// zero, and once more after the last sleep. The limit does not interrupt a `done` that blocks.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// With -n the shell parses the command and runs none of it.
std::string shell_complaint(const std::string& command) {
  int ends[2];
  if (pipe(ends) != 0) return "(no pipe)";
  const pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], STDERR_FILENO);
    close(ends[0]);
    close(ends[1]);
    execl("/bin/sh", "sh", "-n", "-c", command.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent's copy of the writing end has to go first: while it is open, the read below would
  // never see the end of the pipe from a shell that says nothing.
  close(ends[1]);
  std::string said;
  char byte = 0;
  while (read(ends[0], &byte, 1) == 1 && byte != '\n') said += byte;
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return said;
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

// Reads a /proc file with plain system calls: the process behind it may
// vanish mid-read, which iostreams turn into an exception.
std::string read_proc(const fs::path& path) {
  // A file that cannot be opened gives "", and a read that fails midway gives what came before it,
  // so callers must cope with empty or cut text.
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

}  // namespace

std::string proc_status_field(pid_t pid, const std::string& field) {
  const std::string text =
      read_proc("/proc/" + std::to_string(pid) + "/status");
  // The newline and the colon tie the match to a whole field name: "Size" does not match inside
  // "VmSize:". The two extra characters are what is skipped below, so "\nVmRSS:\t  1234 kB\n"
  // gives "1234 kB".
  const auto at = text.find("\n" + field + ":");
  if (at == std::string::npos) return {};
  const auto start = text.find_first_not_of(" \t", at + field.size() + 2);
  return text.substr(start, text.find('\n', start) - start);
}

namespace {

// The IDs of every process now running.
std::vector<pid_t> all_processes() {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    // Only the entries named wholly in digits are processes; others, such as "self" or "meminfo",
    // are passed over.
    if (name.find_first_not_of("0123456789") == std::string::npos) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

struct process_stat {
  char state = 0;
  pid_t parent = 0;
};

// The state letter and parent of `pid`, from /proc/<pid>/stat.
std::optional<process_stat> read_stat(pid_t pid) {
  const std::string text = read_proc("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces and parentheses, so the last
  // ')' is the one that ends it: "42 (a) b) S 1" leaves "S 1" after the two characters ") ".
  const auto end = text.rfind(')');
  if (end == std::string::npos || end + 2 >= text.size()) return std::nullopt;
  std::istringstream rest(text.substr(end + 2));
  process_stat stat;
  rest >> stat.state >> stat.parent;
  return stat;
}

}  // namespace

bool process_exists(pid_t pid) {
  // A zombie still exists for kill(); /proc tells it apart.
  if (kill(pid, 0) != 0) return false;
  // When the stat file cannot be read, the answer of kill() stands and the process counts as
  // existing.
  const std::optional<process_stat> stat = read_stat(pid);
  return !stat || stat->state != 'Z';
}

std::vector<pid_t> processes_with_argument(const std::string& argument) {
  std::vector<pid_t> found;
  for (const pid_t pid : all_processes()) {
    const std::string line =
        read_proc("/proc/" + std::to_string(pid) + "/cmdline");
    // The arguments in cmdline are each ended by a NUL and are compared whole: "kelvo" does not
    // match "/bin/kelvo". A process is listed once, however often the argument occurs in it.
    std::size_t start = 0;
    while (start < line.size()) {
      const std::size_t end = line.find('\0', start);
      if (line.substr(start, end - start) == argument) {
        found.push_back(pid);
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return found;
}

std::vector<pid_t> processes_of_user(uid_t uid) {
  std::vector<pid_t> found;
  for (const pid_t pid : all_processes()) {
    const std::string ids = proc_status_field(pid, "Uid");
    // The field lists the real, effective, saved and file system IDs, parted by tabs. std::stoul
    // stops at the first tab, so "1000\t0\t0\t0" counts as 1000. The field is empty when the
    // process has gone since it was listed.
    if (!ids.empty() && std::stoul(ids) == uid) found.push_back(pid);
  }
  return found;
}

// Children that have ended but were not reaped are included, with the state 'Z'.
std::vector<std::pair<pid_t, char>> children_of(pid_t pid) {
  std::vector<std::pair<pid_t, char>> found;
  for (const pid_t candidate : all_processes()) {
    const std::optional<process_stat> stat = read_stat(candidate);
    if (stat && stat->parent == pid) found.emplace_back(candidate, stat->state);
  }
  return found;
}

void daemon_test::SetUp() {
  std::string pattern = fs::temp_directory_path() / "kelvo-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // mkdtemp() has put the real name into `pattern`; the canonical form is free of symbolic links,
  // as is the working directory that the kernel reports for the daemon.
  dir = fs::canonical(pattern);
  device = dir / "receiver";
  ASSERT_EQ(mkfifo(device.c_str(), 0600), 0);
  reopen();
  ASSERT_GE(writer, 0);
}

// As this descriptor also counts as a reader, bytes can be queued before the daemon opens the
// FIFO, and a write does not raise SIGPIPE after it has ended.
void daemon_test::reopen() {
  hang_up();
  // Read and write, so that neither this open nor the daemon's blocks.
  writer = open(device.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
}

void daemon_test::TearDown() {
  hang_up();
  // The kill must come before the waits, which would otherwise block on a daemon that still runs.
  // wait_end() leaves the group in this list, so that commands which outlive their daemon are
  // ended as well.
  for (pid_t group : groups_) kill(-group, SIGKILL);
  for (pid_t pid : unreaped_) waitpid(pid, nullptr, 0);
  std::error_code error;
  fs::remove_all(dir, error);
}

pid_t daemon_test::start(const std::vector<std::string>& args,
                         const std::vector<std::string>& wrapper) {
  std::vector<std::string> words = wrapper;
  words.emplace_back(binary);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into `words`, which must not change from here until the exec.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string out = dir / "stdout";
  const std::string err = dir / "stderr";

  const pid_t pid = fork();
  if (pid == 0) {
    // Set both here and in the parent: whichever runs first, the group exists before the child
    // executes the program and before start() returns.
    setpgid(0, 0);
    umask(022);
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int null_fd = open("/dev/null", O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (null_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
    dup2(null_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    close(null_fd);
    close(out_fd);
    close(err_fd);
    // The daemon starts with the dispositions a shell would give it.
    signal(SIGHUP, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    sigset_t exit_signals;
    sigemptyset(&exit_signals);
    sigaddset(&exit_signals, SIGHUP);
    sigaddset(&exit_signals, SIGINT);
    // The signal mask survives an exec, so it is set explicitly either way and does not depend on
    // how the test runner was started.
    sigprocmask(start_with_exit_signals_blocked ? SIG_BLOCK : SIG_UNBLOCK,
                &exit_signals, nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  EXPECT_GT(pid, 0) << std::strerror(errno);
  if (pid > 0) {
    setpgid(pid, pid);
    groups_.push_back(pid);
    unreaped_.push_back(pid);
  }
  return pid;
}

// On a timeout the process stays listed for TearDown() to reap. A process killed by SIGKILL gives
// {false, 9}.
std::optional<ending> daemon_test::wait_end(pid_t pid,
                                            std::chrono::milliseconds limit) {
  int status = 0;
  pid_t reaped = 0;
  const bool ended = eventually(
      [&] {
        // waitpid() gives 0 while the process runs and -1 on an error; both the pid and -1 end the
        // polling, so an error is reported at once instead of after the whole limit.
        reaped = waitpid(pid, &status, WNOHANG);
        return reaped != 0;
      },
      limit);
  if (!ended || reaped != pid) return std::nullopt;
  std::erase(unreaped_, pid);
  if (WIFEXITED(status)) return ending{true, WEXITSTATUS(status)};
  return ending{false, WTERMSIG(status)};
}

// When time runs out the test is marked as failed and the default ending, {false, -1}, is
// returned.
ending daemon_test::run(const std::vector<std::string>& args,
                        std::chrono::milliseconds limit,
                        const std::vector<std::string>& wrapper) {
  const pid_t pid = start(args, wrapper);
  const std::optional<ending> end = wait_end(pid, limit);
  EXPECT_TRUE(end.has_value()) << "the daemon did not end in time";
  return end.value_or(ending{});
}

std::string daemon_test::cannot_run_as_another_user() const {
  if (geteuid() != 0) return "needs root to run kelvo as another user";
  // Only the directories above `dir` are checked, since as_limited_user() opens `dir` itself.
  for (fs::path above = dir.parent_path(); above != above.root_path();
       above = above.parent_path()) {
    struct stat status {};
    if (stat(above.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
      return "another user cannot reach the test directory through " +
             above.string() + " (set TMPDIR)";
    }
  }
  return "";
}

uid_t daemon_test::unused_uid() {
  // Above the IDs that accounts get, and this process's own: the limit on
  // processes counts every process of the user, whoever started it.
  return static_cast<uid_t>(2'000'000'000 + getpid());
}

std::vector<std::string> daemon_test::as_limited_user(uid_t uid,
                                                      int processes) {
  // The limit counts every process of the user, the remains of an earlier
  // run included, until the system has reaped them.
  EXPECT_TRUE(eventually([&] { return processes_of_user(uid).empty(); }));
  fs::permissions(dir, fs::perms::all);
  const fs::path copy = dir / "kelvo";
  fs::copy_file(binary, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  // From here on, start() and run() in this test use the copy, with or without the wrapper.
  binary = copy;
  fs::permissions(device, fs::perms::owner_read | fs::perms::group_read |
                              fs::perms::others_read | fs::perms::owner_write);
  const std::string id = std::to_string(uid);
  // In a sanitizer build the leak checker needs a thread of its own, which a
  // tight limit forbids; it is off for these runs.
  return {"env",           "LSAN_OPTIONS=detect_leaks=0",
          "setpriv",       "--reuid=" + id,
          "--regid=" + id, "--clear-groups",
          "prlimit",       "--nproc=" + std::to_string(processes)};
}

namespace {

// Writes all of `size` bytes to the non-blocking `fd`, waiting for room for
// at most `limit`. Writes of at most PIPE_BUF bytes go in whole or not at
// all.
bool write_within(int fd, const void* data, std::size_t size,
                  std::chrono::milliseconds limit) {
  // One deadline covers all the bytes, however many writes they take.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno != EAGAIN && errno != EINTR) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The result of poll() is not needed: the next write shows whether there is room, and the
    // deadline is checked again if there is none.
    pollfd room{fd, POLLOUT, 0};
    poll(&room, 1, static_cast<int>(left.count()));
  }
  return true;
}

}  // namespace

void daemon_test::send(const report_bytes& report) {
  ASSERT_TRUE(write_within(writer, report.data(), report.size(), 10s))
      << "the daemon stopped reading";
}

void daemon_test::send_bytes(const std::string& bytes) {
  ASSERT_TRUE(write_within(writer, bytes.data(), bytes.size(), 10s))
      << "the daemon stopped reading";
}

void daemon_test::send_stream(const std::vector<report_bytes>& reports) {
  // 819 reports of 5 bytes make 4095, within Linux's PIPE_BUF of 4096, where 820 would make 4100.
  // A stream of 2000 reports goes out as 819, 819 and 362.
  constexpr std::size_t per_chunk = 819;  // 4095 bytes
  std::vector<std::uint8_t> chunk;
  for (std::size_t i = 0; i < reports.size(); i += per_chunk) {
    chunk.clear();
    for (std::size_t j = i; j < std::min(reports.size(), i + per_chunk); ++j) {
      chunk.insert(chunk.end(), reports[j].begin(), reports[j].end());
    }
    ASSERT_TRUE(write_within(writer, chunk.data(), chunk.size(), 10s))
        << "the daemon stopped reading after " << i << " reports";
  }
}

// The count is asked of the writing descriptor, which shares the pipe's buffer with the daemon.
// Zero means that the bytes were read, not that the daemon has acted on them.
bool daemon_test::drained(std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        int pending = 0;
        return ioctl(writer, FIONREAD, &pending) == 0 && pending == 0;
      },
      limit);
}

// May be called repeatedly. The daemon sees the end only once no writer is left, which is why the
// descriptor is opened close-on-exec: no started program keeps a copy.
void daemon_test::hang_up() {
  if (writer >= 0) close(writer);
  writer = -1;
}

}  // namespace kelvo::testing
