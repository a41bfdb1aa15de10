#include "platform/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "platform/console.h"
#include "platform/control_socket.h"
#include "platform/exit_path.h"
#include "platform/loop.h"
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

// One signal a turn of the loop: one that follows the prompt's opening at
// once comes after the console has had its turn (its end, or an answer that
// waits, closes the prompt first).
void read_signal(int from, short, void*) {
  signalfd_siginfo info;
  if (::read(from, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    take_signal(static_cast<int>(info.ssi_signo));
}

bool prompt = false;
// Whether the open prompt holds the program's work (a job's) or not (the
// timer's, which goes on firing while the prompt waits for its answer).
bool prompt_holds = true;
int status_on_yes = 0;
bool reload_asked = false;
void (*abort_note)(const char* why) = nullptr;
// While the prompt is open: the console's input in the loop, or the
// deadline at which a console that never waits answers.
int watched_input = -1;
int answer_now = -1;

void read_answer(int, short, void*) {
  answer_prompt(current_console().read_byte());
}

void answer_at_once(void*);

// The answer to the open prompt, from the console that is current: its
// input watched in the loop, or read at the next turn when it never waits.
void wait_for_answer() {
  if (!prompt) return;
  const int input = current_console().input_fd();
  if (input >= 0) {
    if (watched_input != input) {
      if (watched_input >= 0) unwatch_fd(watched_input);
      watched_input = watch_fd(input, POLLIN, read_answer, nullptr, fd_turn::answer) ? input : -1;
    }
  } else if (answer_now < 0) {
    answer_now = add_deadline(0, answer_at_once, nullptr);
  } else {
    move_deadline(answer_now, 0);
  }
}

void answer_at_once(void*) {
  while (prompt && current_console().input_fd() < 0) answer_prompt(current_console().read_byte());
  // Still open: the console now is one that waits.
  wait_for_answer();
}

void prompt_closed() {
  prompt = false;
  if (watched_input >= 0) unwatch_fd(watched_input);
  watched_input = -1;
  if (answer_now >= 0) remove_deadline(answer_now);
  answer_now = -1;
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
  // A signal ends the moment after a firing too.
  watch_fd(fd, POLLIN, read_signal, nullptr, fd_turn::signal, FD_WAKES_ASIDE);
  set_signal_handler(take_program_signal);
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
    unwatch_fd(fd);
    forget_watched_fd(fd);
    ::close(fd);
  }
  fd = -1;
  found_saved = false;
  // The loop's handler goes too, unless another took its place.
  const signal_handler was = set_signal_handler(nullptr);
  if (was != take_program_signal) set_signal_handler(was);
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

void take_program_signal(int sig) {
  if (sig == SIGINT) {
    open_prompt();
    return;
  }
  if (sig == SIGUSR1) {
    ask_reload();
    end_wait();
    return;
  }
  if (sig == SIGWINCH) {
    console_resized();
    return;
  }
  end_by_signal(sig);
}

void ask_reload() {
  reload_asked = true;
}

bool take_reload_signal() {
  bool asked = reload_asked;
  reload_asked = false;
  return asked;
}

void end_by_signal(int sig) {
  // A request being served hears that the timer ends; the message goes to
  // the timer's own console.
  abandon_request(1);
  err_printf("main: ended by %s\n", signal_name(sig));
  if (abort_note) abort_note(signal_name(sig));
  if (sig == SIGTERM || sig == SIGHUP) exit_program(end::stop_signal);
  exit_program(1);
}

void answer_prompt(int byte) {
  if (prompt_input(byte) != prompt_step::abort) return;
  if (abort_note) abort_note("Ctrl-C");
  exit_program(static_cast<std::int16_t>(status_on_yes));
}

void set_abort_note(void (*note)(const char* why)) {
  abort_note = note;
}

bool prompt_open() {
  return prompt;
}

bool prompt_holds_work() {
  return prompt && prompt_holds;
}

bool set_prompt_holds_work(bool holds) {
  const bool before = prompt_holds;
  prompt_holds = holds;
  return before;
}

void set_abort_status(int status) {
  status_on_yes = status;
}

int abort_status() {
  return status_on_yes;
}

bool open_prompt() {
  // A second Ctrl-C while the prompt is open asks again; the prompt stays
  // open for its one answer.
  out_printf("\nAbort (Y/N)? ");
  const bool opens = !prompt;
  prompt = true;
  set_work_hold(prompt_holds_work);
  wait_for_answer();
  return opens;
}

prompt_step prompt_input(int byte) {
  if (!prompt) return prompt_step::resume;
  if (byte >= 0 && std::isspace(byte)) return prompt_step::still_open;
  prompt_closed();
  return byte == 'y' || byte == 'Y' ? prompt_step::abort : prompt_step::resume;
}

void close_prompt() {
  prompt_closed();
}

}  // namespace keytimer::platform
