// What the whole process shares: the settings from the command line and the
// handle of the pidfile held in background mode.
#pragma once

#include <cstdint>

struct pidfh;

namespace kelvo {

// Filled once from the command line and read-only afterwards. The text
// fields point at the argument strings themselves, which live as long as the
// process; a null pointer means the option was not given. The record that
// the report loop acts on is this one with the buttons file's commands and
// key added where the command line gives none (process/buttons_file.h).
struct daemon_options {
  const char* device_path = nullptr;
  const char* pidfile_path = "/var/run/kelvo.pid";
  bool foreground = false;
  bool verbose = false;
  std::uint8_t pairing_key = 0;
  bool pairing_mode = false;
  const char* menu_command = nullptr;
  const char* play_command = nullptr;
  const char* forward_command = nullptr;
  const char* backward_command = nullptr;
  const char* volume_up_command = nullptr;
  const char* volume_down_command = nullptr;
  // The aluminium remote's centre button; without it the centre is play.
  const char* centre_command = nullptr;
  // The buttons file (-c), whose commands and key the command line's own
  // override.
  const char* buttons_path = nullptr;
};

// The pidfile held in background mode, or nullptr. Only the background
// start-up fills it; it is set before the report loop starts and never
// changes while the loop runs.
extern pidfh* pidfile_handle;

}  // namespace kelvo
