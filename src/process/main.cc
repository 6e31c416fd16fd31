// kelvo: runs a shell command for each button pressed on an Apple remote.
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"
#include "process/background.h"
#include "process/exit_signals.h"
#include "process/options.h"
#include "remote/input_grab.h"
#include "remote/report.h"
#include "remote/report_loop.h"

int main(int argc, char* argv[]) {
  using namespace kelvo;

  install_signal_dispositions();

  // getopt() names the program by argv[0] in its diagnostics; give it the
  // short name that the usage text and the err() messages carry.
  if (argc > 0) argv[0] = const_cast<char*>(getprogname());
  const daemon_options options = parse_options(argc, argv);
  if (options.device_path == nullptr) exit_with_usage();

  const int device_fd = open(options.device_path, O_RDONLY);
  if (device_fd < 0) err(1, "open %s", options.device_path);

  // The pidfile is locked before the input device is looked at, so that a
  // second start hears that kelvo runs already, and nothing else.
  if (!options.foreground) lock_pidfile(options);

  input_grab grab;
  if (has_button_command(options)) grab = input_grab::take(device_fd);

  if (!options.foreground) detach();

  say_loop_end(run_report_loop(device_fd, grab, options), options);

  // An exit signal now would only race the same cleanup.
  block_exit_signals();
  remove_pidfile();
  close(device_fd);
  return 0;
}
