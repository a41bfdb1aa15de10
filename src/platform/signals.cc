#include "platform/signals.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

#include "platform/watch.h"

namespace keytimer::platform {
namespace {

int fd = -1;

// What the first install found, for remove_signal_handlers.
constexpr int ignored[] = {SIGPIPE, SIGXFSZ};
struct sigaction found[2];
sigset_t found_mask;
bool found_saved = false;

sigset_t handled() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGUSR1);  // a reload of the timer
  // The terminal was resized: the status line takes the new width. It
  // ends nothing.
  sigaddset(&set, SIGWINCH);
  // Signals nobody should send the program, which would end it past its
  // exit path (the line left as set, a save's temporary file left behind):
  // they end it through the exit path as SIGQUIT does.
  sigaddset(&set, SIGUSR2);
  sigaddset(&set, SIGALRM);
  return set;
}

}  // namespace

bool install_signal_handlers() {
  if (!found_saved) {
    for (int i = 0; i < 2; ++i) sigaction(ignored[i], nullptr, &found[i]);
    sigprocmask(SIG_SETMASK, nullptr, &found_mask);
    found_saved = true;
  }
  sigset_t set = handled();
  if (fd < 0) {
    fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) return false;
  }
  sigprocmask(SIG_BLOCK, &set, nullptr);
  // The loop's waits end on their deadline: no slack added to each wake-up
  // (the kernel's default is 50 us).
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  // A console that went away (keytimer | head) must not kill the program
  // past its exit path: the write fails and the run goes on. A file that
  // grows past the size limit fails its write in the same way.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  return true;
}

int signal_fd() {
  return fd;
}

void remove_signal_handlers() {
  if (!found_saved) return;
  for (int i = 0; i < 2; ++i) sigaction(ignored[i], &found[i], nullptr);
  sigprocmask(SIG_SETMASK, &found_mask, nullptr);
  if (fd >= 0) {
    forget_watched_fd(fd);
    ::close(fd);
  }
  fd = -1;
  found_saved = false;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGINT:
      return "SIGINT";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGALRM:
      return "SIGALRM";
  }
  static char other[24];
  std::snprintf(other, sizeof other, "signal %d", sig);
  return other;
}

}  // namespace keytimer::platform
