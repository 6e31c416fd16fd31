// Changes told by inotify: the file through a watch of its directory, which
// names the entry that changed, and each node through a watch of its own.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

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

constexpr std::uint32_t directory_events =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB |
    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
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
    std::memcpy(current.data(), base.data(), base.size());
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
  directory_path parent{};
  if (!split_path(path, parent, name_) || !open_queue()) return false;
  // IN_MASK_ADD: a directory has one watch, which the node's may share.
  file_ids_[directory] =
      inotify_add_watch(queue_, parent.data(), directory_events | IN_MASK_ADD);
  return file_ids_[directory] >= 0;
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
  bool shared = nodes_[slot] == file_ids_[directory];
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
      if (event.wd == file_ids_[directory] && file_ids_[directory] >= 0) {
        const bool about_the_directory =
            (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
        const bool about_the_file =
            event.len > 0 && std::strncmp(name, name_.data(), event.len) == 0;
        events.file = events.file || about_the_directory || about_the_file;
        if ((event.mask & IN_IGNORED) != 0) file_ids_[directory] = -1;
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
