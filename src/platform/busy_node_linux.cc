// A node that another program has open, where it takes one reader at a
// time. Linux's hidraw nodes give every reader every report, so a receiver's
// never does; a node of another kind may.
#include <err.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace kelvo::platform {

void refuse_busy_node(const char* path) {
  errx(1,
       "open %s: %s: another program has the receiver open, and this node "
       "takes one reader at a time: fuser -v %s names it; stop it first",
       path, std::strerror(EBUSY), path);
}

}  // namespace kelvo::platform
