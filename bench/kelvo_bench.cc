// kelvo's benchmark: the real daemon against bare baselines, side by side in
// one run on one machine.
//
//   dispatch   time to consume a stream of reports that select no button,
//              against a C program that only reads the same stream; and
//              the same with a buttons file, where kelvo waits in poll()
//              on the device and the file's watch before each read, against
//              a C program that does just that. A report of no button can
//              start nothing, so kelvo does not look at the file for it; a
//              press does (one stat), and what a stat at each report would
//              add is shown beneath, from the C program that also does it
//   latency    from writing a press to the command's first action, against
//              spawning the same shell command directly, with the command
//              on the command line and in a buttons file
//   idle       CPU ticks over an idle stretch, and resident memory against
//              the C program blocked in the same read
//
// Under the latency rows it shows what one fork() costs on this machine next
// to the extra time a press takes through kelvo: the daemon forks once per
// press before its child starts the shell, which the baseline never does.
//
// With --against KELVO, another build of kelvo (an earlier tree's, say) is
// measured in the same rounds, and a second table compares the two.
//
// Usage: kelvo_bench [--reports N] [--presses N] [--idle-seconds N]
//                    [--against KELVO]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "kelvo_bench: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::exit(1);
}

pid_t spawn(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& word : words)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  // Every signal at its default, whatever the benchmark was started with
  // (a shell's background job ignores SIGINT, which ends each program).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t every;
  sigfillset(&every);
  posix_spawnattr_setsigdefault(&attributes, &every);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) !=
      0) {
    fail("spawn " + words[0]);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

double seconds(clock_type::duration d) {
  return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at =
      static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

std::string read_proc(pid_t pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long cpu_ticks(pid_t pid) {
  const std::string stat = read_proc(pid, "stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // After the name: state, then fields 4 to 13, then utime and stime.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

long resident_kib(pid_t pid) {
  std::istringstream status(read_proc(pid, "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Waits until `pid` sleeps in a read (state S), so that what is measured
// next is the idle process.
void wait_until_blocked(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    const std::string stat = read_proc(pid, "stat");
    const auto end = stat.rfind(')');
    if (end != std::string::npos && end + 2 < stat.size() &&
        stat[end + 2] == 'S') {
      return;
    }
    std::this_thread::sleep_for(1ms);
  }
}

class workspace {
 public:
  workspace() {
    std::string pattern = fs::temp_directory_path() / "kelvo-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    dir_ = pattern;
  }
  ~workspace() {
    std::error_code error;
    fs::remove_all(dir_, error);
  }
  workspace(const workspace&) = delete;
  workspace& operator=(const workspace&) = delete;

  // A file of the workspace's, owner-writable only, holding `text`.
  std::string file(const std::string& name, const std::string& text) const {
    const std::string path = dir_ / name;
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }

  std::string path(const std::string& name) const { return dir_ / name; }

  std::string fifo(const std::string& name) const {
    const std::string path = dir_ / name;
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) fail("mkfifo");
    return path;
  }

 private:
  fs::path dir_;
};

// Feeds `stream` to a reader started on a fresh FIFO and returns the time
// from the first write until the reader has ended.
double consume(const workspace& work, const std::vector<std::string>& reader,
               const std::vector<unsigned char>& stream) {
  const std::string path = work.fifo("stream");
  std::vector<std::string> words = reader;
  words.push_back(path);
  const pid_t pid = spawn(words);
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) fail("open " + path);
  // 4095 bytes at a time: whole reports, written atomically.
  constexpr std::size_t chunk = 819 * 5;
  const auto start = clock_type::now();
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    const std::size_t size = std::min(chunk, stream.size() - at);
    if (write(fd, stream.data() + at, size) != static_cast<ssize_t>(size)) {
      fail("write");
    }
  }
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = clock_type::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "kelvo_bench: %s ended badly\n", reader[0].c_str());
    std::exit(1);
  }
  return seconds(end - start);
}

struct latencies {
  std::vector<double> kelvo;
  std::vector<double> bare;
};

// Times presses from the write of the report to the command's first action,
// which is a write into a FIFO that the benchmark is waiting on. `kelvo` is
// the daemon and how it gets the play command, and is given the device.
latencies press_latency(const workspace& work, int presses,
                        const std::vector<std::string>& kelvo) {
  const std::string signal_path = work.fifo("signal");
  const int signal_fd = open(signal_path.c_str(), O_RDWR | O_CLOEXEC);
  if (signal_fd < 0) fail("open " + signal_path);
  const std::string command = "echo > " + signal_path;

  const std::string device = work.fifo("device");
  const int device_fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (device_fd < 0) fail("open " + device);
  std::vector<std::string> words;
  for (const std::string& word : kelvo) {
    words.push_back(word == "{command}" ? command : word);
  }
  words.push_back("-f");
  words.push_back(device);
  const pid_t daemon = spawn(words);

  const auto wait_signal = [&] {
    std::array<char, 64> buffer{};
    if (read(signal_fd, buffer.data(), buffer.size()) <= 0) fail("read signal");
  };
  const unsigned char play[5] = {0x00, 0x00, 0x00, 0x00, 0x04};
  latencies result;
  for (int i = 0; i < presses + 10; ++i) {
    // The first few of each are a warm-up of caches and the page cache.
    const auto start = clock_type::now();
    if (write(device_fd, play, sizeof play) != 5) fail("write");
    wait_signal();
    const auto pressed = clock_type::now();
    std::this_thread::sleep_for(2ms);

    const auto spawn_start = clock_type::now();
    const pid_t shell = spawn({"/bin/sh", "-c", command});
    wait_signal();
    const auto spawned = clock_type::now();
    waitpid(shell, nullptr, 0);
    std::this_thread::sleep_for(2ms);
    if (i >= 10) {
      result.kelvo.push_back(seconds(pressed - start));
      result.bare.push_back(seconds(spawned - spawn_start));
    }
  }
  close(device_fd);
  waitpid(daemon, nullptr, 0);
  close(signal_fd);
  return result;
}

struct idle_cost {
  long kelvo_ticks = 0;
  long kelvo_kib = 0;
  long bare_kib = 0;
};

idle_cost idle(const workspace& work, int idle_seconds) {
  const std::string device = work.fifo("idle");
  const int device_fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (device_fd < 0) fail("open " + device);
  const pid_t daemon = spawn({KELVO_BINARY, "-d", "-f", device, "-P", "true"});
  const pid_t bare = spawn({BARE_READER, device});
  wait_until_blocked(daemon);
  wait_until_blocked(bare);

  idle_cost cost;
  const long before = cpu_ticks(daemon);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  cost.kelvo_ticks = cpu_ticks(daemon) - before;
  cost.kelvo_kib = resident_kib(daemon);
  cost.bare_kib = resident_kib(bare);
  kill(daemon, SIGINT);
  kill(bare, SIGINT);
  waitpid(daemon, nullptr, 0);
  waitpid(bare, nullptr, 0);
  close(device_fd);
  return cost;
}

// Microseconds for one fork() of a minimal C process, as bare_fork reports.
double fork_cost() {
  std::array<char, 64> text{};
  FILE* out = popen(BARE_FORK " 2000", "r");
  if (out == nullptr) fail("popen");
  const bool got = std::fgets(text.data(), text.size(), out) != nullptr;
  pclose(out);
  return got ? std::atof(text.data()) : -1;
}

void row(const char* what, const std::string& kelvo, const std::string& base,
         double ratio, const char* target, bool met) {
  std::printf("%-30s %12s %12s %8.2f  %-10s %s\n", what, kelvo.c_str(),
              base.c_str(), ratio, target, met ? "met" : "MISSED");
}

std::string format(const char* format_text, double value) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), format_text, value);
  return text.data();
}

}  // namespace

