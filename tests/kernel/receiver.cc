// A virtual Apple IR receiver for the kernel tests: a USB HID gadget on
// dummy_hcd, made through configfs, so that the guest kernel sees a real USB
// device (05ac:PRODUCT) and serves it with usbcore, usbhid, hid-appleir and
// hidraw, and udev matches it by its USB attributes.
//
//   receiver plug NAME PRODUCT UDC   make gadget NAME (if new), give it the
//                                    product ID PRODUCT (hex) and connect it
//                                    to UDC, such as dummy_udc.0
//   receiver send NAME REPORT...     send reports, each as ten hex digits
//                                    (2587ee9604); REPORT*N sends it N times,
//                                    REPORT*N/MS N times MS milliseconds
//                                    apart, as a held button repeats
//   receiver unplug NAME             disconnect the gadget (it can be
//                                    plugged in again)
//   receiver grabbed EVENT           whether another program holds the
//                                    input device EVENT (/dev/input/eventN)
//                                    for itself: exit status 0 if so, 1 if
//                                    not
//   receiver hold EVENT SECONDS      holds EVENT for itself that long,
//                                    printing "holding" once it does
//   receiver keys EVENT SECONDS      prints "ready", then each key event of
//                                    the input device EVENT as "CODE VALUE"
//                                    (1 pressed, 2 autorepeat, 0 released)
//                                    for SECONDS, or until the device goes
//   receiver switch NAME NODE EVENT UID OLD NEW REPORT
//                                    times a switch of the seat's user, as
//                                    logind moves the access lists: from
//                                    the moment NODE's list names UID alone,
//                                    prints the seconds until EVENT's does
//                                    and until process NEW holds EVENT,
//                                    process OLD having let it go; sends
//                                    REPORT on NAME half a second after
//                                    NODE's move. Fails after 10 s.
//
// Needs configfs mounted on /sys/kernel/config and the modules dummy_hcd,
// libcomposite and usb_f_hid loaded.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using report = std::array<std::uint8_t, 5>;

const fs::path gadgets = "/sys/kernel/config/usb_gadget";

// Vendor page; input reports 0x25 (fresh) and 0x26 (repeat) of four bytes
// each, as the receiver describes itself.
constexpr std::array<std::uint8_t, 31> report_descriptor{
    0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x15, 0x00, 0x26, 0xff,
    0x00, 0x75, 0x08, 0x85, 0x25, 0x95, 0x04, 0x09, 0x01, 0x81, 0x02,
    0x85, 0x26, 0x95, 0x04, 0x09, 0x01, 0x81, 0x02, 0xc0};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "receiver: %s\n", message.c_str());
  std::exit(1);
}

void write_file(const fs::path& path, std::string_view content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) fail("open " + path.string() + ": " + std::strerror(errno));
  const ssize_t written = write(fd, content.data(), content.size());
  const int error = errno;
  close(fd);
  if (written != static_cast<ssize_t>(content.size())) {
    fail("write " + path.string() + ": " + std::strerror(error));
  }
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  if (!in) fail("cannot read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path function_dir(const std::string& name) {
  return gadgets / name / "functions" / ("hid." + name);
}

// The kernel serves only a few HID gadget functions at once, so a gadget is
// made once and given the product of each plug.
void make_gadget(const std::string& name, unsigned product) {
  const fs::path gadget = gadgets / name;
  std::array<char, 16> id{};
  std::snprintf(id.data(), id.size(), "0x%04x", product);
  if (fs::exists(gadget)) {
    write_file(gadget / "idProduct", id.data());
    return;
  }
  fs::create_directory(gadget);
  write_file(gadget / "idVendor", "0x05ac");
  write_file(gadget / "idProduct", id.data());
  write_file(gadget / "bcdUSB", "0x0200");
  const fs::path strings = gadget / "strings" / "0x409";
  fs::create_directories(strings);
  write_file(strings / "manufacturer", "Apple Computer, Inc.");
  write_file(strings / "product", "IR Receiver");
  write_file(strings / "serialnumber", name);
  const fs::path config = gadget / "configs" / "c.1";
  fs::create_directories(config);
  write_file(config / "MaxPower", "100");

  const fs::path function = function_dir(name);
  fs::create_directories(function);
  write_file(function / "protocol", "0");
  write_file(function / "subclass", "0");
  write_file(function / "report_length", "5");
  write_file(function / "report_desc",
             {reinterpret_cast<const char*>(report_descriptor.data()),
              report_descriptor.size()});
  fs::create_directory_symlink(function, config / function.filename());
}

