// Paths taken apart: a path's directory and last component, the directory
// opened for the *at() calls, and one step along a symbolic link.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/platform.h"

namespace kelvo::platform {

bool split_path(const char* path, directory_path& directory,
                const char** name) {
  const std::string_view whole(path);
  const std::size_t slash = whole.rfind('/');
  const std::size_t name_start =
      slash == std::string_view::npos ? 0 : slash + 1;
  if (name_start == whole.size()) {
    errno = EISDIR;
    return false;
  }
  directory.fill('\0');
  if (slash == std::string_view::npos) {
    directory[0] = '.';
  } else if (slash == 0) {
    directory[0] = '/';
  } else if (slash < directory.size()) {
    std::memcpy(directory.data(), path, slash);
  } else {
    errno = ENAMETOOLONG;
    return false;
  }
  *name = path + name_start;
  return true;
}

bool split_path(const char* path, directory_path& directory, file_name& name) {
  const char* last = nullptr;
  if (!split_path(path, directory, &last)) return false;
  const std::string_view component(last);
  if (component.size() >= name.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  name.fill('\0');
  std::memcpy(name.data(), component.data(), component.size());
  return true;
}

int open_parent_directory(const char* path, const char** name) {
  directory_path directory{};
  const char* last = nullptr;
  if (!split_path(path, directory, &last)) return -1;
    // Only a handle on the directory is wanted, not the right to list it.
#if defined(O_PATH)
  constexpr int access = O_PATH;
#elif defined(O_SEARCH)
  constexpr int access = O_SEARCH;
#else
  constexpr int access = O_RDONLY;
#endif
  const int fd = open(directory.data(), access | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) *name = last;
  return fd;
}

link_step follow_link(path_text& path) {
  struct stat status {};
  if (lstat(path.data(), &status) != 0) return link_step::failed;
  if (!S_ISLNK(status.st_mode)) return link_step::not_a_link;
  path_text target{};
  const ssize_t length =
      readlink(path.data(), target.data(), target.size() - 1);
  if (length <= 0) return link_step::failed;
  const std::string_view link(target.data(), static_cast<std::size_t>(length));
  directory_path directory{};
  const char* last = nullptr;
  if (!split_path(path.data(), directory, &last)) return link_step::failed;
  // A relative link is read from the link's own directory; "/" needs no
  // slash after it.
  const std::string_view base = link.front() == '/'
                                    ? std::string_view{}
                                    : std::string_view(directory.data());
  const bool slash = !base.empty() && base.back() != '/';
  if (base.size() + (slash ? 1 : 0) + link.size() >= path.size()) {
    errno = ENAMETOOLONG;
    return link_step::failed;
  }
  path.fill('\0');
  // std::copy, not memcpy: an empty base may have no data at all.
  char* at = std::copy(base.begin(), base.end(), path.begin());
  if (slash) *at++ = '/';
  std::copy(link.begin(), link.end(), at);
  return link_step::followed;
}

}  // namespace kelvo::platform
