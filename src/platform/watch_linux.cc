// Changes told by inotify: the file through a watch of its directory, which
// names the entry that changed, and each node through a watch of its own.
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

// The file's directory, and each link's on the way to it: the entry's
// creation, the end of a write to it (IN_CLOSE_WRITE), its replacement,
// removal and attributes, and the directory's own end.
constexpr std::uint32_t file_events =
    IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The file itself: its writes, a save in place under way. Watched on the
// file, not its directory, so that other files' writes wake no one.
constexpr std::uint32_t writes = IN_MODIFY;
// The directory above each of those: the directory entry coming and going.
constexpr std::uint32_t directory_events = IN_CREATE | IN_MOVED_TO |
                                           IN_MOVED_FROM | IN_DELETE |
                                           IN_DELETE_SELF | IN_ONLYDIR;
// What begins a save that is not whole until the writer closes the file.
constexpr std::uint32_t save_begins = IN_MODIFY | IN_CREATE;
// What ends one: the close, or another file in the entry's place.
constexpr std::uint32_t save_ends =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

// A node's directory: its entries' attributes (a mode, an owner, an access
// list), and entries that come and go.
constexpr std::uint32_t node_events = IN_ATTRIB | IN_CREATE | IN_DELETE |
                                      IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DELETE_SELF | IN_ONLYDIR;
constexpr std::uint32_t gone_events =
    IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT;

