// The watches on Linux, through inotify: a file through its directory,
// which names the entry that changed, and through the file itself; a node
// through its directory, which a process that may not read the node can
// watch too.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/platform.h"
#include "platform/watch.h"

namespace kelvo::platform {
namespace {

// The directory of the file, and of each link on the way to it: the
// entry's creation, the end of a write to it (IN_CLOSE_WRITE), its
// replacement, removal and attributes, and the directory's own end.
constexpr std::uint32_t file_entry_events =
    IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// The directory above each of those, or the nearest one that is there: the
// entry coming and going.
constexpr std::uint32_t directory_entry_events = IN_CREATE | IN_MOVED_TO |
                                                 IN_MOVED_FROM | IN_DELETE |
                                                 IN_DELETE_SELF | IN_MOVE_SELF;
// The file itself, through whichever name or mount it is written: a write
// begins a save, the writer's close ends it; a new owner or mode, and the
// file's end, are told too.
constexpr std::uint32_t file_events_mask =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// What, said of the file's entry, ends a save: another file in its place,
// or the end of a write through that name.
constexpr std::uint32_t entry_save_ends =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

// A node's directory: its entries' attributes (a mode, an owner, an access
// list), and entries that come and go.
constexpr std::uint32_t node_events_mask = IN_ATTRIB | IN_CREATE | IN_DELETE |
                                           IN_MOVED_FROM | IN_MOVED_TO |
                                           IN_DELETE_SELF | IN_ONLYDIR;
constexpr std::uint32_t gone_events =
    IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT;

int open_inotify() { return inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

// Reads every event that is queued on `queue` and hands each to `take`
// with its name ("" for an event about the watched object itself).
template <typename Take>
void read_events(int queue, Take take) {
  alignas(inotify_event) std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = read(queue, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    const auto end = static_cast<std::size_t>(got);
    for (std::size_t at = 0; at + sizeof(inotify_event) <= end;) {
      inotify_event event{};
      std::memcpy(&event, buffer.data() + at, sizeof(event));
      const char* const name = buffer.data() + at + sizeof(inotify_event);
      at += sizeof(inotify_event) + event.len;
      if (at > end) return;
      // The kernel pads the name with NULs up to event.len.
      take(event, event.len == 0
                      ? std::string_view{}
                      : std::string_view(name, strnlen(name, event.len)));
    }
  }
}

}  // namespace

file_watch::~file_watch() {
  if (queue_ >= 0) close(queue_);
}

bool file_watch::open_queue() {
  if (queue_ < 0) queue_ = open_inotify();
  return queue_ >= 0;
}

bool file_watch::watch(const char* path) {
  if (!open_queue()) return false;
  std::array<watched_entry, most_entries> wanted{};
  std::size_t count = 0;
  bool complete = true;
  int error = 0;
  // Watches `name` in `directory`, for the file's changes (`holds_file`) or
  // for the entry's own. Masks add up where two entries share a directory.
  const auto watch_entry = [&](const char* directory, std::string_view name,
                               bool holds_file) {
    if (count == wanted.size()) return false;
    const int id = inotify_add_watch(
        queue_, directory,
        (holds_file ? file_entry_events : directory_entry_events) |
            IN_MASK_ADD | IN_ONLYDIR);
    if (id < 0) return false;
    watched_entry& entry = wanted[count++];
    entry.id = id;
    entry.holds_file = holds_file;
    std::copy_n(name.begin(), std::min(name.size(), entry.name.size() - 1),
                entry.name.begin());
    return true;
  };
  const auto missed = [&] {
    complete = false;
    error = errno;
  };

  path_text current{};
  const std::string_view given(path);
  if (given.empty() || given.size() >= current.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::copy(given.begin(), given.end(), current.begin());
  constexpr int most_links = 8;
  for (int links = 0; links <= most_links; ++links) {
    directory_path directory{};
    file_name name{};
    if (!split_path(current.data(), directory, name)) break;
    const bool directory_there =
        watch_entry(directory.data(), name.data(), true);
    const bool directory_missing =
        !directory_there && (errno == ENOENT || errno == ENOTDIR);
    if (!directory_there && !directory_missing) missed();
    // The directory's own entry in the one above, and while directories
    // are missing, the entry of the first that is missing in the nearest
    // one that is there.
    directory_path child = directory;
    while (std::strcmp(child.data(), "/") != 0) {
      directory_path above{};
      file_name child_name{};
      if (!split_path(child.data(), above, child_name)) break;
      if (watch_entry(above.data(), child_name.data(), false)) break;
      if (errno != ENOENT && errno != ENOTDIR) {
        missed();
        break;
      }
      child = above;
    }
    if (follow_link(current) != link_step::followed) break;
  }

  // The file itself, wherever the links led, if it is there.
  if (count < wanted.size()) {
    const int id =
        inotify_add_watch(queue_, path, file_events_mask | IN_MASK_ADD);
    if (id >= 0) {
      wanted[count].id = id;
      wanted[count].is_file = true;
      ++count;
    }
  }

  // What is no longer on the way goes.
  for (const watched_entry& old : entries_) {
    if (old.id < 0) continue;
    bool kept = false;
    for (std::size_t i = 0; i < count; ++i) {
      kept = kept || wanted[i].id == old.id;
    }
    if (!kept) inotify_rm_watch(queue_, old.id);
  }
  entries_ = wanted;
  if (!complete) errno = error;
  return complete;
}

void file_watch::renew_after_fork() {}

file_events file_watch::collect() {
  file_events events;
  if (queue_ < 0) return events;
  read_events(queue_, [&](const inotify_event& event, std::string_view name) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      events.overflow = true;
      events.file = true;
      // What ended a save may be among what was dropped.
      being_written_ = false;
      return;
    }
    for (watched_entry& entry : entries_) {
      if (entry.id < 0 || event.wd != entry.id) continue;
      if (entry.is_file) {
        events.file = true;
        if ((event.mask & IN_MODIFY) != 0) being_written_ = true;
        if ((event.mask & IN_CLOSE_WRITE) != 0) being_written_ = false;
        if ((event.mask & IN_IGNORED) != 0) entry.id = -1;
        continue;
      }
      // About the directory itself: it went, or its watch did.
      if (name.empty()) {
        events.file = true;
        if ((event.mask & IN_IGNORED) != 0) entry.id = -1;
        continue;
      }
      if (name != entry.name.data()) continue;
      events.file = true;
      // An entry made anew begins no save by itself (a link, made whole, is
      // one too): the look that it brings watches what is there now, whose
      // writes then tell.
      if (entry.holds_file && (event.mask & entry_save_ends) != 0) {
        being_written_ = false;
      }
    }
  });
  return events;
}

node_watch::~node_watch() {
  if (queue_ >= 0) close(queue_);
}

bool node_watch::watch(std::size_t slot, const char* path) {
  unwatch(slot);
  path_text current{};
  const std::string_view given(path);
  if (given.size() >= current.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::copy(given.begin(), given.end(), current.begin());
  // udev's links are relative to their own directory.
  constexpr int most_links = 8;
  link_step step = link_step::followed;
  for (int links = 0; step == link_step::followed; ++links) {
    if (links > most_links) {
      errno = ELOOP;
      return false;
    }
    step = follow_link(current);
  }
  directory_path parent{};
  if (step == link_step::failed ||
      !split_path(current.data(), parent, names_[slot])) {
    return false;
  }
  if (queue_ < 0) queue_ = open_inotify();
  if (queue_ < 0) return false;
  nodes_[slot] =
      inotify_add_watch(queue_, parent.data(), node_events_mask | IN_MASK_ADD);
  return nodes_[slot] >= 0;
}

void node_watch::unwatch(std::size_t slot) {
  if (nodes_[slot] < 0) return;
  // Both nodes may be in one directory, which has one watch.
  const int other = nodes_[1 - slot];
  if (other != nodes_[slot]) inotify_rm_watch(queue_, nodes_[slot]);
  nodes_[slot] = -1;
}

node_events node_watch::collect() {
  node_events events;
  if (queue_ < 0) return events;
  read_events(queue_, [&](const inotify_event& event, std::string_view name) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      events.overflow = true;
      return;
    }
    for (std::size_t slot = 0; slot < slots; ++slot) {
      if (nodes_[slot] < 0 || event.wd != nodes_[slot]) continue;
      if (!name.empty() && name != names_[slot].data()) continue;
      events.changed[slot] = true;
      if (slot == 0 && (event.mask & gone_events) != 0) {
        events.receiver_gone = true;
      }
    }
  });
  return events;
}

