// The watches on FreeBSD, through kqueue: the file's directory is watched
// for its entries (a rename into it, a removal), or while it is not there
// the nearest directory that is, for it to come; and the file itself, by a
// descriptor that is opened again at each watch(), for being written and
// closed, removed, renamed or given another owner or mode. Opening the
// file follows a symbolic link to what it names. FreeBSD has no seats, so
// nodes are not watched: their access does not move from user to user.
#include <fcntl.h>
#include <sys/event.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "platform/watch.h"

namespace kelvo::platform {
namespace {

bool add_vnode_filter(int queue, int fd, unsigned events) {
  struct kevent change {};
  EV_SET(&change, static_cast<uintptr_t>(fd), EVFILT_VNODE, EV_ADD | EV_CLEAR,
         events, 0, nullptr);
  return kevent(queue, &change, 1, nullptr, 0, nullptr) == 0;
}

constexpr unsigned directory_events =
    NOTE_WRITE | NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE;
constexpr unsigned file_events_mask =
    NOTE_WRITE | NOTE_EXTEND | NOTE_CLOSE_WRITE | NOTE_ATTRIB | NOTE_DELETE |
    NOTE_RENAME | NOTE_LINK | NOTE_REVOKE;
// A write begins a save; the writer's close, or the file's end, ends it. A
// new mode or owner (NOTE_ATTRIB, which a truncation posts too) is only a
// change: an empty file is told apart by its reading.
constexpr unsigned save_begins = NOTE_WRITE | NOTE_EXTEND;
constexpr unsigned save_ends = NOTE_CLOSE_WRITE | NOTE_DELETE | NOTE_RENAME;

// Where the directory's and the file's descriptors are kept.
enum : std::size_t { directory, file };

bool same_file(int a, int b) {
  struct stat first {};
  struct stat second {};
  return a >= 0 && b >= 0 && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

file_watch::~file_watch() {
  for (const watched_entry& entry : entries_) {
    if (entry.id >= 0) close(entry.id);
  }
  if (queue_ >= 0) close(queue_);
}

bool file_watch::open_queue() {
  if (queue_ < 0) {
    queue_ = kqueue();
    if (queue_ >= 0) fcntl(queue_, F_SETFD, FD_CLOEXEC);
  }
  return queue_ >= 0;
}

bool file_watch::watch(const char* path) {
  directory_path parent{};
  file_name name{};
  if (!split_path(path, parent, name) || !open_queue()) return false;
  const int old_file = entries_[file].id;
  entries_[file].id = -1;
  // Closing the old descriptors drops their filters.
  if (entries_[directory].id >= 0) close(entries_[directory].id);
  entries_[directory] = watched_entry{};
  // The directory, or while it is not there the nearest one that is, whose
  // entries then change when the way to the file is made.
  directory_path nearest = parent;
  for (;;) {
    entries_[directory].id =
        open(nearest.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (entries_[directory].id >= 0 || (errno != ENOENT && errno != ENOTDIR) ||
        std::strcmp(nearest.data(), "/") == 0) {
      break;
    }
    directory_path above{};
    file_name ignored{};
    if (!split_path(nearest.data(), above, ignored)) break;
    nearest = above;
  }
  const bool opened = entries_[directory].id >= 0;
  const int error = errno;
  if (opened &&
      !add_vnode_filter(queue_, entries_[directory].id, directory_events)) {
    if (old_file >= 0) close(old_file);
    return false;
  }
  entries_[file].holds_file = true;
  entries_[file].id = opened && std::strcmp(nearest.data(), parent.data()) == 0
                          ? openat(entries_[directory].id, name.data(),
                                   O_RDONLY | O_CLOEXEC | O_NONBLOCK)
                          : -1;
  // A save under way on another file than the one now there is over.
  if (!same_file(old_file, entries_[file].id)) being_written_ = false;
  if (old_file >= 0) close(old_file);
  if (entries_[file].id >= 0) {
    add_vnode_filter(queue_, entries_[file].id, file_events_mask);
  }
  errno = error;
  return opened;
}

void file_watch::renew_after_fork() {
  if (queue_ < 0) return;
  // The old queue's descriptor is gone in this process; its number may
  // already stand for something else, so it is not closed.
  queue_ = -1;
  if (!open_queue()) return;
  if (entries_[directory].id >= 0) {
    add_vnode_filter(queue_, entries_[directory].id, directory_events);
  }
  if (entries_[file].id >= 0) {
    add_vnode_filter(queue_, entries_[file].id, file_events_mask);
  }
  struct kevent missed {};
  EV_SET(&missed, 0, EVFILT_USER, EV_ADD | EV_ONESHOT, NOTE_TRIGGER, 0,
         nullptr);
  kevent(queue_, &missed, 1, nullptr, 0, nullptr);
}

file_events file_watch::collect() {
  file_events events;
  if (queue_ < 0) return events;
  std::array<struct kevent, 8> happened{};
  const timespec no_wait{0, 0};
  for (;;) {
    const int count = kevent(queue_, nullptr, 0, happened.data(),
                             static_cast<int>(happened.size()), &no_wait);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    events.file = true;
    for (int i = 0; i < count; ++i) {
      const struct kevent& change = happened[static_cast<std::size_t>(i)];
      if (change.filter != EVFILT_VNODE || entries_[file].id < 0 ||
          change.ident != static_cast<uintptr_t>(entries_[file].id)) {
        continue;
      }
      if ((change.fflags & save_ends) != 0) {
        being_written_ = false;
      } else if ((change.fflags & save_begins) != 0) {
        being_written_ = true;
      }
    }
  }
  return events;
}

node_watch::~node_watch() = default;

bool node_watch::watch(std::size_t slot, const char* /*path*/) {
  unwatch(slot);
  errno = ENOTSUP;
  return false;
}

void node_watch::unwatch(std::size_t slot) {
  nodes_[slot] = -1;
  names_[slot].fill('\0');
}

node_events node_watch::collect() { return {}; }

bool access_follows_seat(const char* /*path*/) { return false; }

}  // namespace kelvo::platform
