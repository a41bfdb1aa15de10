#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace keytimer::platform {
namespace {

int pipe_fds[2] = {-1, -1};
void (*interrupt_action)() = nullptr;
void (*terminate_action)(int) = nullptr;

std::mutex gate_mutex;
std::condition_variable gate_cv;
bool prompt_open = false;
std::thread::id signal_thread_id;

// What the first install found, for remove_signal_handlers: every signal
// it changes.
constexpr int handled[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};
constexpr int handled_count = sizeof handled / sizeof handled[0];
struct sigaction found[handled_count];
bool found_saved = false;

extern "C" void on_signal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t r = ::write(pipe_fds[1], &b, 1);
  (void)r;
  errno = saved;
}

void signal_thread() {
  for (;;) {
    unsigned char sig;
    ssize_t n = ::read(pipe_fds[0], &sig, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (sig == SIGINT) {
      {
        std::lock_guard<std::mutex> lock(gate_mutex);
        prompt_open = true;
      }
      if (interrupt_action) interrupt_action();
      {
        std::lock_guard<std::mutex> lock(gate_mutex);
        prompt_open = false;
      }
      gate_cv.notify_all();
    } else if (terminate_action) {
      terminate_action(sig);
    }
  }
}

}  // namespace

bool install_signal_handlers(void (*on_interrupt)(), void (*on_terminate)(int sig)) {
  interrupt_action = on_interrupt;
  terminate_action = on_terminate;
  if (pipe_fds[0] < 0) {
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  }
  if (!found_saved) {
    for (int i = 0; i < handled_count; ++i) sigaction(handled[i], nullptr, &found[i]);
    found_saved = true;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &sa, nullptr) != 0) return false;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);
  // A console that went away (keytimer | head) must not kill the program
  // past its exit path: the write fails and the run goes on. A file that
  // grows past the size limit fails its write in the same way.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  static bool started = false;
  if (!started) {
    started = true;
    std::thread t(signal_thread);
    signal_thread_id = t.get_id();
    t.detach();
  }
  return true;
}

void remove_signal_handlers() {
  if (found_saved)
    for (int i = 0; i < handled_count; ++i) sigaction(handled[i], &found[i], nullptr);
  interrupt_action = nullptr;
  terminate_action = nullptr;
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
  }
  static thread_local char other[24];
  std::snprintf(other, sizeof other, "signal %d", sig);
  return other;
}

void wait_while_prompt_open() {
  if (std::this_thread::get_id() == signal_thread_id) return;
  std::unique_lock<std::mutex> lock(gate_mutex);
  gate_cv.wait(lock, [] { return !prompt_open; });
}

}  // namespace keytimer::platform
