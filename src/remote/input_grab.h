// The receiver's input device, held for kelvo alone while it acts on the
// remote: the system's driver for the receiver also turns every press into
// a key event, and a desktop that got them would act on each press a second
// time.
#pragma once

#include "platform/descriptor.h"
#include "platform/platform.h"

namespace kelvo {

class input_grab {
 public:
  input_grab() = default;

  // Finds the input device of the receiver open on `device_fd`, opens it
  // and holds it. When it cannot, it says so once on standard error and
  // kelvo goes on without it. When another program holds the device,
  // waiting() is true and retry() tries again. A receiver without an input
  // device (a FIFO, say) is held by no one, and nothing is said.
  static input_grab take(int device_fd);

  bool waiting() const { return waiting_; }
  void retry();

  // The held device's descriptor, or -1: every command's child closes it,
  // so that the device goes back to the desktop when kelvo ends.
  int fd() const { return input_.get(); }

 private:
  platform::descriptor input_;
  platform::input_device_path path_{};
  bool waiting_ = false;
};

}  // namespace kelvo