// The gadget side's character device, found by its device number.
fs::path gadget_node(const std::string& name) {
  std::string number = read_text(function_dir(name) / "dev");
  while (!number.empty() && number.back() == '\n') number.pop_back();
  const std::string uevent = read_text("/sys/dev/char/" + number + "/uevent");
  const std::string key = "DEVNAME=";
  const std::size_t at = uevent.find(key);
  if (at == std::string::npos) fail("no device name for " + number);
  const std::size_t end = uevent.find('\n', at);
  return "/dev/" + uevent.substr(at + key.size(), end - at - key.size());
}

report parse_report(std::string_view text) {
  report bytes{};
  if (text.size() != 2 * bytes.size()) fail("bad report " + std::string(text));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::string pair(text.substr(2 * i, 2));
    char* end = nullptr;
    const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) fail("bad report " + std::string(text));
    bytes[i] = static_cast<std::uint8_t>(value);
  }
  return bytes;
}

// A report, and how long after the one before it is to be sent (0: as soon
// as the host takes it).
struct timed_report {
  report bytes;
  int after_ms = 0;
};

// Each argument is one report, REPORT*N for N copies of it, or REPORT*N/MS
// for N copies MS milliseconds apart.
std::vector<timed_report> parse_reports(int argc, char** argv, int first) {
  std::vector<timed_report> reports;
  for (int i = first; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const std::size_t star = arg.find('*');
    const report bytes = parse_report(arg.substr(0, star));
    int copies = 1;
    int apart = 0;
    if (star != std::string_view::npos) {
      const std::string count(arg.substr(star + 1));
      copies = std::atoi(count.c_str());
      const std::size_t slash = count.find('/');
      if (slash != std::string::npos) {
        apart = std::atoi(count.c_str() + slash + 1);
        if (apart < 1) fail("bad interval in " + std::string(arg));
      }
      if (copies < 1) fail("bad count in " + std::string(arg));
    }
    reports.insert(reports.end(), static_cast<std::size_t>(copies),
                   timed_report{bytes, apart});
  }
  return reports;
}

// The gadget queues one report at a time; the next write waits until the
// host has polled the last one. A host that never polls (nobody has the
// hidraw node open) is reported instead of hanging the test. Paced reports
// keep to their schedule from the first write on.
void send(const std::string& name, const std::vector<timed_report>& reports) {
  const fs::path node = gadget_node(name);
  const int fd = open(node.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) fail("open " + node.string() + ": " + std::strerror(errno));
  auto due = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (reports[i].after_ms > 0) {
      due += std::chrono::milliseconds(reports[i].after_ms);
      std::this_thread::sleep_until(due);
    } else {
      due = std::chrono::steady_clock::now();
    }
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, 5000) != 1) {
      fail("the host did not take report " + std::to_string(i));
    }
    const ssize_t written =
        write(fd, reports[i].bytes.data(), reports[i].bytes.size());
    if (written != static_cast<ssize_t>(reports[i].bytes.size())) {
      fail("write " + node.string() + ": " + std::strerror(errno));
    }
  }
  // The last write returns before the host has taken that report.
  pollfd taken{fd, POLLOUT, 0};
  poll(&taken, 1, 5000);
  close(fd);
}

// Opens EVENT and tries to take it for itself.
int try_grab(const char* event) {
  const int fd = open(event, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(std::string("open ") + event + ": " + std::strerror(errno));
  if (ioctl(fd, EVIOCGRAB, 1) == 0) return fd;
  if (errno != EBUSY) fail(std::string("EVIOCGRAB: ") + std::strerror(errno));
  close(fd);
  return -1;
}

// Whether the access list of `path` names `uid` and no other user.
bool list_names_alone(const char* path, unsigned uid) {
  // The list as the kernel keeps it: a version word, then entries of a
  // tag, a permission and an ID.
  std::array<std::uint8_t, 512> list{};
  const ssize_t size =
      getxattr(path, "system.posix_acl_access", list.data(), list.size());
  if (size < 4) return false;
  constexpr std::uint16_t user_tag = 0x02;
  int named = 0;
  bool names_uid = false;
  for (std::size_t at = 4; at + 8 <= static_cast<std::size_t>(size); at += 8) {
    std::uint16_t tag = 0;
    std::uint32_t id = 0;
    std::memcpy(&tag, list.data() + at, sizeof(tag));
    std::memcpy(&id, list.data() + at + 4, sizeof(id));
    if (tag != user_tag) continue;
    ++named;
    names_uid = names_uid || id == uid;
  }
  return named == 1 && names_uid;
}

// Whether process `pid` has `path` open.
bool has_open(const std::string& pid, const std::string& path) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + pid + "/fd", error)) {
    std::error_code link_error;
    if (fs::read_symlink(fd.path(), link_error) == path) return true;
  }
  return false;
}

