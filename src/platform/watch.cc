// What the watch does the same way on every system.
#include "platform/watch.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace kelvo::platform {

bool change_watch::name_file(const char* path, directory_path& parent) {
  const char* name = nullptr;
  if (!split_path(path, parent, &name)) return false;
  const std::string_view last(name);
  if (last.size() >= name_.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  name_.fill('\0');
  std::memcpy(name_.data(), last.data(), last.size());
  return true;
}

}  // namespace kelvo::platform