int main(int argc, char* argv[]) {
  long reports = 2'000'000;
  int presses = 200;
  int idle_seconds = 10;
  std::string against;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const long value = std::atol(argv[i + 1]);
    if (option == "--reports") reports = value;
    if (option == "--presses") presses = static_cast<int>(value);
    if (option == "--idle-seconds") idle_seconds = static_cast<int>(value);
    if (option == "--against") against = argv[i + 1];
  }
  signal(SIGPIPE, SIG_IGN);
  const workspace work;

  // Fresh reports with button code 0: read, interpreted, and dropped.
  std::vector<unsigned char> stream(static_cast<std::size_t>(reports) * 5, 0);
  // With a buttons file kelvo also watches the file, waits in poll() on
  // both before each read, and looks at the file at each fresh report.
  const std::string buttons = work.file("buttons", "play true\n");
  const std::string buttons_dir = fs::path(buttons).parent_path();
  // The play command of the latency runs, as a buttons file gives it.
  const std::string press_file =
      work.file("press-buttons", "play echo > " + work.path("signal") + "\n");
  std::vector<double> kelvo_times;
  std::vector<double> watching_times;
  std::vector<double> bare_times;
  std::vector<double> polling_times;
  std::vector<double> stat_polling_times;
  std::vector<double> other_times;
  std::vector<double> other_watching_times;
  for (int round = 0; round < 5; ++round) {
    bare_times.push_back(consume(work, {BARE_READER}, stream));
    kelvo_times.push_back(consume(work, {KELVO_BINARY, "-d", "-f"}, stream));
    polling_times.push_back(consume(work, {BARE_POLLER, buttons_dir}, stream));
    stat_polling_times.push_back(
        consume(work, {BARE_POLLER, buttons_dir, buttons}, stream));
    watching_times.push_back(
        consume(work, {KELVO_BINARY, "-d", "-c", buttons, "-f"}, stream));
    if (!against.empty()) {
      other_times.push_back(consume(work, {against, "-d", "-f"}, stream));
      other_watching_times.push_back(
          consume(work, {against, "-d", "-c", buttons, "-f"}, stream));
    }
  }
  const double kelvo_dispatch = median(kelvo_times);
  const double watching_dispatch = median(watching_times);
  const double bare_dispatch = median(bare_times);
  const double polling_dispatch = median(polling_times);
  const double stat_polling_dispatch = median(stat_polling_times);

  const latencies latency =
      press_latency(work, presses, {KELVO_BINARY, "-d", "-P", "{command}"});
  const double kelvo_median = median(latency.kelvo) * 1e3;
  const double bare_median = median(latency.bare) * 1e3;
  const double kelvo_p99 = percentile(latency.kelvo, 0.99) * 1e3;
  const double bare_p99 = percentile(latency.bare, 0.99) * 1e3;
  // The same command from a buttons file, which kelvo looks at (stat) at
  // each press.
  const latencies file_latency =
      press_latency(work, presses, {KELVO_BINARY, "-d", "-c", press_file});
  const double file_median = median(file_latency.kelvo) * 1e3;
  const double file_bare_median = median(file_latency.bare) * 1e3;
  latencies other_latency;
  latencies other_file_latency;
  if (!against.empty()) {
    other_latency =
        press_latency(work, presses, {against, "-d", "-P", "{command}"});
    other_file_latency =
        press_latency(work, presses, {against, "-d", "-c", press_file});
  }

  const idle_cost cost = idle(work, idle_seconds);
  const double fork_us = fork_cost();

  std::printf("%-30s %12s %12s %8s  %-10s %s\n", "measurement", "kelvo",
              "baseline", "ratio", "target", "");
  const std::string dispatch_label =
      "dispatch, " + std::to_string(reports) + " reports";
  row(dispatch_label.c_str(), format("%.3f s", kelvo_dispatch),
      format("%.3f s", bare_dispatch), kelvo_dispatch / bare_dispatch,
      "<= 1.10", kelvo_dispatch / bare_dispatch <= 1.10);
  row("dispatch, with a buttons file", format("%.3f s", watching_dispatch),
      format("%.3f s", polling_dispatch), watching_dispatch / polling_dispatch,
      "<= 1.10", watching_dispatch / polling_dispatch <= 1.10);
  std::printf("%-30s %12s %12s %8.2f  %-10s %s\n", "  what a stat at each adds",
              format("%.3f s", stat_polling_dispatch).c_str(),
              format("%.3f s", polling_dispatch).c_str(),
              stat_polling_dispatch / polling_dispatch, "-", "");
  row("press latency, median", format("%.3f ms", kelvo_median),
      format("%.3f ms", bare_median), kelvo_median / bare_median, "<= 1.30",
      kelvo_median / bare_median <= 1.30);
  row("press latency, 99th pct", format("%.3f ms", kelvo_p99),
      format("%.3f ms", bare_p99), kelvo_p99 / bare_p99, "<= 1.30",
      kelvo_p99 / bare_p99 <= 1.30);
  row("press latency, file, median", format("%.3f ms", file_median),
      format("%.3f ms", file_bare_median), file_median / file_bare_median,
      "<= 1.30", file_median / file_bare_median <= 1.30);
  const std::string idle_label =
      "idle CPU, " + std::to_string(idle_seconds) + " s";
  std::printf("%-30s %12s %12s %8s  %-10s %s\n", idle_label.c_str(),
              (std::to_string(cost.kelvo_ticks) + " ticks").c_str(), "-", "-",
              "0 ticks", cost.kelvo_ticks == 0 ? "met" : "MISSED");
  const double memory_ratio =
      static_cast<double>(cost.kelvo_kib) / static_cast<double>(cost.bare_kib);
  row("idle resident memory", std::to_string(cost.kelvo_kib) + " KiB",
      std::to_string(cost.bare_kib) + " KiB", memory_ratio, "<= 1.25",
      memory_ratio <= 1.25);
  std::printf(
      "\nA press through kelvo takes %.3f ms more than the bare spawn (median);"
      "\none fork() of a minimal process takes %.3f ms here.\n",
      kelvo_median - bare_median, fork_us / 1e3);
  if (against.empty()) return 0;

  // This build against the other, each measured in the same rounds.
  const auto compare = [](const char* what, const std::string& mine,
                          const std::string& theirs, double ratio) {
    std::printf("%-30s %12s %12s %8.2f\n", what, mine.c_str(), theirs.c_str(),
                ratio);
  };
  std::printf("\n%-30s %12s %12s %8s\n", "against", "this build", "other",
              "ratio");
  const double other_dispatch = median(other_times);
  const double other_watching = median(other_watching_times);
  compare(dispatch_label.c_str(), format("%.3f s", kelvo_dispatch),
          format("%.3f s", other_dispatch), kelvo_dispatch / other_dispatch);
  compare("dispatch, with a buttons file", format("%.3f s", watching_dispatch),
          format("%.3f s", other_watching), watching_dispatch / other_watching);
  const double other_median = median(other_latency.kelvo) * 1e3;
  const double other_file_median = median(other_file_latency.kelvo) * 1e3;
  compare("press latency, median", format("%.3f ms", kelvo_median),
          format("%.3f ms", other_median), kelvo_median / other_median);
  compare("press latency, file, median", format("%.3f ms", file_median),
          format("%.3f ms", other_file_median),
          file_median / other_file_median);
  std::printf("(other: %s)\n", against.c_str());
  return 0;
}
