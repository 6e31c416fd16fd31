#include <signal.h>
#include <sys/file.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>

#include "platform/platform.h"

namespace kelvo::platform {
namespace {

// The alarm only has to interrupt flock(); it does nothing else.
extern "C" void on_lock_alarm(int /*signal_number*/) {}

long long monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

int lock_within(int fd, int wait_ms) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK || wait_ms <= 0) return -1;

  // A blocking flock() that a timer's SIGALRM cuts short. The timer comes
  // back every few milliseconds, so that one that fires just before flock()
  // begins to wait still has it end in time.
  struct sigaction alarm_action {};
  alarm_action.sa_handler = on_lock_alarm;
  sigemptyset(&alarm_action.sa_mask);
  alarm_action.sa_flags = 0;  // no SA_RESTART: flock() ends with EINTR
  struct sigaction before {};
  sigaction(SIGALRM, &alarm_action, &before);
  sigset_t alarm_set;
  sigemptyset(&alarm_set);
  sigaddset(&alarm_set, SIGALRM);
  sigset_t mask_before;
  sigprocmask(SIG_UNBLOCK, &alarm_set, &mask_before);
  constexpr suseconds_t tick_us = 5000;
  itimerval ticking{{0, tick_us}, {0, tick_us}};
  setitimer(ITIMER_REAL, &ticking, nullptr);

  const long long deadline = monotonic_ms() + wait_ms;
  int result = -1;
  int error = EWOULDBLOCK;
  for (;;) {
    if (flock(fd, LOCK_EX) == 0) {
      result = 0;
      break;
    }
    if (errno != EINTR) {
      error = errno;
      break;
    }
    if (monotonic_ms() >= deadline) break;
  }

  const itimerval stopped{};
  setitimer(ITIMER_REAL, &stopped, nullptr);
  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  sigaction(SIGALRM, &before, nullptr);
  if (result != 0) errno = error;
  return result;
}

}  // namespace kelvo::platform
