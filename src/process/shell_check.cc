#include "process/shell_check.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/descriptor.h"

namespace kelvo {

shell_reading read_with_shell(const char* command, shell_words& words) {
  words.fill('\0');
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) != 0) return shell_reading::not_asked;
  platform::descriptor reading_end(ends[0]);
  platform::descriptor writing_end(ends[1]);
  const pid_t child = fork();
  if (child < 0) return shell_reading::not_asked;
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 ||
        dup2(null, STDOUT_FILENO) < 0 ||
        dup2(writing_end.get(), STDERR_FILENO) < 0) {
      _exit(127);
    }
    execl("/bin/sh", "sh", "-n", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
  }
  writing_end.reset();
  // All the shell says is read, so that it never waits on a full pipe; the
  // first line is kept.
  std::size_t kept = 0;
  bool line_ended = false;
  std::array<char, 512> chunk{};
  for (;;) {
    const ssize_t got = read(reading_end.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && !line_ended; ++i) {
      const char byte = chunk[static_cast<std::size_t>(i)];
      if (byte == '\n') {
        line_ended = true;
      } else if (kept + 1 < words.size()) {
        words[kept++] = byte;
      }
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return shell_reading::not_asked;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    return shell_reading::not_asked;
  }
  return WEXITSTATUS(status) == 0 ? shell_reading::reads
                                  : shell_reading::cannot_read;
}

bool may_be_unreadable(int wait_status) {
  return wait_status != -1 && WIFEXITED(wait_status) &&
         WEXITSTATUS(wait_status) == 2;
}

}  // namespace kelvo
