// The pidfile family for systems whose C library lacks it.
//
// A handle keeps the locked file's descriptor, a descriptor of the directory
// it lives in and its name there, so that the file can be removed after the
// daemon has changed its working directory, and the file's identity, so that
// a path that has since been taken over by another file is left alone.
// Handles live in a small static table: nothing here allocates, and
// pidfile_remove() is safe in a signal handler.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/platform.h"

struct pidfh {
  bool in_use;
  int fd;
  int dir_fd;
  std::array<char, NAME_MAX + 1> name;
  dev_t dev;
  ino_t ino;
};

namespace {

// A process holds one pidfile; the spare slots let a test open a few.
std::array<pidfh, 8> handles{};

constexpr int read_attempts = 20;
constexpr long read_pause_ns = 5'000'000;

pidfh* claim_handle() {
  for (pidfh& handle : handles) {
    if (!handle.in_use) {
      handle = pidfh{};
      handle.in_use = true;
      handle.fd = -1;
      handle.dir_fd = -1;
      return &handle;
    }
  }
  return nullptr;
}

void release_handle(pidfh* handle) {
  const int saved = errno;
  if (handle->fd >= 0) close(handle->fd);
  if (handle->dir_fd >= 0) close(handle->dir_fd);
  handle->fd = -1;
  handle->dir_fd = -1;
  handle->in_use = false;
  errno = saved;
}

bool open_parent(const char* path, pidfh* handle) {
  const char* name = nullptr;
  handle->dir_fd = kelvo::platform::open_parent_directory(path, &name);
  if (handle->dir_fd < 0) return false;
  const std::string_view last(name);
  if (last.size() >= handle->name.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(handle->name.data(), name, last.size());
  handle->name[last.size()] = '\0';
  return true;
}

// Reads the ID that the lock holder wrote. The holder writes it only after it
// has detached, so an empty file is given a moment to fill.
pid_t read_holder(const pidfh* handle) {
  const int fd = openat(handle->dir_fd, handle->name.data(),
                        O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  pid_t pid = -1;
  for (int attempt = 0; attempt < read_attempts && pid < 0; ++attempt) {
    std::array<char, 32> text{};
    const ssize_t got = pread(fd, text.data(), text.size() - 1, 0);
    if (got > 0) {
      long value = 0;
      char* end = nullptr;
      errno = 0;
      value = std::strtol(text.data(), &end, 10);
      if (errno == 0 && end != text.data() && (*end == '\n' || *end == '\0') &&
          value > 0 && value <= INT_MAX) {
        pid = static_cast<pid_t>(value);
        break;
      }
    }
    const timespec pause{0, read_pause_ns};
    nanosleep(&pause, nullptr);
  }
  close(fd);
  return pid;
}

bool names_locked_file(const pidfh* handle) {
  struct stat on_disk {};
  return fstatat(handle->dir_fd, handle->name.data(), &on_disk,
                 AT_SYMLINK_NOFOLLOW) == 0 &&
         on_disk.st_dev == handle->dev && on_disk.st_ino == handle->ino;
}

bool is_open_handle(const pidfh* handle) {
  return handle >= handles.data() && handle < handles.data() + handles.size() &&
         handle->in_use;
}

}  // namespace

extern "C" {

pidfh* pidfile_open(const char* path, mode_t mode, pid_t* other_pid) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  pidfh* handle = claim_handle();
  if (handle == nullptr) {
    errno = EMFILE;
    return nullptr;
  }
  if (!open_parent(path, handle)) {
    release_handle(handle);
    return nullptr;
  }
  // No O_TRUNC: the content belongs to whoever holds the lock, and that is
  // not known until flock() has answered.
  handle->fd =
      openat(handle->dir_fd, handle->name.data(),
             O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, mode);
  if (handle->fd < 0) {
    release_handle(handle);
    return nullptr;
  }
  if (flock(handle->fd, LOCK_EX | LOCK_NB) != 0) {
    const bool contended = errno == EWOULDBLOCK;
    if (contended && other_pid != nullptr) *other_pid = read_holder(handle);
    release_handle(handle);
    if (contended) errno = EEXIST;
    return nullptr;
  }
  struct stat locked {};
  if (fstat(handle->fd, &locked) != 0 || ftruncate(handle->fd, 0) != 0) {
    release_handle(handle);
    return nullptr;
  }
  handle->dev = locked.st_dev;
  handle->ino = locked.st_ino;
  return handle;
}

int pidfile_write(pidfh* handle) {
  if (handle == nullptr) return 0;
  if (!is_open_handle(handle)) {
    errno = EINVAL;
    return -1;
  }
  std::array<char, 24> text{};
  const int length = std::snprintf(text.data(), text.size(), "%ld\n",
                                   static_cast<long>(getpid()));
  if (ftruncate(handle->fd, 0) != 0) return -1;
  const auto size = static_cast<std::size_t>(length);
  if (pwrite(handle->fd, text.data(), size, 0) != static_cast<ssize_t>(size)) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  return 0;
}

int pidfile_close(pidfh* handle) {
  if (handle == nullptr) return 0;
  if (!is_open_handle(handle)) {
    errno = EINVAL;
    return -1;
  }
  release_handle(handle);
  return 0;
}

int pidfile_remove(pidfh* handle) {
  if (handle == nullptr) return 0;
  if (!is_open_handle(handle)) {
    errno = EINVAL;
    return -1;
  }
  int result = 0;
  if (names_locked_file(handle) &&
      unlinkat(handle->dir_fd, handle->name.data(), 0) != 0) {
    result = -1;
  }
  const int saved = errno;
  release_handle(handle);
  errno = saved;
  return result;
}

int pidfile_fileno(const pidfh* handle) {
  if (handle == nullptr || !is_open_handle(handle)) {
    errno = EINVAL;
    return -1;
  }
  return handle->fd;
}

}  // extern "C"
