// The few BSD interfaces kelvo needs, with one interface on every system.
//
// On FreeBSD they are the real ones from libc and libutil. Elsewhere this
// layer supplies what the C library lacks: getprogname() and the pidfile
// family. Nothing outside src/platform/ needs to know which it got.
#pragma once

#include <err.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/types.h>

#include <array>

#if defined(__FreeBSD__)
#include <libutil.h>
#else
struct pidfh;

extern "C" {
// The invocation's short name: argv[0] without its directory.
const char* getprogname();

// Creates or opens `path` with permission bits `mode` (less the umask),
// close-on-exec, and takes an exclusive, non-blocking lock on it that
// belongs to the open file description, so it survives fork() and daemon().
// Returns the handle, or nullptr with errno set; errno is EEXIST when a
// running process holds the lock, and that process's ID (or -1 when none
// could be read in time) is stored in *other_pid.
struct pidfh* pidfile_open(const char* path, mode_t mode, pid_t* other_pid);

// Replaces the file's content with the caller's process ID.
int pidfile_write(struct pidfh* handle);

// Releases the handle and the descriptor but leaves the file alone: what a
// child process does with the parent's pidfile.
int pidfile_close(struct pidfh* handle);

// Deletes the file (when the path still names the locked file) and releases
// the handle. Async-signal-safe: no allocation, no stdio.
int pidfile_remove(struct pidfh* handle);

// The descriptor of the locked file.
int pidfile_fileno(const struct pidfh* handle);
}
#endif

namespace kelvo::platform {

enum class become_result { done, no_such_user, failed };

// Becomes the user `name` (or the user whose ID `name` gives in decimal)
// for good: its supplementary groups, its group and
// the user itself, and on FreeBSD the settings of its login class that
// apply to a process already running. A process that is that user already
// changes nothing. With failed, errno says why.
become_result become_user(const char* name);

// getopt() must stop at the first argument that is not an option. GNU getopt
// permutes the arguments unless the option string starts with '+'; a BSD
// getopt would take '+' for an option letter, so it is added only for GNU.
#if defined(__GLIBC__)
inline constexpr const char getopt_stop_at_operand[] = "+";
#else
inline constexpr const char getopt_stop_at_operand[] = "";
#endif

// Makes the next getopt() call start afresh at argv[1].
void reset_getopt();

// The path of an input device's event node, such as /dev/input/event5.
using input_device_path = std::array<char, 96>;

// Finds the input device that the system's own driver for the receiver
// (Linux's hid-appleir, FreeBSD's appleir) makes of the receiver open on
// `device_fd`: the event node through which desktops get its presses as key
// events. Writes its path and returns true; returns false with errno ENOENT
// when the receiver has none, as a FIFO or a FreeBSD uhid node has not.
// On Linux it follows the node's device numbers through sysfs under
// `sys_root` and names the event node under `dev_root`; FreeBSD asks
// sysctl.
bool find_input_device(int device_fd, input_device_path& path,
                       const char* sys_root = "/sys",
                       const char* dev_root = "/dev");

// Ends the process with status 1, saying that the node at `path` did not
// open because another program has it open and it takes one reader at a
// time (EBUSY), as FreeBSD's uhid and hidraw nodes do, and how to find that
// program and, on FreeBSD, stop the service's kelvo.
[[noreturn]] void refuse_busy_node(const char* path);

// Takes the input device open on `input_fd` for this descriptor alone, so
// that no other reader gets its events until the descriptor is closed (by
// the process's end too). Returns 0, or -1 with errno set: EBUSY when
// another descriptor holds it.
int grab_input_device(int input_fd);

// Gives the input device that this descriptor holds back to every reader.
int release_input_device(int input_fd);

// The directory part of a path.
using directory_path = std::array<char, PATH_MAX>;

// Splits `path` into the directory that holds it (the working directory,
// ".", when the path has no slash) and its last component, to which `*name`
// then points inside `path`. Returns false with errno set: a path that ends
// in a slash names no file (EISDIR).
bool split_path(const char* path, directory_path& directory, const char** name);

// A file's name within its directory.
using file_name = std::array<char, NAME_MAX + 1>;

// split_path() with the last component copied into `name`; a name too long
// for it fails with ENAMETOOLONG.
bool split_path(const char* path, directory_path& directory, file_name& name);

// Opens the directory that holds `path` (the working directory when the path
// has no slash) for use with the *at() calls, close-on-exec, and points
// `*name` at the last component inside `path`. Returns the descriptor, or -1
// with errno set; a path that ends in a slash names no file (EISDIR).
int open_parent_directory(const char* path, const char** name);

// A whole path.
using path_text = std::array<char, PATH_MAX>;

enum class link_step { followed, not_a_link, failed };

// One step along a symbolic link: when `path` names a link, it becomes what
// the link names, read from the link's own directory where the link is
// relative. Returns failed, errno set, when the path cannot be looked at or
// what the link names does not fit.
link_step follow_link(path_text& path);

}  // namespace kelvo::platform
