// The keys that kelvo sends on to the desktop: while it holds the
// receiver's input device, the key events of every press that is not its
// own go on through a key device of kelvo's (remote/routing.h says which).
// The key device goes with its descriptor: a kelvo that ends, however it
// ends, takes it away, and the grab of the input device ends with it.
#pragma once

#include "platform/descriptor.h"
#include "remote/routing.h"

namespace kelvo {

class pass_through {
 public:
  // Opens uinput while kelvo still may: the system's kelvo does so as root,
  // before it becomes its user. Says nothing; a failure is said once, when
  // kelvo first holds the input device.
  void open();

  // Whether the key events of the input device are read and sent on.
  bool passes() const { return device_made_ && passing_; }

  // Whether input_held() was told of the hold under way.
  bool started() const { return started_; }

  // Whether a press under way is down on the key device.
  bool has_keys_down() const;

  // kelvo has come to hold the input device open on `input_fd` (its
  // events from the grab on wait there): the key device is made the first
  // time, opening uinput first where it is not open yet (again, where an
  // open failed before). Where uinput cannot be had, every button stays
  // kelvo's.
  void input_held(int input_fd);

  // A press that was to go on to the desktop goes nowhere, since uinput
  // could not be had: said once, with what would mend it.
  void missed();

  // kelvo lets the input device go or stops acting on the remote: the keys
  // down on the key device are let up, and nothing passes until
  // input_held().
  void stopped();

  // The report in hand makes a press of `which`'s key that goes to `where`.
  void press(button which, route where);

  // Reads the events that wait on the input device and sends on those
  // that pass; then the report's decision, if no key's press met it, is
  // forgotten.
  void take_events(int input_fd);

  // The key device's descriptor, or -1: every command's child closes it.
  int fd() const { return uinput_.get(); }

 private:
  void send(const key_writes& writes);

  platform::descriptor uinput_;
  // Why there is no key device: what failed, and its errno.
  const char* failed_ = nullptr;
  int error_ = 0;
  bool opened_ = false;
  bool device_made_ = false;
  bool passing_ = false;
  bool started_ = false;
  bool said_ = false;
  key_routes routes_;
};

}  // namespace kelvo
