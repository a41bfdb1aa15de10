#include "platform/loop.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/console.h"
#include "platform/control_socket.h"
#include "platform/exit_path.h"
#include "platform/notify.h"
#include "platform/pc_clock.h"
#include "platform/signals.h"
#include "platform/tty.h"
#include "platform/watch.h"

namespace keytimer::platform {
namespace {

bool prompt = false;
// Whether the open prompt holds the program's work (a job's) or not (the
// timer's, which goes on firing while the prompt waits for its answer).
bool prompt_holds = true;
int status_on_yes = 0;
bool reload_asked = false;
void (*abort_note)(const char* why) = nullptr;

// A signal from the signalfd: the prompt, or the end.
void take_signal(int sig) {
  if (sig == SIGINT) {
    open_prompt();
    return;
  }
  if (sig == SIGUSR1) {
    reload_asked = true;
    return;
  }
  if (sig == SIGWINCH) {
    console_resized();
    return;
  }
  end_by_signal(sig);
}

// One signal a turn of the loop: one that follows the prompt's opening at
// once comes after the console has had its turn (its end, or an answer that
// waits, closes the prompt first).
void read_signal(int fd) {
  signalfd_siginfo info;
  if (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    take_signal(static_cast<int>(info.ssi_signo));
}

// The deadline's timer, one for every wait, so that the loop's set keeps
// it from one wait to the next.
//
// The timer's waits between firings end on the very instant of their
// deadline on the kernel's realtime clock, as a program sleeping to the
// second does: it is armed for that instant (no time passes between reading
// the time left and arming a relative timer), and the timers of many
// keytimers due at the same instant expire together. Their deadline moves
// with a setting of the clock; the clock's watch wakes them then, and they
// look again.
//
// The other waits arm it for the time left by the program clock (so a
// time-faking tool still moves the deadline: the time left is read on the
// faked clock); the kernel runs a relative timer on the monotonic clock,
// which no setting moves. poll's own timeout is put off by about a
// thousandth of its length (a second's wait woke a millisecond late); a
// timer fires with the thread's timer slack, 1 ns (platform/signals.h). -1
// when there is none: poll's timeout then.
int deadline_timer() {
  static int fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  return fd;
}

// The clock's watch: a timer on the realtime clock, armed for a moment that
// never comes, which the kernel cancels (it becomes readable, its read fails
// with ECANCELED) whenever the realtime clock is set. Armed again after each
// setting. -1 when the host has none.
bool arm_clock_watch(int fd) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  itimerspec far{};
  far.it_value.tv_sec = now.tv_sec + 100L * 366 * 86400;
  return timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) == 0;
}

int clock_watch_fd() {
  static int fd = [] {
    int f = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (f >= 0 && !arm_clock_watch(f)) {
      ::close(f);
      f = -1;
    }
    return f;
  }();
  return fd;
}

// True when the realtime clock was set since the last look; the watch is
// armed again.
bool take_clock_step(int fd) {
  std::uint64_t expirations;
  if (::read(fd, &expirations, sizeof expirations) >= 0 || errno != ECANCELED) return false;
  arm_clock_watch(fd);
  return true;
}

timespec timeout_of(std::int64_t ns) {
  if (ns < 0) ns = 0;
  return timespec{static_cast<time_t>(ns / NS_PER_S), static_cast<long>(ns % NS_PER_S)};
}

// After a firing sent at its deadline the timer sleeps a moment before it
// goes on (its status line, "...Done", its next wait). A yield would leave
// it ready to run on this CPU, and what its write set going (the tty's
// worker, and whatever reads the line's other end) was then woken on
// another, idle CPU, which has to wake up first (in a virtual machine the
// host has to run it again: the firing reached a reader on a pseudo-terminal
// some 80 us later than a plain program's). Asleep, the timer leaves this
// CPU to them, and to the other timers due at the same instant, whose
// firings all go before any timer's messages.
//
// The moment lasts as long as the firing takes on the wire (4 ms for CR,
// two digits, CR at 9600 baud): nothing the timer sends next could reach
// the unit sooner. A shorter one woke the timers that fired first among the
// firings of the others when many fired at once on a busy machine. At least
// 2 ms on a line with no speed. A signal or a hang-up ends the moment; the
// loop takes them at its next turn.
constexpr std::int64_t STEP_ASIDE_NS = 2 * 1000 * 1000;

std::int64_t step_aside_ns(line& l, long sent) {
  const std::int64_t on_wire = l.char_ns() * (sent > 0 ? sent : 0);
  return on_wire > STEP_ASIDE_NS ? on_wire : STEP_ASIDE_NS;
}

void step_aside(int line_fd, std::int64_t ns) {
  pollfd p[2];
  int n = 0;
  if (signal_fd() >= 0) p[n++] = {signal_fd(), POLLIN, 0};
  p[n++] = {line_fd, 0, 0};
  const timespec moment = timeout_of(ns);
  watched_aside().poll(p, n, &moment);
}

}  // namespace

