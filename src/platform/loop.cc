#include "platform/loop.h"

#include <poll.h>
#include <sched.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "platform/pc_clock.h"
#include "platform/watch.h"

namespace keytimer::platform {
namespace {

// ---- The registrations. Fixed tables: a wake allocates nothing.

constexpr int MAX_FDS = MAX_WATCHED - 2;  // the loop's own timers beside them
constexpr int MAX_DEADLINES = 8;
constexpr int MAX_LISTENERS = 4;

struct fd_entry {
  int fd = -1;  // -1: a free slot
  short events = 0;
  fd_turn turn = fd_turn::feature;
  unsigned flags = 0;
  fd_handler handler = nullptr;
  void* data = nullptr;
  unsigned gen = 0;  // changes when the slot is freed: a turn's stale entry is not called
};
fd_entry fds[MAX_FDS];

struct deadline_entry {
  bool used = false;
  std::int64_t at_ns = NO_DEADLINE;
  time_handler handler = nullptr;
  void* data = nullptr;
};
deadline_entry deadlines[MAX_DEADLINES];

struct listener_entry {
  step_handler handler = nullptr;
  void* data = nullptr;
};
listener_entry listeners[MAX_LISTENERS];

signal_handler on_signal = nullptr;
bool (*work_hold)() = nullptr;

int early_scopes = 0;    // early_end_scopes alive
bool end_asked = false;  // end_wait() within one

bool held() {
  return work_hold && work_hold();
}

fd_entry* entry_of(int fd) {
  if (fd < 0) return nullptr;
  for (fd_entry& e : fds)
    if (e.fd == fd) return &e;
  return nullptr;
}

bool any_listener() {
  for (const listener_entry& l : listeners)
    if (l.handler) return true;
  return false;
}

// The deadline's timer, one for every wait, so that the loop's set keeps
// it from one wait to the next.
//
// The waits that may be ended early (the timer's waits between firings)
// end on the very instant of their deadline on the kernel's realtime
// clock, as a program sleeping to the second does: the timer is armed for
// that instant (no time passes between reading the time left and arming a
// relative timer), and the timers of many keytimers due at the same instant
// expire together. Their deadline moves with a setting of the clock; the
// clock's watch wakes them then, and they look again.
//
// The other waits arm it for the time left by the program clock (so a
// time-faking tool still moves the deadline: the time left is read on the
// faked clock); the kernel runs a relative timer on the monotonic clock,
// which no setting moves. poll's own timeout is put off by about a
// thousandth of its length (a second's wait woke a millisecond late); a
// timer fires with the thread's timer slack, 1 ns (platform/signals.h).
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

// The deadlines that came run, each once a turn (*any: one did): one that
// its handler arms again for a moment gone runs at the next turn. The time
// left to the first of the others (ns), or -1.
std::int64_t run_deadlines(bool* any) {
  *any = false;
  std::int64_t now = monotonic_ns();
  bool due[MAX_DEADLINES];
  for (int i = 0; i < MAX_DEADLINES; ++i)
    due[i] = deadlines[i].used && deadlines[i].at_ns != NO_DEADLINE && deadlines[i].at_ns <= now;
  for (int i = 0; i < MAX_DEADLINES; ++i) {
    deadline_entry& d = deadlines[i];
    // (A handler before it may have removed or moved it.)
    if (!due[i] || !d.used || d.at_ns > now) continue;
    d.at_ns = NO_DEADLINE;  // spent; the handler may arm it again
    d.handler(d.data);
    *any = true;
  }
  if (*any) now = monotonic_ns();
  std::int64_t first = -1;
  for (const deadline_entry& d : deadlines) {
    if (!d.used || d.at_ns == NO_DEADLINE) continue;
    const std::int64_t left = d.at_ns > now ? d.at_ns - now : 0;
    if (first < 0 || left < first) first = left;
  }
  return first;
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
// loop takes them at its next turn. When the wait armed a byte to go after
// the firing (a closing CR), the moment also watches the line's input: it
// ends it when the unit speaks (an XOFF), and the byte is left to the
// caller; at its end with nothing come, the byte goes.
constexpr std::int64_t STEP_ASIDE_NS = 2 * 1000 * 1000;

void step_aside(int line_fd, deadline_send& send, long sent) {
  const std::int64_t on_wire = send.char_ns * (sent > 0 ? sent : 0);
  const std::int64_t ns = on_wire > STEP_ASIDE_NS ? on_wire : STEP_ASIDE_NS;
  // The byte after goes only when the firing went whole; the line is then
  // watched for what the unit says (an XOFF) until it goes.
  const bool after = send.after && send.after_n > 0 && sent == static_cast<long>(send.n);
  pollfd p[MAX_FDS + 1];
  int n = 0;
  for (const fd_entry& e : fds)
    if (e.fd >= 0 && (e.flags & FD_WAKES_ASIDE)) p[n++] = {e.fd, POLLIN, 0};
  p[n++] = {line_fd, static_cast<short>(after ? POLLIN : 0), 0};
  const timespec moment = timeout_of(ns);
  if (watched_aside().poll(p, n, &moment) == 0 && after)
    send.after_sent = send.write(send.after, send.after_n) == static_cast<long>(send.after_n);
}

// What a turn watches, in the order of their turns: the fd's slot and its
// generation, or -1 for the loop's own timers.
struct turn_fds {
  pollfd p[MAX_WATCHED];
  int slot[MAX_WATCHED];
  unsigned gen[MAX_WATCHED];
  int n = 0;
};

void gather(turn_fds& t, bool work_held) {
  t.n = 0;
  for (fd_turn turn : {fd_turn::answer, fd_turn::signal, fd_turn::feature, fd_turn::wait}) {
    for (int i = 0; i < MAX_FDS; ++i) {
      const fd_entry& e = fds[i];
      if (e.fd < 0 || e.turn != turn) continue;
      short events = e.events;
      if (work_held && (e.flags & FD_OUT_HELD)) events = static_cast<short>(events & ~POLLOUT);
      t.p[t.n] = {e.fd, events, 0};
      t.slot[t.n] = i;
      t.gen[t.n] = e.gen;
      ++t.n;
    }
  }
}

void add_own(turn_fds& t, int fd) {
  t.p[t.n] = {fd, POLLIN, 0};
  t.slot[t.n] = -1;
  t.gen[t.n] = 0;
  ++t.n;
}

}  // namespace

// ---- Registration.

bool watch_fd(int fd, short events, fd_handler handler, void* data, fd_turn turn, unsigned flags) {
  if (fd < 0) return false;
  fd_entry* e = entry_of(fd);
  if (!e) {
    for (fd_entry& f : fds)
      if (f.fd < 0) {
        e = &f;
        break;
      }
    if (!e) return false;
  }
  e->fd = fd;
  e->events = events;
  e->turn = turn;
  e->flags = flags;
  e->handler = handler;
  e->data = data;
  return true;
}

void modify_fd(int fd, short events) {
  if (fd_entry* e = entry_of(fd)) e->events = events;
}

void unwatch_fd(int fd) {
  if (fd_entry* e = entry_of(fd)) {
    e->fd = -1;
    e->handler = nullptr;
    e->data = nullptr;
    ++e->gen;
  }
}

bool fd_watched(int fd) {
  return entry_of(fd) != nullptr;
}

int add_deadline(std::int64_t at_ns, time_handler handler, void* data) {
  for (int i = 0; i < MAX_DEADLINES; ++i) {
    if (deadlines[i].used) continue;
    deadlines[i] = {true, at_ns, handler, data};
    return i;
  }
  return -1;
}

void move_deadline(int id, std::int64_t at_ns) {
  if (id >= 0 && id < MAX_DEADLINES && deadlines[id].used) deadlines[id].at_ns = at_ns;
}

void remove_deadline(int id) {
  if (id >= 0 && id < MAX_DEADLINES) deadlines[id] = deadline_entry{};
}

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * NS_PER_S + ts.tv_nsec;
}

int add_clock_step_listener(step_handler handler, void* data) {
  for (int i = 0; i < MAX_LISTENERS; ++i) {
    if (listeners[i].handler) continue;
    listeners[i] = {handler, data};
    return i;
  }
  return -1;
}

void remove_clock_step_listener(int id) {
  if (id >= 0 && id < MAX_LISTENERS) listeners[id] = listener_entry{};
}

void clock_stepped() {
  for (const listener_entry& l : listeners)
    if (l.handler) l.handler(l.data);
}

signal_handler set_signal_handler(signal_handler handler) {
  const signal_handler before = on_signal;
  on_signal = handler;
  return before;
}

void take_signal(int sig) {
  if (on_signal) on_signal(sig);
}

void set_work_hold(bool (*h)()) {
  work_hold = h;
}

int registrations() {
  int n = 0;
  for (const fd_entry& e : fds) n += e.fd >= 0;
  for (const deadline_entry& d : deadlines) n += d.used;
  for (const listener_entry& l : listeners) n += l.handler != nullptr;
  return n;
}

void forget_registrations() {
  for (fd_entry& e : fds)
    if (e.fd >= 0) unwatch_fd(e.fd);
  for (deadline_entry& d : deadlines) d = deadline_entry{};
  for (listener_entry& l : listeners) l = listener_entry{};
}

early_end_scope::early_end_scope() {
  ++early_scopes;
}

early_end_scope::~early_end_scope() {
  if (--early_scopes == 0) end_asked = false;
}

void end_wait() {
  if (early_scopes > 0) end_asked = true;
}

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

// ---- The turns.

bool run_until(condition done, std::int64_t until_ns, deadline_send* send, int send_fd) {
  // A clock set back (the host's, or the program's own) ends the wait: the
  // caller reads the clock again instead of waiting for a deadline that
  // moved away.
  pc_clock& clock = current_clock();
  const std::int64_t start = clock.now_ns();
  const bool early = early_scopes > 0;
  for (;;) {
    // The deadlines that came (a console that never waits answers here).
    bool deadline_ran = false;
    const std::int64_t to_deadline = run_deadlines(&deadline_ran);
    // While the work is held, the wait waits for it to go on; the
    // handlers run meanwhile.
    const bool work_held = held();
    turn_fds t;
    gather(t, work_held);
    int step_at = -1;
    if (any_listener() && clock_watch_fd() >= 0) {
      step_at = t.n;
      add_own(t, clock_watch_fd());
    }
    // The wait's deadline, on the clock as it reads now; none while the
    // work is held.
    std::int64_t wait_ns = -1;  // no timeout
    if (!work_held && until_ns != NO_DEADLINE) {
      wait_ns = until_ns - clock.now_ns();
      if (wait_ns < 0) wait_ns = 0;
    }
    // An end asked before the wait: it only looks.
    const bool ending = early && end_asked && !work_held;
    // What a deadline's handler did is looked at before the wait sleeps.
    if (ending || deadline_ran) wait_ns = 0;
    const bool deadline_first = to_deadline >= 0 && (wait_ns < 0 || to_deadline < wait_ns);
    if (deadline_first) wait_ns = to_deadline;
    timespec ts{};
    const timespec* timeout = nullptr;
    int armed = -1;           // the timer's place in t, when armed
    bool at_instant = false;  // armed for the realtime instant
    if (wait_ns >= 0) {
      ts = timeout_of(wait_ns);
      timeout = &ts;
      itimerspec arm{};
      arm.it_value = ts;
      // The timer's waits, and a wait that sends at its deadline, on the
      // realtime instant.
      const std::int64_t at_ns =
          (early || send) && !deadline_first ? clock.host_realtime_ns(until_ns) : -1;
      int flags = 0;
      if (at_ns >= 0) {
        arm.it_value = timeout_of(at_ns);
        flags = TFD_TIMER_ABSTIME;
      }
      // Due now (0): no timer, poll only looks.
      if (wait_ns > 0 && deadline_timer() >= 0 &&
          timerfd_settime(deadline_timer(), flags, &arm, nullptr) == 0) {
        armed = t.n;
        at_instant = at_ns >= 0;
        add_own(t, deadline_timer());
        timeout = nullptr;  // the timer ends the sleep
      }
    }
    // A look that does not sleep (a send's look at what came meanwhile)
    // leaves the loop's own timers in the set for the waits around it, which
    // watch them: they are not taken out and put back around each firing.
    // What they say meanwhile waits for the next wait that watches them.
    const int own[] = {deadline_timer(), clock_watch_fd()};
    const bool looks = timeout && timeout->tv_sec == 0 && timeout->tv_nsec == 0;
    const int r = watched().poll(t.p, t.n, timeout, looks ? own : nullptr, looks ? 2 : 0);
    const bool timer_fired = armed >= 0 && r > 0 && (t.p[armed].revents & POLLIN);
    // A timer that fired is spent; one that did not is disarmed, and its
    // count dropped.
    if (armed >= 0 && !timer_fired) {
      itimerspec off{};
      timerfd_settime(deadline_timer(), 0, &off, nullptr);
    }
    if (r < 0 && errno != EINTR) return false;  // nothing to wait on
    // The realtime deadline came, and nothing else did: no signal, no
    // request, no setting of the clock, and the line, watched for input,
    // has no byte (an XOFF of the unit among them). What the wait armed
    // goes now.
    if (r == 1 && timer_fired && send && send->write && at_instant && send_fd >= 0) {
      const long sent = send->write(send->bytes, send->n);
      if (sent > 0) {
        send->sent = static_cast<std::size_t>(sent);
        send->sent_at_ns = clock.now_ns();
      }
      step_aside(send_fd, *send, sent);
      return false;
    }
    if (r > 0) {
      for (int i = 0; i < t.n; ++i) {
        if (!t.p[i].revents) continue;
        if (i == step_at) {
          if (take_clock_step(t.p[i].fd)) clock_stepped();
          continue;
        }
        if (t.slot[i] < 0) continue;  // the deadline's timer
        const fd_entry& e = fds[t.slot[i]];
        // Removed or replaced meanwhile by a handler: not its turn.
        if (e.gen != t.gen[i] || e.fd != t.p[i].fd || !e.handler) continue;
        e.handler(e.fd, t.p[i].revents, e.data);
      }
    }
    // (What came may have held the work or let it go.)
    const bool held_now = held();
    if (early && end_asked && !held_now) {
      end_asked = false;
      return false;
    }
    if (done()) return true;
    if (!held_now) {
      const std::int64_t now = clock.now_ns();
      if (now < start || (until_ns != NO_DEADLINE && now >= until_ns)) return false;
    }
  }
}

woke wait(const waiting& w) {
  return current_clock().wait(w);
}

namespace {

struct line_wait {
  const waiting* w;
  short got = 0;
  woke how = woke::time;
};

void note_line(int, short revents, void* data) {
  static_cast<line_wait*>(data)->got |= revents;
}

bool line_done(void* data) {
  line_wait& l = *static_cast<line_wait*>(data);
  const short got = l.got;
  l.got = 0;
  if (!got) return false;
  if ((got & POLLIN) && l.w->line_in) {
    l.how = woke::line_in;
    return true;
  }
  if (got & (POLLHUP | POLLERR | POLLNVAL)) {
    l.how = woke::line_gone;
    return true;
  }
  if ((got & POLLOUT) && l.w->line_out && !held()) {
    l.how = woke::line_out;
    return true;
  }
  return false;
}

}  // namespace

woke host_wait(const waiting& w) {
  // The wait's own fd, the line's, for this wait: its turn comes last.
  const bool watch = w.fd >= 0 && (w.line_in || w.line_out || w.line_gone);
  line_wait l{&w};
  // Out again however the wait ends (a signal's end goes through the exit
  // path, which a test's catcher turns into an exception).
  struct watched_for_the_wait {
    int fd;
    ~watched_for_the_wait() {
      if (fd >= 0) unwatch_fd(fd);
    }
  } during{-1};
  if (watch) {
    const short events = static_cast<short>((w.line_in ? POLLIN : 0) | (w.line_out ? POLLOUT : 0));
    if (!watch_fd(w.fd, events, note_line, &l, fd_turn::wait, FD_OUT_HELD)) return woke::time;
    during.fd = w.fd;
  }
  const bool sends = watch && w.send && w.line_in;
  const bool ended =
      run_until(condition{line_done, &l}, w.until_ns, sends ? w.send : nullptr, sends ? w.fd : -1);
  return ended ? l.how : woke::time;
}

}  // namespace keytimer::platform
