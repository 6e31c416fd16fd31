#include <unistd.h>

#include "platform/platform.h"

namespace kelvo::platform {

void reset_getopt() {
#if defined(__GLIBC__)
  // Zero asks glibc to reinitialise completely, including the scan position
  // inside a group of option letters.
  optind = 0;
#else
  optreset = 1;
  optind = 1;
#endif
}

}  // namespace kelvo::platform
