// What the whole process shares: the settings from the command line and the
// handle of the pidfile held in background mode.
#pragma once

#include "remote/report.h"

struct pidfh;

namespace kelvo {

// Filled once from the command line and read-only afterwards. The text
// fields point at the argument strings themselves, which live as long as the
// process; a null pointer means the option was not given.
struct daemon_options {
  // What the command line gives the interpretation of the reports: -v, -k
  // and the buttons' commands. What the loop acts on is this with the
  // buttons file's commands, key and hold time added where the command line
  // gives none (process/buttons_file.h).
  report_settings report;
  const char* device_path = nullptr;
  const char* pidfile_path = "/var/run/kelvo.pid";
  bool foreground = false;
  // The buttons file (-c), whose commands and key the command line's own
  // override.
  const char* buttons_path = nullptr;
  // -t: check the configuration, print what it gives and end.
  bool check_only = false;
  // -V: print kelvo's version and end.
  bool print_version = false;
  // -s: another kelvo's buttons file (the system's), while which gives a
  // command this kelvo acts on nothing and holds nothing.
  const char* aside_path = nullptr;
  // -w: a buttons file that cannot be used at the start is waited for
  // rather than the end of the start.
  bool wait_for_file = false;
  // The words after the options, which a start ignores: the first of them
  // and how many there are.
  const char* first_unread = nullptr;
  int unread_count = 0;
  // A -k text that is not the number of the key it is taken for (said at
  // the start).
  bool key_misread = false;
  // -u: the user kelvo becomes, for good, once it has opened what it must
  // open as root (the receiver, its input device, the pidfile), and before
  // it reads a buttons file or runs a command.
  const char* user = nullptr;
};

// The pidfile held in background mode, or nullptr. Only the background
// start-up fills it; it is set before the report loop starts and never
// changes while the loop runs.
extern pidfh* pidfile_handle;

}  // namespace kelvo
