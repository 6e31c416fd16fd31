// Changes to what kelvo follows, told by the kernel as they are made: on
// Linux through inotify, on FreeBSD through kqueue. Each watch is one
// descriptor that polls readable when something changed; collect() then
// says what. A watch only has a change taken up sooner: what a file holds,
// and whether kelvo may read a node, is asked of the file and the node
// themselves whenever it matters.
#pragma once

#include <limits.h>

#include <array>
#include <cstddef>

#include "platform/platform.h"

namespace kelvo::platform {

struct file_events {
  // Something about the file may have changed: it was written, replaced by
  // a rename, removed, given another owner or mode, or (on Linux) a
  // directory or link on its way changed. Look at it again.
  bool file = false;
  // The kernel dropped changes it could not queue: look at it again, and
  // at anything else that may have changed meanwhile.
  bool overflow = false;
};

// The watch of one file, as its path names it.
class file_watch {
 public:
  file_watch() = default;
  file_watch(const file_watch&) = delete;
  file_watch& operator=(const file_watch&) = delete;
  ~file_watch();

  // Watches the file at `path`, an absolute path: its entry in its
  // directory, so that a file that an editor replaces by a rename is seen,
  // and the file itself, for its writes and their end. A directory that is
  // not there is waited for in the nearest one that is. On Linux every
  // symbolic link on the way is followed to what it names, and each
  // directory's own entry is watched in the directory above it, so that a
  // link or directory on the way that changes is seen too. On FreeBSD the
  // watch is of the file's own directory and the file alone (a link as the
  // last step is seen to change, in that directory): a link or directory
  // further up that comes to lead elsewhere is not told, and is taken up
  // at the next press, which looks at the path again. Called again after a
  // change, it watches what the path leads to now. Returns false, errno
  // set, when the kernel will not watch some of it.
  bool watch(const char* path);

  // A write to the file came that nothing has ended yet (its writer's
  // close, another file in its place): a save under way, whose text may
  // not be whole.
  bool being_written() const { return being_written_; }

  // To be called in the process that runs on after daemon(3): FreeBSD's
  // kqueue does not survive a fork, so the watch is made anew there, and
  // tells of a change once, for what may have changed meanwhile. Linux's
  // inotify survives it as it is.
  void renew_after_fork();

  // Stops watching, as when the descriptor no longer works, without closing
  // what may no longer be the watch's descriptor.
  void abandon() { queue_ = -1; }

  // The descriptor to poll, or -1 while nothing is watched.
  int fd() const { return queue_; }

  // What changed since the last call; does not wait.
  file_events collect();

 private:
  bool open_queue();

  int queue_ = -1;
  // On Linux: an entry `name` of the directory whose inotify watch is `id`,
  // for the file and each link on its way (`holds_file`) and for each of
  // their directories in the directory above it, or for a directory that
  // is not there in the nearest one that is; and the file itself, whose
  // writes tell of a save under way (`is_file`, no name). On FreeBSD: [0]
  // the directory (or the nearest that is there) and [1] the file, by
  // descriptors that kqueue watches.
  struct watched_entry {
    int id = -1;
    file_name name{};
    bool holds_file = false;
    bool is_file = false;
  };
  static constexpr std::size_t most_entries = 20;
  std::array<watched_entry, most_entries> entries_{};
  bool being_written_ = false;
};

struct node_events {
  // A watched node's attributes changed (its mode, owner or access list),
  // or its entry came or went.
  std::array<bool, 2> changed{};
  // The receiver's node (slot 0) went away.
  bool receiver_gone = false;
  // The kernel dropped changes: look at both nodes again.
  bool overflow = false;
};

// The watch of the receiver's node and its input device's, for their
// access, which the seat hands from user to user.
class node_watch {
 public:
  static constexpr std::size_t slots = 2;

  node_watch() = default;
  node_watch(const node_watch&) = delete;
  node_watch& operator=(const node_watch&) = delete;
  ~node_watch();

  // Watches the node at `path` in `slot` (replacing what the slot watched)
  // for changes of its access and for its removal, through its directory,
  // so that a node this process may not read yet can be watched too; a
  // symbolic link is followed to the node it names. Returns false with
  // errno set, ENOTSUP where access is never handed from user to user
  // (FreeBSD, which has no seats).
  bool watch(std::size_t slot, const char* path);
  void unwatch(std::size_t slot);

  void abandon() { queue_ = -1; }
  int fd() const { return queue_; }
  node_events collect();

 private:
  int queue_ = -1;
  std::array<int, slots> nodes_{-1, -1};
  std::array<file_name, slots> names_{};
};

// Whether access to the node at `path`, which this process may not read
// now, is handed out by the seat: on Linux, a device node with an access
// list, as logind gives the nodes of a seat to the user of its active
// session, or one that udev has tagged for logind (uaccess). Such a node
// may become readable later; another kind never will by itself.
bool access_follows_seat(const char* path);

}  // namespace kelvo::platform
