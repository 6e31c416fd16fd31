/* The baseline for kelvo's benchmark: the least a program can do with the
 * receiver, which is to read it five bytes at a time until a read fails. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char *argv[]) {
  unsigned char report[5];
  int fd;

  if (argc != 2) return 2;
  fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  while (read(fd, report, sizeof report) > 0) continue;
  return 0;
}
