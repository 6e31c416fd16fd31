// Changes to a few files that kelvo follows, told by the kernel as they are
// made: on Linux through inotify, on FreeBSD through kqueue. The watch is
// one descriptor that polls readable when something changed; collect()
// then says what.
#pragma once

#include <limits.h>

#include <array>
#include <cstddef>

#include "platform/platform.h"

namespace kelvo::platform {

struct watch_events {
  // Something about the watched file changed: it was written, replaced by a
  // rename, removed, given another owner or mode, or a directory or link on
  // its way changed. Look at it again.
  bool file = false;
  // The kernel dropped changes it could not queue: look at everything again.
  bool overflow = false;
  // A watched node's attributes changed (its mode, owner or access list),
  // or it went away (`node_gone`).
  std::array<bool, 2> node{};
  std::array<bool, 2> node_gone{};
};

class change_watch {
 public:
  // Nodes that can be watched at once: the receiver and its input device.
  static constexpr std::size_t node_slots = 2;

  change_watch() = default;
  change_watch(const change_watch&) = delete;
  change_watch& operator=(const change_watch&) = delete;
  ~change_watch();

  // Watches the file at `path`, an absolute path, through its directory, so
  // that a file that an editor replaces by a rename is followed too. A
  // symbolic link is followed to what it names, whose directory is watched
  // as well, and each watched directory's own directory is watched for it,
  // so that a directory made anew, or a link pointed elsewhere, is seen.
  // Called again after each change, it watches what the path leads to now.
  // Returns false with errno set when some directory on the way cannot be
  // watched (one that is not there, say): the watch then tells only of what
  // it does watch.
  bool watch_file(const char* path);

  // Whether the file was written since it was last closed, created or
  // replaced: a save in progress, whose text is not whole yet.
  bool file_being_written() const { return file_being_written_; }

  // Watches the node at `path` in `slot` (replacing what the slot watched)
  // for changes of its access and for its removal, through its directory,
  // so that a node this process may not read yet can be watched too; a
  // symbolic link is followed to the node it names. Returns false with
  // errno set, ENOTSUP where access is never handed from user to user
  // (FreeBSD, which has no seats).
  bool watch_node(std::size_t slot, const char* path);
  void unwatch_node(std::size_t slot);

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
  watch_events collect();

 private:
  bool open_queue();

  int queue_ = -1;
  // How the file is watched. On Linux: an entry `name` of the directory
  // whose inotify watch is `id`, for the file and each link on its way
  // (`holds_file`), and for each of their directories in the directory
  // above it; and the file itself, whose writes tell of a save under way
  // (`is_file`, no name). On FreeBSD: [0] the directory and [1] the file,
  // by descriptors that kqueue watches.
  struct watched_entry {
    int id = -1;
    file_name name{};
    bool holds_file = false;
    bool is_file = false;
  };
  static constexpr std::size_t most_entries = 18;
  std::array<watched_entry, most_entries> entries_{};
  bool file_being_written_ = false;
  std::array<int, node_slots> nodes_{-1, -1};
  std::array<file_name, node_slots> node_names_{};
};

// Whether access to the node at `path`, which this process may not read
// now, is handed out by the seat: on Linux, a device node with an access
// list, as logind gives the nodes of a seat to the user of its active
// session, or one that udev has tagged for logind (uaccess). Such a node
// may become readable later; another kind never will by itself.
bool access_follows_seat(const char* path);

}  // namespace kelvo::platform
