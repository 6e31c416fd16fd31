/* Where a press's time goes: the cost of one fork() of a minimal C process,
 * with the child ending at once, in microseconds. The daemon forks once per
 * press before its child starts the shell. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char *argv[]) {
  int rounds = argc > 1 ? atoi(argv[1]) : 1000;
  double start;
  int i;

  if (rounds < 1) return 2;
  start = now();
  for (i = 0; i < rounds; i++) {
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) _exit(0);
    waitpid(pid, NULL, 0);
  }
  printf("%.1f\n", (now() - start) / rounds * 1e6);
  return 0;
}
