#include "remote/input_grab.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace kelvo {

input_grab input_grab::take(int device_fd) {
  input_grab grab;
  if (!platform::find_input_device(device_fd, grab.path_)) return grab;
  grab.input_.reset(open(grab.path_.data(), O_RDONLY | O_CLOEXEC));
  if (!grab.input_.valid()) {
    warnx("cannot open %s (%s): the desktop gets the remote's presses as well",
          grab.path_.data(), std::strerror(errno));
    return grab;
  }
  grab.waiting_ = true;
  grab.retry();
  if (!grab.waiting_) return grab;
  warnx(
      "%s is held by another program: the desktop gets the remote's "
      "presses as well until kelvo can hold it",
      grab.path_.data());
  return grab;
}

void input_grab::retry() {
  if (!waiting_) return;
  if (platform::grab_input_device(input_.get()) == 0) {
    waiting_ = false;
  } else if (errno != EBUSY) {
    waiting_ = false;
    warnx("cannot hold %s (%s): the desktop gets the remote's presses as well",
          path_.data(), std::strerror(errno));
    input_.reset();
  }
}

}  // namespace kelvo
