// The daemon under load, under faults and on odd input, run as a user would.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "harness.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

constexpr report_bytes play = {0x00, 0x00, 0x00, 0x00, 0x04};
constexpr report_bytes menu = {0x00, 0x00, 0x00, 0x00, 0x02};
constexpr report_bytes nothing = {0x00, 0x00, 0x00, 0x00, 0x00};

long resident_kib(pid_t pid) {
  const std::string rss = proc_status_field(pid, "VmRSS");
  return rss.empty() ? -1 : std::stol(rss);
}

using reliability = daemon_test;

TEST_F(reliability, burst_of_presses_runs_every_command_once) {
  constexpr int warm_up = 500;
  constexpr int burst = 3000;
  const pid_t pid = start({"-d", "-f", device, "-P", "echo >> log"});
  ASSERT_NO_FATAL_FAILURE(
      send_stream(std::vector<report_bytes>(warm_up, play)));
  ASSERT_TRUE(eventually(
      [&] { return read_file(dir / "log").size() == warm_up; }, 60s));
  ASSERT_TRUE(eventually([&] { return children_of(pid).empty(); }, 30s));
  const long before = resident_kib(pid);

  ASSERT_NO_FATAL_FAILURE(send_stream(std::vector<report_bytes>(burst, play)));
  EXPECT_TRUE(eventually(
      [&] { return read_file(dir / "log").size() == warm_up + burst; }, 60s))
      << read_file(dir / "log").size() - warm_up << " of " << burst << " ran";
  EXPECT_TRUE(eventually([&] { return children_of(pid).empty(); }, 30s))
      << children_of(pid).size() << " children remain";
  const long after = resident_kib(pid);
  EXPECT_LE(after, before + 16)
      << "resident size grew from " << before << " KiB to " << after << " KiB";
  // A moment later nothing has run twice.
  send(nothing);
  ASSERT_TRUE(drained());
  EXPECT_EQ(read_file(dir / "log").size(), warm_up + burst);
  hang_up();
  ASSERT_TRUE(wait_end(pid));
}

TEST_F(reliability, random_byte_stream_is_traced_report_by_report) {
  std::mt19937 random(1218);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<report_bytes> reports(40000);
  for (report_bytes& report : reports) {
    for (std::uint8_t& b : report) b = static_cast<std::uint8_t>(byte(random));
    // Half of them repeat reports, so that held buttons re-fire as well.
    if (byte(random) < 128) report[0] = 0x26;
  }
  // Buttons run nothing here: only the interpretation is under test.
  const pid_t pid = start({"-d", "-v", "-f", device});
  ASSERT_NO_FATAL_FAILURE(send_stream(reports));
  ASSERT_TRUE(drained(60s));
  hang_up();
  const auto end = wait_end(pid, 60s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->status, 0);

  std::vector<std::string> traced;
  std::size_t refires = 0;
  std::size_t low_batteries = 0;
  for (const std::string& line : read_lines(dir / "stderr")) {
    if (line.rfind("repeating key: ", 0) == 0) {
      ++refires;
    } else if (line.rfind("kelvo: the battery of the remote with key ", 0) ==
               0) {
      ++low_batteries;
    } else {
      traced.push_back(line);
    }
  }
  ASSERT_EQ(traced.size(), reports.size());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const report_bytes& r = reports[i];
    std::array<char, 32> expected{};
    std::snprintf(expected.data(), expected.size(), "%x %x %x %x %x", r[0],
                  r[1], r[2], r[3], r[4]);
    ASSERT_EQ(traced[i], expected.data()) << "report " << i;
  }
  EXPECT_GT(refires, 0u);
  // The stream holds several low-battery messages; one is said an hour.
  EXPECT_EQ(low_batteries, 1u);
  EXPECT_TRUE(eventually([&] { return children_of(pid).empty(); }));
}

TEST_F(reliability, failed_fork_loses_the_press_and_the_daemon_carries_on) {
  if (const std::string why = cannot_run_as_another_user(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  // Three processes for this user: the daemon, a command's child and its
  // shell. While play's command waits, a press cannot fork.
  const fs::path gate = dir / "gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0666), 0);
  const pid_t pid =
      start({"-d", "-f", device, "-P", ": > waiting; read line < gate", "-M",
             "echo menu >> log"},
            as_limited_user(unused_uid(), 3));
  send(play);
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "waiting"); }));
  send(menu);
  ASSERT_TRUE(drained());
  // Give a press that did fork time to show itself.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(dir / "log"));
  EXPECT_TRUE(process_exists(pid));

  {
    std::ofstream open_gate(gate);
    open_gate << "go\n";
  }
  ASSERT_TRUE(eventually([&] { return children_of(pid).empty(); }));
  send(menu);
  EXPECT_TRUE(eventually([&] { return fs::exists(dir / "log"); }));
  hang_up();
  const auto end = wait_end(pid);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->status, 0);
  EXPECT_EQ(read_lines(dir / "log"), std::vector<std::string>{"menu"});
  EXPECT_EQ(stderr_text(), "");
}

