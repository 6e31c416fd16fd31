#include "process/exit_signals.h"

#include <signal.h>
#include <unistd.h>

#include "process/background.h"

namespace kelvo {
namespace {

sigset_t exit_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  return set;
}

void set_disposition(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // While one exit signal is handled the other waits; the process ends
  // before it could be delivered.
  action.sa_mask = exit_signal_set();
  action.sa_flags = 0;
  sigaction(signal_number, &action, nullptr);
}

void change_exit_signal_mask(int how) {
  const sigset_t set = exit_signal_set();
  sigprocmask(how, &set, nullptr);
}

}  // namespace

extern "C" void handle_exit_signal(int /*signal_number*/) {
  remove_pidfile_from_signal_handler();
  _exit(0);
}

void install_signal_dispositions() {
  set_disposition(SIGHUP, handle_exit_signal);
  set_disposition(SIGINT, handle_exit_signal);
  set_disposition(SIGCHLD, SIG_IGN);
  // A parent may have started kelvo with them blocked, which would leave no
  // orderly way to stop it.
  unblock_exit_signals();
}

void block_exit_signals() { change_exit_signal_mask(SIG_BLOCK); }

void unblock_exit_signals() { change_exit_signal_mask(SIG_UNBLOCK); }

void deliver_pending_exit_signals() {
  unblock_exit_signals();
  block_exit_signals();
}

void restore_default_signals() {
  // Every signal, not only those kelvo handles: a service manager starts
  // kelvo with SIGPIPE ignored (systemd, devd), and a shell's background
  // job with SIGINT and SIGQUIT ignored, and a command is to start as a
  // shell started anew would. The few that cannot be changed, and those
  // the C library keeps for itself, refuse quietly. The real-time signals
  // too, which lie above NSIG where it counts the old signals alone
  // (FreeBSD's NSIG is 32, its SIGRTMAX 126); glibc's SIGRTMAX reads a
  // value that the C library set before main().
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  const int highest = SIGRTMAX > NSIG - 1 ? SIGRTMAX : NSIG - 1;
  for (int signal_number = 1; signal_number <= highest; ++signal_number) {
    sigaction(signal_number, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace kelvo
