// Changes told by kqueue: the file's directory is watched for its entries
// (a rename into it, a removal), and the file itself, by a descriptor that
// is opened again at each look (watch_file()), for being written and
// closed, removed, renamed or given another owner or mode. Opening the
// file follows a symbolic link to what it names. FreeBSD has no seats, so
// nodes are not watched: their access does not move from user to user.
#include <fcntl.h>
#include <sys/event.h>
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
constexpr unsigned file_events = NOTE_WRITE | NOTE_EXTEND | NOTE_CLOSE_WRITE |
                                 NOTE_ATTRIB | NOTE_DELETE | NOTE_RENAME |
                                 NOTE_LINK | NOTE_REVOKE;
// A save in place truncates the file first, which posts NOTE_ATTRIB, as a
// new mode does: either begins what only NOTE_CLOSE_WRITE, or some quiet,
// ends.
constexpr unsigned save_begins = NOTE_WRITE | NOTE_EXTEND | NOTE_ATTRIB;
constexpr unsigned save_ends = NOTE_CLOSE_WRITE | NOTE_DELETE | NOTE_RENAME;

// Where the directory's and the file's descriptors are kept.
enum : std::size_t { directory, file };

}  // namespace

change_watch::~change_watch() {
  for (const watched_entry& entry : entries_) {
    if (entry.id >= 0) close(entry.id);
  }
  if (queue_ >= 0) close(queue_);
}

bool change_watch::open_queue() {
  if (queue_ < 0) {
    queue_ = kqueue();
    if (queue_ >= 0) fcntl(queue_, F_SETFD, FD_CLOEXEC);
  }
  return queue_ >= 0;
}

bool change_watch::watch_file(const char* path) {
  directory_path parent{};
  file_name name{};
  if (!split_path(path, parent, name) || !open_queue()) return false;
  // Closing the old descriptors drops their filters.
  for (watched_entry& entry : entries_) {
    if (entry.id >= 0) close(entry.id);
    entry = watched_entry{};
  }
  entries_[directory].id =
      open(parent.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  entries_[directory].name = name;
  if (entries_[directory].id < 0) return false;
  if (!add_vnode_filter(queue_, entries_[directory].id, directory_events)) {
    return false;
  }
  entries_[file].holds_file = true;
  entries_[file].id = openat(entries_[directory].id, name.data(),
                             O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (entries_[file].id >= 0) {
    add_vnode_filter(queue_, entries_[file].id, file_events);
  }
  return true;
}

void change_watch::renew_after_fork() {
  if (queue_ < 0) return;
  // The old queue's descriptor is gone in this process; its number may
  // already stand for something else, so it is not closed.
  queue_ = -1;
  if (!open_queue()) return;
  if (entries_[directory].id >= 0) {
    add_vnode_filter(queue_, entries_[directory].id, directory_events);
  }
  if (entries_[file].id >= 0) {
    add_vnode_filter(queue_, entries_[file].id, file_events);
  }
  struct kevent missed {};
  EV_SET(&missed, 0, EVFILT_USER, EV_ADD | EV_ONESHOT, NOTE_TRIGGER, 0,
         nullptr);
  kevent(queue_, &missed, 1, nullptr, 0, nullptr);
}

bool change_watch::watch_node(std::size_t slot, const char* /*path*/) {
  unwatch_node(slot);
  errno = ENOTSUP;
  return false;
}

void change_watch::unwatch_node(std::size_t slot) {
  nodes_[slot] = -1;
  node_names_[slot].fill('\0');
}

watch_events change_watch::collect() {
  watch_events events;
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
        file_being_written_ = false;
      } else if ((change.fflags & save_begins) != 0) {
        file_being_written_ = true;
      }
    }
  }
  return events;
}

bool access_follows_seat(const char* /*path*/) { return false; }

}  // namespace kelvo::platform