// The node that `path` names, its symbolic links followed (udev's are
// relative to their own directory), split into its directory and name.
bool resolve_node(const char* path, directory_path& directory,
                  file_name& name) {
  std::array<char, PATH_MAX> current{};
  const std::string_view given(path);
  if (given.size() >= current.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(current.data(), given.data(), given.size());
  constexpr int most_links = 8;
  for (int links = 0;; ++links) {
    struct stat status {};
    if (lstat(current.data(), &status) != 0) return false;
    if (!S_ISLNK(status.st_mode)) break;
    if (links == most_links) {
      errno = ELOOP;
      return false;
    }
    std::array<char, PATH_MAX> target{};
    const ssize_t length =
        readlink(current.data(), target.data(), target.size() - 1);
    if (length < 0) return false;
    const std::string_view link(target.data(),
                                static_cast<std::size_t>(length));
    const char* last = nullptr;
    if (!split_path(current.data(), directory, &last)) return false;
    const std::string_view base = link.front() == '/'
                                      ? std::string_view{}
                                      : std::string_view(directory.data());
    if (base.size() + 1 + link.size() >= current.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    current.fill('\0');
    // std::copy, not memcpy: an empty base may have no data at all.
    std::copy(base.begin(), base.end(), current.begin());
    std::size_t at = base.size();
    if (!base.empty()) current[at++] = '/';
    std::memcpy(current.data() + at, link.data(), link.size());
  }
  return split_path(current.data(), directory, name);
}

}  // namespace

change_watch::~change_watch() {
  if (queue_ >= 0) close(queue_);
}

bool change_watch::open_queue() {
  if (queue_ < 0) queue_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return queue_ >= 0;
}

bool change_watch::watch_file(const char* path) {
  if (!open_queue()) return false;
  std::array<watched_entry, most_entries> wanted{};
  std::size_t count = 0;
  bool complete = true;
  int error = 0;
  // Watches `name` in `directory` for the file's changes (`holds_file`) or
  // for the directory entry's.
  const auto watch = [&](const char* directory, const char* name,
                         bool holds_file) {
    if (count == wanted.size()) return;
    const int id = inotify_add_watch(
        queue_, directory,
        (holds_file ? file_events : directory_events) | IN_MASK_ADD |
            IN_ONLYDIR);
    if (id < 0) {
      complete = false;
      error = errno;
      return;
    }
    watched_entry& entry = wanted[count++];
    entry.id = id;
    entry.holds_file = holds_file;
    const std::string_view text(name);
    std::copy_n(text.begin(), std::min(text.size(), entry.name.size() - 1),
                entry.name.begin());
  };

  std::array<char, PATH_MAX> current{};
  const std::string_view given(path);
  if (given.empty() || given.size() >= current.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(current.data(), given.data(), given.size());
  constexpr int most_links = 8;
  for (int links = 0; links <= most_links; ++links) {
    directory_path directory{};
    file_name name{};
    if (!split_path(current.data(), directory, name)) break;
    watch(directory.data(), name.data(), true);
    directory_path above{};
    file_name directory_name{};
    if (std::strcmp(directory.data(), "/") != 0 &&
        split_path(directory.data(), above, directory_name)) {
      watch(above.data(), directory_name.data(), false);
    }
    // A link: what it names is followed too, relative to the link's
    // directory unless it is absolute.
    std::array<char, PATH_MAX> target{};
    const ssize_t length =
        readlink(current.data(), target.data(), target.size() - 1);
    if (length <= 0) break;
    const std::string_view link(target.data(),
                                static_cast<std::size_t>(length));
    const std::string_view base =
        link.front() == '/' ? std::string_view{}
                            : std::string_view(directory.data());
    if (base.size() + 1 + link.size() >= current.size()) break;
    current.fill('\0');
    // std::copy, not memcpy: an empty base may have no data at all.
    std::copy(base.begin(), base.end(), current.begin());
    std::size_t at = base.size();
    if (!base.empty() && base != "/") current[at++] = '/';
    std::memcpy(current.data() + at, link.data(), link.size());
  }

  // The file itself, wherever the links led, if it is there.
  if (count < wanted.size()) {
    const int id = inotify_add_watch(queue_, path, writes | IN_MASK_ADD);
    if (id >= 0) {
      wanted[count].id = id;
      wanted[count].is_file = true;
      ++count;
    }
  }

  // What is no longer on the way goes, unless a node is watched through it.
  for (const watched_entry& old : entries_) {
    if (old.id < 0) continue;
    bool kept = std::find(nodes_.begin(), nodes_.end(), old.id) != nodes_.end();
    for (std::size_t i = 0; i < count; ++i) kept = kept || wanted[i].id == old.id;
    if (!kept) inotify_rm_watch(queue_, old.id);
  }
  entries_ = wanted;
  if (!complete) errno = error;
  return complete;
}

void change_watch::renew_after_fork() {}

bool change_watch::watch_node(std::size_t slot, const char* path) {
  unwatch_node(slot);
  directory_path parent{};
  if (!resolve_node(path, parent, node_names_[slot]) || !open_queue()) {
    return false;
  }
  nodes_[slot] =
      inotify_add_watch(queue_, parent.data(), node_events | IN_MASK_ADD);
  return nodes_[slot] >= 0;
}

void change_watch::unwatch_node(std::size_t slot) {
  if (nodes_[slot] < 0) return;
  // A directory has one watch, whoever asked for it: it is removed only when
  // nothing else watches through it.
  bool shared = false;
  for (const watched_entry& entry : entries_) {
    shared = shared || entry.id == nodes_[slot];
  }
  for (std::size_t other = 0; other < node_slots; ++other) {
    shared = shared || (other != slot && nodes_[other] == nodes_[slot]);
  }
  if (!shared) inotify_rm_watch(queue_, nodes_[slot]);
  nodes_[slot] = -1;
}

watch_events change_watch::collect() {
  watch_events events;
  if (queue_ < 0) return events;
  alignas(inotify_event) std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = read(queue_, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const auto end = static_cast<std::size_t>(got);
    for (std::size_t at = 0; at + sizeof(inotify_event) <= end;) {
      inotify_event event{};
      std::memcpy(&event, buffer.data() + at, sizeof(event));
      const char* const name = buffer.data() + at + sizeof(inotify_event);
      at += sizeof(inotify_event) + event.len;
      if (at > end) break;
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        events.overflow = true;
        events.file = true;
        continue;
      }
      for (watched_entry& entry : entries_) {
        if (entry.id < 0 || event.wd != entry.id) continue;
        if (entry.is_file) {
          if ((event.mask & writes) != 0) {
            events.file = true;
            file_being_written_ = true;
          }
          if ((event.mask & IN_IGNORED) != 0) entry.id = -1;
          continue;
        }
        // About the directory itself: it went, or its watch did.
        if (event.len == 0) {
          events.file = true;
          if ((event.mask & IN_IGNORED) != 0) entry.id = -1;
          continue;
        }
        if (std::strncmp(name, entry.name.data(), event.len) != 0) continue;
        events.file = true;
        if (!entry.holds_file) continue;
        if ((event.mask & save_begins) != 0) file_being_written_ = true;
        if ((event.mask & save_ends) != 0) file_being_written_ = false;
      }
      for (std::size_t slot = 0; slot < node_slots; ++slot) {
        if (nodes_[slot] < 0 || event.wd != nodes_[slot]) continue;
        const bool about_the_node =
            event.len == 0 ||
            std::strncmp(name, node_names_[slot].data(), event.len) == 0;
        if (!about_the_node) continue;
        events.node[slot] = true;
        if ((event.mask & gone_events) != 0) events.node_gone[slot] = true;
      }
    }
  }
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
