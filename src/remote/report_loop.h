// Reads the receiver's reports and turns presses into commands.
#pragma once

#include "process/daemon.h"
#include "remote/input_grab.h"

namespace kelvo {

enum class loop_end {
  read_failed,  // an error, or the end of the device
  paired,       // pairing mode printed the key it was waiting for
};

// Reads one report at a time from `device_fd` until a read fails or returns
// nothing, tracing reports with -v and launching a child for every press.
// A read of one to four bytes is an incomplete report: it is neither traced
// nor acted on, and the repeat state stays as it was. While `grab` waits for
// another program to let go of the input device, it is tried again after
// every report and at least once a second.
loop_end run_report_loop(int device_fd, input_grab& grab,
                         const daemon_options& options);

}  // namespace kelvo
