// A key device of kelvo's own, made with the system's uinput: a virtual
// input device whose key events the desktop reads as any keyboard's. kelvo
// sends on through it the key events of the receiver's input device that
// are the desktop's, while it holds that device for itself. Linux and
// FreeBSD (evdev(4)) share the interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvo::platform {

// Where the system's uinput is.
inline constexpr const char uinput_path[] = "/dev/uinput";

// Opens uinput for writing, close-on-exec and non-blocking. Returns the
// descriptor, or -1 with errno set. Only the open needs the access: a
// process that gives up its rights later may still make the device.
int open_uinput(const char* path = uinput_path);

// Makes the device on `uinput_fd`: it has the keys of the input device
// open on `input_fd` (its EV_KEY bits), and its name is that device's after
// "kelvo: ". It has no autorepeat of its own: the input device's
// autorepeat events go through it as they came. Returns 0, or -1 with
// errno set.
int create_key_device(int uinput_fd, int input_fd);

// One event of an input device: its type (EV_KEY, EV_SYN, ...), its code
// and its value (for a key: 1 pressed, 2 autorepeat, 0 released).
struct input_record {
  std::uint16_t type = 0;
  std::uint16_t code = 0;
  std::int32_t value = 0;
};

// The event types and codes kelvo looks at.
inline constexpr std::uint16_t event_sync = 0;    // EV_SYN
inline constexpr std::uint16_t event_key = 1;     // EV_KEY
inline constexpr std::uint16_t sync_dropped = 3;  // SYN_DROPPED

// Reads the events that wait on the input device open (non-blocking) on
// `input_fd` into `records`, at most `capacity` of them. Returns how many,
// 0 when none waits, or -1 with errno set.
int read_input_records(int input_fd, input_record* records,
                       std::size_t capacity);

// Reads and drops every event that waits on the input device open
// (non-blocking) on `input_fd`.
void drop_input_records(int input_fd);

// Sends a key's event on the key device, with the report that ends it.
// Returns 0, or -1 with errno set.
int send_key(int uinput_fd, std::uint16_t code, std::int32_t value);

}  // namespace kelvo::platform
