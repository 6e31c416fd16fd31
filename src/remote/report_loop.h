// Reads the receiver's reports and turns presses into commands.
#pragma once

#include "process/daemon.h"
#include "remote/input_grab.h"

namespace kelvo {

enum class loop_end {
  read_failed,    // a read of the device failed with `error`
  end_of_device,  // a read of the device returned nothing
  paired,         // pairing mode printed the key it was waiting for
};

struct loop_result {
  loop_end end = loop_end::read_failed;
  int error = 0;  // errno, with read_failed
};

// Reads one report at a time from `device_fd` until a read fails or returns
// nothing, tracing reports with -v and launching a child for every press.
// A read of one to four bytes is an incomplete report: it is neither traced
// nor acted on, and the repeat state stays as it was. While `grab` waits for
// another program to let go of the input device, it is tried again after
// every report and at least once a second.
loop_result run_report_loop(int device_fd, input_grab& grab,
                            const daemon_options& options);

// In background mode, where standard error is the null device, says in the
// system log why the loop ended when the device failed or ended, naming the
// device. In the foreground kelvo ends without a word, as it always has.
void say_loop_end(const loop_result& result, const daemon_options& options);

}  // namespace kelvo
