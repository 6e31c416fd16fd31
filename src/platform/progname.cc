// getprogname() for C libraries that do not have it. glibc already keeps the
// invocation's short name for its own err() family; returning the same name
// keeps the usage text and the diagnostics in agreement.
#include <errno.h>

#include "platform/platform.h"

extern "C" const char* getprogname() { return program_invocation_short_name; }
