#include <signal.h>
#include <sys/file.h>
#include <sys/time.h>

#include <cerrno>

#include "platform/platform.h"

namespace kelvo::platform {
namespace {

// The alarm only has to interrupt flock(); it does nothing else.
extern "C" void on_lock_alarm(int /*signal_number*/) {}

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
  constexpr int tick_ms = 5;
  constexpr suseconds_t tick_us = suseconds_t{tick_ms} * 1000;
  itimerval ticking{{0, tick_us}, {0, tick_us}};
  setitimer(ITIMER_REAL, &ticking, nullptr);

  int result = -1;
  int error = EWOULDBLOCK;
  // Each tick ends one wait: the waits add up to wait_ms.
  for (int ticks = (wait_ms + tick_ms - 1) / tick_ms; ticks > 0; --ticks) {
    if (flock(fd, LOCK_EX) == 0) {
      result = 0;
      break;
    }
    if (errno != EINTR) {
      error = errno;
      break;
    }
  }

  const itimerval stopped{};
  setitimer(ITIMER_REAL, &stopped, nullptr);
  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  sigaction(SIGALRM, &before, nullptr);
  if (result != 0) errno = error;
  return result;
}

}  // namespace kelvo::platform