TEST_F(reliability, device_failing_mid_run_is_an_orderly_end) {
  // A pseudo-terminal stands in for the receiver: once its master side is
  // closed, reads of the other side fail with EIO.
  pseudo_terminal pty;
  ASSERT_TRUE(pty.ready());

  const fs::path pidfile = dir / "kelvo.pid";
  const ending started = run(
      {"-f", pty.node, "-p", pidfile, "-P", "touch " + (dir / "ran").string()});
  pty.close_terminal();
  ASSERT_EQ(started.status, 0) << stderr_text();
  ASSERT_TRUE(eventually([&] { return read_lines(pidfile).size() == 1; }));
  const pid_t pid = std::stoi(read_lines(pidfile)[0]);
  adopt_group(pid);

  ASSERT_EQ(write(pty.master, play.data(), play.size()), 5);
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "ran"); }));
  pty.hang_up();
  EXPECT_TRUE(eventually([&] { return !process_exists(pid); }));
  EXPECT_FALSE(fs::exists(pidfile));
}

// A pseudo-terminal in raw mode stands in for a receiver whose node is the
// seat's: a character device that udev's record, in a /run of the test's
// own (seat_wrapper()), tags for the seat's user. Writes to `master` are
// its reports.
struct seat_terminal : pseudo_terminal {
  std::string record;  // the node's udev record: cMAJOR:MINOR

  seat_terminal() {
    struct stat status {};
    if (!pseudo_terminal::ready() || stat(node.c_str(), &status) != 0) return;
    record = "c" + std::to_string(major(status.st_rdev)) + ":" +
             std::to_string(minor(status.st_rdev));
  }
  bool ready() const { return !record.empty(); }
  // The start of a wrapper that runs the rest of its words in a mount
  // namespace whose /run/udev/data tags the node for the seat, and where
  // the node is also at `also_at`, an existing file, when one is given.
  std::vector<std::string> seat_wrapper(const std::string& also_at = "") const {
    std::string setup =
        "set -e; mount -t tmpfs tmpfs /run; mkdir -p /run/udev/data; "
        "printf 'G:uaccess\\n' >/run/udev/data/$1; ";
    if (!also_at.empty()) setup += "mount --bind \"$2\" \"$3\"; ";
    return {"unshare",
            "--mount",
            "--propagation",
            "private",
            "sh",
            "-c",
            setup + "shift 3; exec \"$@\"",
            "sh",
            record,
            node,
            also_at};
  }
};

