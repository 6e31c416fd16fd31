#include "process/input_grab.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/key_device.h"
#include "platform/say.h"
#include "platform/watch.h"

namespace kelvo {
namespace {

// Another kelvo lets go at once: fifty tries 20 ms apart (a second), then
// one a second for a program that holds on.
constexpr int prompt_retries = 50;
constexpr int prompt_retry_ms = 20;
constexpr int patient_retry_ms = 1000;

}  // namespace

void input_grab::open_for(int device_fd) {
  if (state_ != state::unopened) return;
  // A receiver without an input device has been looked at all the same: it
  // is not looked for again at every report.
  if (!platform::find_input_device(device_fd, path_)) {
    state_ = state::no_device;
    return;
  }
  open_device();
}

void input_grab::open_device() {
  // Non-blocking: kelvo reads the events that wait while it holds the
  // device, and never waits in a read of it.
  input_.reset(open(path_.data(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (input_.valid()) {
    state_ = state::open;
    return;
  }
  const int error = errno;
  if (error == EACCES && platform::access_follows_seat(path_.data())) {
    state_ = state::no_access;
    return;
  }
  platform::say(
      platform::say_level::warning,
      "cannot open %s (%s): the desktop gets the remote's presses as well",
      path_.data(), std::strerror(error));
  state_ = state::given_up;
}

void input_grab::hold(int device_fd) {
  wanted_ = true;
  open_for(device_fd);
  if (state_ == state::open) {
    retries_ = 0;
    try_hold();
  }
}

void input_grab::let_go() {
  wanted_ = false;
  if (state_ == state::held) {
    platform::release_input_device(input_.get());
  }
  if (state_ == state::held || state_ == state::busy) state_ = state::open;
  // A node that the seat's user alone may read, and this user no longer
  // may, is closed: the next user's key events are not this kelvo's to
  // read. access_changed() opens it again once it is this user's.
  if (state_ == state::open && platform::access_follows_seat(path_.data()) &&
      access(path_.data(), R_OK) != 0) {
    input_.reset();
    state_ = state::no_access;
  }
}

int input_grab::retry_delay_ms() const {
  return retries_ < prompt_retries ? prompt_retry_ms : patient_retry_ms;
}

void input_grab::retry() {
  if (waiting()) try_hold();
}

void input_grab::try_hold() {
  if (platform::grab_input_device(input_.get()) == 0) {
    // What the device sent before went to every reader: the events that
    // kelvo reads from now on are its alone.
    platform::drop_input_records(input_.get());
    state_ = state::held;
    return;
  }
  if (errno != EBUSY) {
    platform::say(
        platform::say_level::warning,
        "cannot hold %s (%s): the desktop gets the remote's presses as well",
        path_.data(), std::strerror(errno));
    input_.reset();
    state_ = state::given_up;
    return;
  }
  state_ = state::busy;
  // Said once, and only when the holder did not let go at once.
  if (++retries_ > prompt_retries && !said_busy_) {
    said_busy_ = true;
    platform::say(platform::say_level::warning,
                  "%s is held by another program, which alone gets its "
                  "keys (another kelvo, say): kelvo holds it once that "
                  "program lets go",
                  path_.data());
  }
}

void input_grab::access_changed() {
  if (state_ != state::no_access) return;
  open_device();
  if (state_ == state::open && wanted_) {
    retries_ = 0;
    try_hold();
  }
}

}  // namespace kelvo
