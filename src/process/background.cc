#include "process/background.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "process/exit_signals.h"

namespace kelvo {

pidfh* pidfile_handle = nullptr;

namespace {

// What the signal handler needs to remove the pidfile without calling into
// the pidfile library, whose removal may free memory: the directory and name
// of the file, its identity, and the one process allowed to remove it.
// Written only while the exit signals are blocked; `armed` is set last.
struct signal_removal {
  int file_fd = -1;
  int directory_fd = -1;
  const char* name = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
  pid_t owner = 0;
};

signal_removal removal;
volatile sig_atomic_t removal_armed = 0;

bool arm_signal_removal(const char* path) {
  struct stat locked {};
  if (fstat(pidfile_fileno(pidfile_handle), &locked) != 0) return false;
  const int directory = platform::open_parent_directory(path, &removal.name);
  if (directory < 0) return false;
  removal.directory_fd = directory;
  removal.file_fd = pidfile_fileno(pidfile_handle);
  removal.device = locked.st_dev;
  removal.inode = locked.st_ino;
  removal.owner = getpid();
  removal_armed = 1;
  return true;
}

void disarm_signal_removal() {
  if (removal_armed == 0) return;
  removal_armed = 0;
  close(removal.directory_fd);
  removal.directory_fd = -1;
}

}  // namespace

void lock_pidfile(const daemon_options& options) {
  // From the moment the pidfile exists until the detached daemon has written
  // its ID, an exit signal could otherwise strike a process that no longer
  // owns the pidfile, or one that does not own it yet.
  block_exit_signals();

  pid_t other_pid = -1;
  pidfile_handle = pidfile_open(options.pidfile_path, 0600, &other_pid);
  if (pidfile_handle == nullptr) {
    if (errno == EEXIST) {
      errx(1, "Daemon already running, pid: %jd.",
           static_cast<std::intmax_t>(other_pid));
    }
    warn("Cannot open or create pidfile");
  } else if (!arm_signal_removal(options.pidfile_path)) {
    // Without a way to remove it on SIGHUP or SIGINT, the file would outlive
    // the daemon: better to run without one.
    const int error = errno;
    pidfile_remove(pidfile_handle);
    pidfile_handle = nullptr;
    errno = error;
    warn("Cannot open or create pidfile");
  }

  // A signal that came while the pidfile was being opened ends this process
  // here, pidfile removed, before there is a second process to confuse.
  deliver_pending_exit_signals();
}

void detach() {
  if (daemon(0, 0) < 0) {
    const int error = errno;
    disarm_signal_removal();
    pidfile_remove(pidfile_handle);
    pidfile_handle = nullptr;
    errno = error;
    err(1, "daemon");
  }

  // Only the detached process returns from daemon(). Exit signals sent to the
  // process that was started are lost with it; that process ended with 0.
  removal.owner = getpid();
  pidfile_write(pidfile_handle);
  unblock_exit_signals();
}

void remove_pidfile() {
  disarm_signal_removal();
  // A kelvo that has become another user (-u) may not remove a pidfile in
  // root's directory: emptied, it names no process, and the next start
  // takes it over.
  if (pidfile_handle != nullptr) {
    static_cast<void>(ftruncate(pidfile_fileno(pidfile_handle), 0));
  }
  pidfile_remove(pidfile_handle);
  pidfile_handle = nullptr;
}

void remove_pidfile_from_signal_handler() {
  if (removal_armed == 0 || removal.owner != getpid()) return;
  const int saved = errno;
  static_cast<void>(ftruncate(removal.file_fd, 0));
  struct stat on_disk {};
  if (fstatat(removal.directory_fd, removal.name, &on_disk,
              AT_SYMLINK_NOFOLLOW) == 0 &&
      on_disk.st_dev == removal.device && on_disk.st_ino == removal.inode) {
    unlinkat(removal.directory_fd, removal.name, 0);
  }
  errno = saved;
}

void drop_pidfile_in_child() {
  disarm_signal_removal();
  pidfile_close(pidfile_handle);
  pidfile_handle = nullptr;
}

}  // namespace kelvo