// Named after the fault: a kelvo that starts while the receiver's node is
// another user's, and may read it by the time its watch is made, waited for
// a change that had already come.
TEST_F(reliability, access_that_comes_between_the_open_and_the_watch_is_seen) {
  if (const std::string why = cannot_run_as_another_user(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (std::string(KELVO_STRACE).empty()) {
    GTEST_SKIP() << "strace was not found at configure time";
  }
  seat_terminal seat;
  ASSERT_TRUE(seat.ready());
  const std::string& node = seat.node;
  ASSERT_EQ(chmod(node.c_str(), 0600), 0);

  // The watch is made two seconds after the open has failed; access comes
  // in between.
  const fs::path trace = dir / "trace";
  std::vector<std::string> wrapper = seat.seat_wrapper();
  wrapper.insert(wrapper.end(),
                 {KELVO_STRACE, "-f", "-qq", "-o", trace.string(), "-e",
                  "trace=openat,inotify_add_watch", "-e",
                  "inject=inotify_add_watch:delay_enter=2000000"});
  for (const std::string& word : as_limited_user(unused_uid(), 8)) {
    wrapper.push_back(word);
  }
  const pid_t pid = start(
      {"-d", "-f", node, "-P", "touch " + (dir / "ran").string()}, wrapper);
  ASSERT_TRUE(eventually([&] {
    return read_file(trace).find("\"" + node +
                                 "\", O_RDONLY|O_CLOEXEC) = -1 "
                                 "EACCES") != std::string::npos;
  })) << read_file(trace);
  ASSERT_EQ(chmod(node.c_str(), 0644), 0);

  // kelvo opens the node once it has seen the access; what came before it
  // did is dropped, so the press comes after.
  const std::string open_call = "\"" + node + "\", O_RDONLY|O_CLOEXEC) = ";
  const auto opened = [&] {
    const std::string text = read_file(trace);
    for (std::size_t at = text.find(open_call); at != std::string::npos;
         at = text.find(open_call, at + 1)) {
      const std::size_t result = at + open_call.size();
      if (result < text.size() && text[result] >= '0' && text[result] <= '9') {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(eventually(opened, 10s)) << stderr_text();
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(write(seat.master, play.data(), play.size()), 5);
  EXPECT_TRUE(eventually([&] { return fs::exists(dir / "ran"); }, 10s))
      << stderr_text();
  seat.hang_up();
  const auto end = wait_end(pid);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->status, 0);
  EXPECT_EQ(stderr_text(), "");
}

// Named after the fault: the node's watch and the file's share their
// directory's one inotify watch, and the second one made replaced the
// first one's events, so a save in place went unseen.
TEST_F(reliability, a_node_beside_the_buttons_file_leaves_its_saves_seen) {
  if (const std::string why = cannot_run_as_another_user(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  seat_terminal seat;
  ASSERT_TRUE(seat.ready());
  ASSERT_EQ(chmod(seat.node.c_str(), 0644), 0);
  const fs::path node = dir / "remote";
  std::ofstream{node};
  const fs::path buttons = dir / "buttons";
  std::ofstream(buttons) << "play echo first >> " << (dir / "log").string()
                         << "\n";
  std::vector<std::string> wrapper = seat.seat_wrapper(node);
  for (const std::string& word : as_limited_user(unused_uid(), 8)) {
    wrapper.push_back(word);
  }
  const pid_t pid = start({"-d", "-f", node, "-c", buttons}, wrapper);
  const auto press = [&](const std::string& expected) {
    const std::size_t before = read_lines(dir / "log").size();
    EXPECT_EQ(write(seat.master, play.data(), play.size()), 5);
    EXPECT_TRUE(eventually(
        [&] { return read_lines(dir / "log").size() > before; }, 10s))
        << stderr_text();
    const auto lines = read_lines(dir / "log");
    EXPECT_EQ(lines.empty() ? "" : lines.back(), expected);
  };
  press("first");
  std::ofstream(buttons, std::ios::trunc)
      << "play echo second >> " << (dir / "log").string() << "\n";
  ASSERT_TRUE(eventually([&] {
    return stderr_text().find("read again") != std::string::npos;
  })) << stderr_text();
  press("second");
  seat.hang_up();
  const auto end = wait_end(pid);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->status, 0);
}

#if !defined(KELVO_SANITIZED)
TEST_F(reliability, memcheck_finds_no_errors_and_no_growth_with_reports) {
  const std::string valgrind = KELVO_VALGRIND;
  if (valgrind.empty())
    GTEST_SKIP() << "valgrind was not found at configure time";

  // Runs the daemon under memcheck over `reports` reports, one press in 50,
  // and returns valgrind's account of it.
  const auto memcheck = [&](int reports) {
    const fs::path log = dir / ("memcheck-" + std::to_string(reports));
    const pid_t pid =
        start({"-d", "-v", "-f", device, "-M", "true"},
              {valgrind, "--error-exitcode=99", "--leak-check=full",
               "--child-silent-after-fork=yes", "--log-file=" + log.string()});
    std::vector<report_bytes> stream;
    for (int i = 0; i < reports; ++i) {
      stream.push_back(i % 50 == 0 ? menu : report_bytes{0x26, 0, 0, 0, 0});
    }
    send_stream(stream);
    EXPECT_TRUE(!HasFatalFailure() && drained(120s));
    hang_up();
    const auto end = wait_end(pid, 120s);
    EXPECT_TRUE(end && end->exited && end->status == 0) << read_file(log);
    reopen();
    return read_file(log);
  };
  const auto allocations = [](const std::string& text) {
    static const std::regex heap(R"(total heap usage: ([0-9,]+) allocs)");
    std::smatch match;
    if (!std::regex_search(text, match, heap)) return std::string("(none)");
    return match[1].str();
  };

  const std::string few = memcheck(100);
  const std::string many = memcheck(5000);
  EXPECT_NE(few.find("ERROR SUMMARY: 0 errors"), std::string::npos) << few;
  EXPECT_NE(many.find("ERROR SUMMARY: 0 errors"), std::string::npos) << many;
  // The daemon allocates nothing as it serves: 4900 more reports add no
  // allocation. (What the runtime may take once at the start, as a Debug
  // build's libstdc++ does for its emergency pool, is the same for both.)
  EXPECT_NE(allocations(few), "(none)") << few;
  EXPECT_EQ(allocations(few), allocations(many)) << few << many;
}
#endif

}  // namespace
}  // namespace kelvo::testing
