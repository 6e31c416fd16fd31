/* The baseline for kelvo with a buttons file: the least a program can do that
 * also follows a file, which is to wait in poll(2) on the receiver and on an
 * inotify watch of the file's directory, then read five bytes, until a read
 * fails. Given the file too, it also asks the kernel what the path names
 * (stat(2)) after each fresh report, as a program must that acts on the file
 * as it is at each press.
 *
 * Usage: bare_poller DIRECTORY [FILE] DEVICE */
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char *argv[]) {
  unsigned char report[5];
  struct pollfd ready[2];
  struct stat seen;
  const char *file = argc == 4 ? argv[2] : 0;
  int fd;
  int watch;

  if (argc != 3 && argc != 4) return 2;
  watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, argv[1], IN_CLOSE_WRITE) < 0) return 1;
  fd = open(argv[argc - 1], O_RDONLY);
  if (fd < 0) return 1;
  ready[0].fd = fd;
  ready[0].events = POLLIN;
  ready[1].fd = watch;
  ready[1].events = POLLIN;
  for (;;) {
    if (poll(ready, 2, -1) < 0) return 1;
    if (ready[0].revents == 0) continue;
    if (read(fd, report, sizeof report) <= 0) break;
    if (file != 0 && report[0] != 0x26 && stat(file, &seen) != 0) return 1;
  }
  return 0;
}
