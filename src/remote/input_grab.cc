#include "remote/input_grab.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/watch.h"
#include "platform/say.h"

namespace kelvo {
namespace {

// Another kelvo lets go at once: fifty tries 20 ms apart (a second), then
// one a second for a program that holds on.
constexpr int prompt_retries = 50;
constexpr int prompt_retry_ms = 20;
constexpr int patient_retry_ms = 1000;

}  // namespace

input_grab input_grab::take(int device_fd) {
  input_grab grab;
  // A receiver without an input device has been tried all the same: it is
  // not looked for again at every report.
  if (!platform::find_input_device(device_fd, grab.path_)) {
    grab.state_ = state::given_up;
    return grab;
  }
  grab.open_and_hold();
  return grab;
}

void input_grab::open_and_hold() {
  input_.reset(open(path_.data(), O_RDONLY | O_CLOEXEC));
  if (!input_.valid()) {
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
    return;
  }
  state_ = state::busy;
  retries_ = 0;
  retry();
}

int input_grab::retry_delay_ms() const {
  return retries_ < prompt_retries ? prompt_retry_ms : patient_retry_ms;
}

void input_grab::retry() {
  if (state_ != state::busy) return;
  if (platform::grab_input_device(input_.get()) == 0) {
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
  // Said once, and only when the holder did not let go at once.
  if (++retries_ > prompt_retries && !said_busy_) {
    said_busy_ = true;
    platform::say(platform::say_level::warning,
                  "%s is held by another program: the desktop gets the "
                  "remote's presses as well until kelvo can hold it",
                  path_.data());
  }
}

void input_grab::access_changed() {
  if (state_ == state::no_access) open_and_hold();
}

}  // namespace kelvo