bool access_follows_seat(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  // logind gives the seat's user an entry in the node's access list; reading
  // the list needs no right to the node itself.
  if (getxattr(path, "system.posix_acl_access", nullptr, 0) > 0) return true;
  // While no session is active the list may be gone: the node is still the
  // seat's when udev has tagged it for logind (uaccess), as its database,
  // readable by everyone, says.
  std::array<char, 64> record{};
  const int length =
      std::snprintf(record.data(), record.size(), "/run/udev/data/c%u:%u",
                    major(status.st_rdev), minor(status.st_rdev));
  if (length <= 0 || static_cast<std::size_t>(length) >= record.size()) {
    return false;
  }
  const descriptor data(open(record.data(), O_RDONLY | O_CLOEXEC));
  if (!data.valid()) return false;
  std::array<char, 4096> text{};
  const ssize_t got = read(data.get(), text.data(), text.size());
  if (got <= 0) return false;
  const std::string_view lines(text.data(), static_cast<std::size_t>(got));
  for (const std::string_view tag : {"G:uaccess\n", "Q:uaccess\n"}) {
    const std::size_t at = lines.find(tag);
    if (at != std::string_view::npos && (at == 0 || lines[at - 1] == '\n')) {
      return true;
    }
  }
  return false;
}

}  // namespace kelvo::platform