int time_switch(char** argv) {
  const std::string name = argv[2];
  const char* node = argv[3];
  const std::string event = argv[4];
  const auto uid = static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10));
  const std::string old_pid = argv[6];
  const std::string new_pid = argv[7];
  const report press = parse_report(argv[8]);
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::seconds(10);
  std::optional<clock::time_point> node_moved;
  std::optional<clock::time_point> event_moved;
  std::optional<clock::time_point> held;
  std::thread presser;
  while (clock::now() < deadline && !(node_moved && event_moved && held)) {
    const auto now = clock::now();
    if (!node_moved && list_names_alone(node, uid)) {
      node_moved = now;
      presser = std::thread([&name, press, at = now] {
        std::this_thread::sleep_until(at + std::chrono::milliseconds(500));
        send(name, {{press}});
      });
    }
    if (node_moved && !event_moved && list_names_alone(event.c_str(), uid)) {
      event_moved = now;
    }
    if (node_moved && !held && has_open(new_pid, event) &&
        !has_open(old_pid, event)) {
      const int fd = try_grab(event.c_str());
      if (fd >= 0) {
        close(fd);
      } else {
        held = now;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (presser.joinable()) presser.join();
  const auto seconds = [&](const std::optional<clock::time_point>& when) {
    return std::chrono::duration<double>(*when - *node_moved).count();
  };
  if (!node_moved) fail(std::string(node) + "'s access list never named the user");
  if (!event_moved) fail(event + "'s access list never named the user");
  if (!held) fail("process " + new_pid + " never held " + event);
  std::printf("%.2f %.2f\n", seconds(event_moved), seconds(held));
  return 0;
}

unsigned parse_product(const char* text) {
  char* end = nullptr;
  const unsigned long product = std::strtoul(text, &end, 16);
  if (*text == '\0' || *end != '\0' || product > 0xffff) {
    fail(std::string("bad product ") + text);
  }
  return static_cast<unsigned>(product);
}

// Prints the key events of `event` until `seconds` have passed or the
// device goes away, as a desktop would get them.
void print_keys(const char* event, int seconds) {
  const int fd = open(event, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(std::string("open ") + event + ": " + std::strerror(errno));
  std::puts("ready");
  std::fflush(stdout);
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    input_event got{};
    if (read(fd, &got, sizeof(got)) != static_cast<ssize_t>(sizeof(got))) {
      break;
    }
    if (got.type == EV_KEY) {
      std::printf("%u %d\n", got.code, got.value);
      std::fflush(stdout);
    }
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view verb = argc > 2 ? argv[1] : "";
  if (verb == "plug" && argc == 5) {
    make_gadget(argv[2], parse_product(argv[3]));
    write_file(gadgets / argv[2] / "UDC", argv[4]);
  } else if (verb == "send" && argc > 3) {
    send(argv[2], parse_reports(argc, argv, 3));
  } else if (verb == "unplug" && argc == 3) {
    write_file(gadgets / argv[2] / "UDC", "\n");
  } else if (verb == "grabbed" && argc == 3) {
    const int fd = try_grab(argv[2]);
    if (fd >= 0) {
      close(fd);
      return 1;
    }
  } else if (verb == "keys" && argc == 4) {
    print_keys(argv[2], std::atoi(argv[3]));
  } else if (verb == "switch" && argc == 9) {
    return time_switch(argv);
  } else if (verb == "hold" && argc == 4) {
    const int fd = try_grab(argv[2]);
    if (fd < 0) fail(std::string(argv[2]) + " is held already");
    // Says so once it holds it, so that a test waits for that rather than
    // try a grab of its own, which could come first.
    std::puts("holding");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[3])));
    close(fd);
  } else {
    std::fputs(
        "usage: receiver plug NAME PRODUCT UDC\n"
        "       receiver send NAME REPORT[*COUNT[/MS]]...\n"
        "       receiver unplug NAME\n"
        "       receiver grabbed EVENT\n"
        "       receiver hold EVENT SECONDS\n"
        "       receiver keys EVENT SECONDS\n"
        "       receiver switch NAME NODE EVENT UID OLD NEW REPORT\n",
        stderr);
    return 2;
  }
  return 0;
}