int forget_watched_fds_of_others() {
  const int own[] = {deadline_timer(), clock_watch_fd()};
  return watched().forget_all_but(own, 2) + watched_aside().forget_all_but(own, 2);
}

void let_others_run() {
  sched_yield();
}

bool host_clock_steps_wake() {
  return clock_watch_fd() >= 0;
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
  if (prompt) return false;
  prompt = true;
  return true;
}

prompt_step prompt_input(int byte) {
  if (!prompt) return prompt_step::resume;
  if (byte >= 0 && std::isspace(byte)) return prompt_step::still_open;
  prompt = false;
  return byte == 'y' || byte == 'Y' ? prompt_step::abort : prompt_step::resume;
}

void close_prompt() {
  prompt = false;
}

woke wait(const waiting& w) {
  return current_clock().wait(w);
}

woke host_wait(const waiting& w) {
  line& l = current_line();
  const int line_fd = l.is_open() ? l.fd() : -1;
  const bool watch_line = line_fd >= 0 && (w.line_in || w.line_out || w.line_gone);
  // A clock set back (the host's, or the program's own) ends the wait: the
  // caller reads the clock again instead of waiting for a deadline that
  // moved away.
  const std::int64_t start = current_clock().now_ns();
  for (;;) {
    // A console that never waits (a test's) answers at once.
    while (prompt && current_console().input_fd() < 0) answer_prompt(current_console().read_byte());
    // While the prompt holds the program's work, the wait waits for the
    // answer; the timer's work goes on meanwhile (prompt_holds_work).
    const bool held = prompt_holds_work();
    // The signals, the line, the console, the control socket's listener and
    // clients, and the deadline's timer last.
    pollfd p[MAX_WATCHED];
    int n = 0;
    int sig_at = -1, line_at = -1, console_at = -1;
    if (signal_fd() >= 0) {
      sig_at = n;
      p[n++] = {signal_fd(), POLLIN, 0};
    }
    if (watch_line) {
      short events = 0;
      if (w.line_in) events |= POLLIN;
      if (w.line_out && !held) events |= POLLOUT;
      line_at = n;
      p[n++] = {line_fd, events, 0};
    }
    if (prompt) {
      console_at = n;
      p[n++] = {current_console().input_fd(), POLLIN, 0};
    }
    int step_at = -1;
    if (w.requests && clock_watch_fd() >= 0) {
      step_at = n;
      p[n++] = {clock_watch_fd(), POLLIN, 0};
    }
    const int control_at = n;
    n = add_control_fds(p, n, static_cast<int>(sizeof p / sizeof p[0]) - 1);
    const int control_count = n - control_at;
    // The deadline, on the clock as it reads now; none while the prompt
    // holds the program's work.
    timespec ts{};
    const timespec* timeout = nullptr;
    std::int64_t wait_ns = -1;  // no timeout
    if (!held && w.until_ns != NO_DEADLINE) {
      wait_ns = w.until_ns - current_clock().now_ns();
      if (wait_ns < 0) wait_ns = 0;
    }
    // The work of a request that goes on in slices: the loop only looks,
    // and the timer gives it its next slice.
    const bool work_waits = w.requests && !held && request_work_waits();
    if (work_waits) wait_ns = 0;
    // The watchdog's turn comes from the loop itself, however long the
    // wait.
    watchdog_tick();
    const std::int64_t to_watchdog = watchdog_wait_ns();
    const bool watchdog_first = to_watchdog >= 0 && (wait_ns < 0 || to_watchdog < wait_ns);
    if (watchdog_first) wait_ns = to_watchdog;
    // So do the clients' times (platform/control_socket.h).
    const std::int64_t to_clients = control_wait_ns();
    const bool clients_first = to_clients >= 0 && (wait_ns < 0 || to_clients < wait_ns);
    if (clients_first) wait_ns = to_clients;
    int armed = -1;           // the timer, when armed for the deadline
    bool at_instant = false;  // armed for the realtime instant
    if (wait_ns >= 0) {
      ts = timeout_of(wait_ns);
      timeout = &ts;
      itimerspec arm{};
      arm.it_value = ts;
      // The clock's watch is in the poll when the wait is the timer's.
      const std::int64_t at_ns = step_at >= 0 && !watchdog_first && !clients_first
                                     ? current_clock().host_realtime_ns(w.until_ns)
                                     : -1;
      int flags = 0;
      if (at_ns >= 0) {
        arm.it_value = timeout_of(at_ns);
        flags = TFD_TIMER_ABSTIME;
      }
      // Due now (0): no timer, poll only looks.
      if (wait_ns > 0 && deadline_timer() >= 0 &&
          timerfd_settime(deadline_timer(), flags, &arm, nullptr) == 0) {
        armed = deadline_timer();
        at_instant = at_ns >= 0;
        p[n++] = {armed, POLLIN, 0};
        timeout = nullptr;  // the timer ends the sleep
      }
    }
    // A look that does not sleep (a send's look at what came meanwhile)
    // leaves the loop's own timers in the set for the waits around it, which
    // watch them: they are not taken out and put back around each firing.
    // What they say meanwhile waits for the next wait that watches them.
    const int own[] = {deadline_timer(), clock_watch_fd()};
    const bool looks = timeout && timeout->tv_sec == 0 && timeout->tv_nsec == 0;
    int r = watched().poll(p, n, timeout, looks ? own : nullptr, looks ? 2 : 0);
    // A timer that fired is spent; one that did not is disarmed, and its
    // count dropped.
    if (armed >= 0 && !(r > 0 && (p[n - 1].revents & POLLIN))) {
      itimerspec off{};
      timerfd_settime(armed, 0, &off, nullptr);
    }
    if (r < 0 && errno != EINTR) return woke::time;  // nothing to wait on
    // The realtime deadline came, and nothing else did: no signal, no
    // request, no setting of the clock, and the line, watched for input,
    // has no byte (an XOFF of the unit among them). What the wait armed
    // goes now.
    if (r == 1 && w.send && at_instant && (p[n - 1].revents & POLLIN) && line_at >= 0 &&
        (p[line_at].events & POLLIN)) {
      const long sent = l.write_some(w.send->bytes, w.send->n, "rs_send_byte");
      if (sent > 0) {
        w.send->sent = static_cast<std::size_t>(sent);
        w.send->sent_at_ns = current_clock().now_ns();
      }
      step_aside(line_fd, step_aside_ns(l, sent));
      return woke::time;
    }
    if (r > 0) {
      // The answer first: a Ctrl-C that came with it prompts again.
      if (console_at >= 0 && p[console_at].revents) answer_prompt(current_console().read_byte());
      if (sig_at >= 0 && p[sig_at].revents) read_signal(p[sig_at].fd);
      // (What came with the answer or the signal: the prompt may have
      // opened or closed.)
      const bool held_now = prompt_holds_work();
      if (handle_control_fds(p, control_at, control_count) && w.requests && !held_now)
        return woke::time;
      if (w.requests && reload_asked && !held_now) return woke::time;
      // The host clock was set: the caller reads it again.
      if (step_at >= 0 && p[step_at].revents && take_clock_step(p[step_at].fd) && !held_now)
        return woke::time;
      if (line_at >= 0 && p[line_at].revents) {
        short got = p[line_at].revents;
        if ((got & POLLIN) && w.line_in) return woke::line_in;
        if (got & (POLLHUP | POLLERR | POLLNVAL)) return woke::line_gone;
        if ((got & POLLOUT) && w.line_out && !prompt_holds_work()) return woke::line_out;
      }
    }
    if (work_waits) return woke::time;  // after what came with it
    if (!prompt_holds_work()) {
      std::int64_t now = current_clock().now_ns();
      if (now < start || (w.until_ns != NO_DEADLINE && now >= w.until_ns)) return woke::time;
    }
  }
}

}  // namespace keytimer::platform
