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
  // Finds the input device of the receiver open on `device_fd` and opens
  // it without holding it: a kelvo that is to give up its rights opens it
  // while it still may. When it cannot, it says so once on standard error
  // (or in the system log) and kelvo goes on without it; when the device's
  // node is the seat's and not yet this user's, access_changed() tries
  // again once its access has changed, without a word. A receiver without
  // an input device (a FIFO, say) is held by no one, and nothing is said.
  void open_for(int device_fd);

  // Holds the device, opening it first where it is not open yet. When
  // another program holds it, waiting() is true and retry() tries again.
  void hold(int device_fd);

  // Lets the device go back to the desktop, keeping it open (it may not
  // open again once kelvo has given up its rights), but for a node of the
  // seat's that this user may no longer read, which it closes.
  void let_go();

  // Whether kelvo holds the device or means to (it waits for another
  // program, or its receiver has none).
  bool wanted() const { return wanted_; }

  bool waiting() const { return wanted_ && state_ == state::busy; }
  // Whether kelvo holds the device now: only then are its events kelvo's
  // alone.
  bool held() const { return state_ == state::held; }
  // How long to wait before the next retry(): tens of milliseconds at first,
  // since another kelvo that is letting go (at a switch of the seat's user)
  // does so at once, then a second for a program that holds on.
  int retry_delay_ms() const;
  void retry();

  void access_changed();

  // The input device's node, once found ("" before).
  const char* path() const { return path_.data(); }

  // The open device's descriptor, or -1: every command's child closes it,
  // so that the device goes back to the desktop when kelvo ends.
  int fd() const { return input_.get(); }

 private:
  enum class state : std::uint8_t {
    unopened,   // not looked for yet
    no_device,  // the receiver has none
    no_access,  // its node is the seat's, and not this user's yet
    open,       // open, not held
    held,
    busy,      // another program holds it
    given_up,  // it cannot be opened or held; said once
  };

  void open_device();
  void try_hold();

  platform::descriptor input_;
  platform::input_device_path path_{};
  state state_ = state::unopened;
  bool wanted_ = false;
  int retries_ = 0;
  bool said_busy_ = false;
};

}  // namespace kelvo
