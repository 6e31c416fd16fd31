// A receiver's node that another program has open, on FreeBSD: uhid(4) and
// hidraw(4) take one reader at a time, and a second open gets EBUSY.
#include <err.h>
#include <limits.h>
#include <stdlib.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace kelvo::platform {

void refuse_busy_node(const char* path) {
  // The node's own name, for the service's verb: what a link leads to.
  std::array<char, PATH_MAX> node{};
  const char* name =
      realpath(path, node.data()) != nullptr ? node.data() : path;
  const char* slash = std::strrchr(name, '/');
  if (slash != nullptr) name = slash + 1;
  errx(1,
       "open %s: %s: another program has the receiver open, and FreeBSD's "
       "node takes one reader at a time: fstat %s names it; stop it first "
       "(the service's kelvo: service kelvo stop %s)",
       path, std::strerror(EBUSY), path, name);
}

}  // namespace kelvo::platform
