// The receiver's input device, held for kelvo alone while it acts on the
// remote: the system's driver for the receiver also turns every press into
// a key event, and a desktop that got them would act on each press a second
// time.
#pragma once

#include <cstdint>

#include "platform/descriptor.h"
#include "platform/platform.h"

namespace kelvo {

class input_grab {
 public:
  input_grab() = default;

  // Finds the input device of the receiver open on `device_fd`, opens it
  // and holds it. When it cannot, it says so once on standard error and
  // kelvo goes on without it; when another program holds the device,
  // waiting() is true and retry() tries again; when the device's node is
  // the seat's and not yet this user's, access_changed() tries again once
  // its access has changed, without a word. A receiver without an
  // input device (a FIFO, say) is held by no one, and nothing is said.
  static input_grab take(int device_fd);

  // Whether kelvo holds the input device or has tried to (a receiver that
  // has none included): false only for an input_grab that never took
  // anything, which lets go of nothing.
  bool taken() const { return state_ != state::none; }

  bool waiting() const { return state_ == state::busy; }
  // How long to wait before the next retry(): tens of milliseconds at first,
  // since another kelvo that is letting go (at a switch of the seat's user)
  // does so at once, then a second for a program that holds on.
  int retry_delay_ms() const;
  void retry();

  void access_changed();

  // The input device's node, once found ("" before).
  const char* path() const { return path_.data(); }

  // The held device's descriptor, or -1: every command's child closes it,
  // so that the device goes back to the desktop when kelvo ends.
  int fd() const { return input_.get(); }

 private:
  enum class state : std::uint8_t { none, held, busy, no_access, given_up };

  void open_and_hold();

  platform::descriptor input_;
  platform::input_device_path path_{};
  state state_ = state::none;
  int retries_ = 0;
  bool said_busy_ = false;
};

}  // namespace kelvo
