#include "process/receiver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/say.h"
#include "remote/report.h"

namespace kelvo {
namespace {

// Whether this process may read `node` only as far as its access list
// says, as the seat's user does: root, the node's owner and its group read
// it whoever is at the seat.
bool access_from_the_list(const struct stat& node) {
  const uid_t user = geteuid();
  if (user == 0 || node.st_uid == user || node.st_gid == getegid()) {
    return false;
  }
  std::array<gid_t, 256> groups{};
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  if (count < 0) return true;
  return std::find(groups.begin(), groups.begin() + count, node.st_gid) ==
         groups.begin() + count;
}

}  // namespace

bool open_receiver(receiver& receiver, const char* path, bool may_wait) {
  receiver.path = path;
  receiver.device.reset(open(path, O_RDONLY | O_CLOEXEC));
  const int error = errno;
  if (!receiver.device.valid() && error == EBUSY) return false;
  // Only an absolute path is followed: the daemon's working directory may
  // change.
  struct stat status {};
  const bool seat_node =
      path[0] == '/' && stat(path, &status) == 0 && S_ISCHR(status.st_mode) &&
      access_from_the_list(status) &&
      (receiver.device.valid() || platform::access_follows_seat(path));
  if (seat_node) receiver.follows_seat = receiver.watch.watch(0, path);
  if (receiver.device.valid()) {
    // A directory opens, and its first read fails: it is no receiver.
    if (fstat(receiver.device.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
      errno = EISDIR;
      err(1, "open %s", path);
    }
    return true;
  }
  if (error != EACCES || !receiver.follows_seat || !may_wait) {
    errno = error;
    err(1, "open %s", path);
  }
  // Access may have come between the open and the watch, which tells only
  // of changes made after it: one more look sees it.
  receiver.may_read = access(path, R_OK) == 0;
  if (!receiver.may_read) {
    warnx("open %s: %s: waiting until this user may read it", path,
          std::strerror(error));
  }
  return true;
}

void take_node_events(receiver& receiver) {
  const platform::node_events events = receiver.watch.collect();
  if (!receiver.follows_seat) return;
  if (events.receiver_gone && !receiver.device.valid()) receiver.gone = true;
  // After an overflow nothing is known: both are looked at again.
  if (events.changed[0] || events.overflow) {
    const bool could = receiver.may_read;
    receiver.may_read = access(receiver.path, R_OK) == 0;
    if (!could && receiver.may_read) drop_waiting_reports(receiver);
  }
  if ((events.changed[1] || events.overflow) &&
      receiver.input.path()[0] != '\0') {
    receiver.may_read_input = access(receiver.input.path(), R_OK) == 0;
    receiver.input.access_changed();
  }
}

bool reports_waiting(const receiver& receiver) {
  pollfd ready{receiver.device.get(), POLLIN, 0};
  return receiver.device.valid() && poll(&ready, 1, 0) == 1 &&
         (ready.revents & POLLIN) != 0;
}

void drop_waiting_reports(const receiver& receiver) {
  remote_report report{};
  while (reports_waiting(receiver) &&
         read(receiver.device.get(), report.data(), report.size()) > 0) {
  }
}

void open_when_readable(receiver& receiver) {
  receiver.device.reset(open(receiver.path, O_RDONLY | O_CLOEXEC));
  // Read access can go again before the open; then kelvo waits on.
  if (!receiver.device.valid()) receiver.may_read = false;
}

bool may_read_now(const receiver& receiver) {
  return !receiver.follows_seat || access(receiver.path, R_OK) == 0;
}

void set_input(receiver& receiver, const serving_steps& steps) {
  if (steps.release_input) {
    receiver.input.let_go();
    receiver.watch.unwatch(1);
  }
  if (steps.take_input && receiver.device.valid()) {
    receiver.input.hold(receiver.device.get());
    if (receiver.follows_seat && receiver.input.path()[0] != '\0') {
      receiver.watch.watch(1, receiver.input.path());
      // Its access may have come between the open and the watch.
      receiver.input.access_changed();
      receiver.may_read_input = access(receiver.input.path(), R_OK) == 0;
    }
  }
}

lock_claim claim_lock(receiver& receiver) {
  if (receiver.locked) return lock_claim::held;
  if (receiver.lock_unsupported) return lock_claim::unsupported;
  if (flock(receiver.device.get(), LOCK_EX | LOCK_NB) == 0) {
    receiver.locked = true;
    return lock_claim::taken;
  }
  if (errno == EWOULDBLOCK) return lock_claim::refused;
  platform::say(platform::say_level::warning,
                "cannot lock %s (%s): another kelvo reading it may act on "
                "the same presses",
                receiver.path, std::strerror(errno));
  receiver.lock_unsupported = true;
  return lock_claim::unsupported;
}

void release_lock(receiver& receiver) {
  if (!receiver.locked) return;
  flock(receiver.device.get(), LOCK_UN);
  receiver.locked = false;
}

}  // namespace kelvo
