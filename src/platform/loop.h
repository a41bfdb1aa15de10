// The one loop: every wait of the program, and what runs while it waits.
//
// Principles of operation
//
// The program runs on one thread, and whenever it waits (the timer's wait
// to the second, the pause after a firing, a receive, the unit's XOFF, the
// slow pause, a write to a full output queue) it waits here, in one poll
// (an epoll set that keeps what it watches from one wait to the next,
// platform/watch.h). The loop knows no part of the program: what runs
// while the program waits registers itself with it.
//
//   A file descriptor with the events it waits for and a handler
//     (watch_fd, modify_fd, unwatch_fd). The handler runs in the turn of
//     the loop in which its fd became ready, in the order of the fds'
//     turns (fd_turn): what answers a prompt goes before a signal, a
//     signal before the other fds, the fd of the wait itself last (the fds
//     of one turn in no order that anything may count on).
//   A deadline on the monotonic clock with a handler (add_deadline,
//     move_deadline, remove_deadline): it runs at the beginning of the
//     first turn at or after it.
//   A listener to settings of the host's realtime clock (add_clock_step_
//     listener): while one is registered, the loop watches a timer on the
//     realtime clock that the kernel cancels when that clock is set
//     (TFD_TIMER_CANCEL_ON_SET), and each listener hears of a step, either
//     way, however far the wait's deadline.
//   A signal handler (set_signal_handler): the part of the program that
//     takes the signals (platform/signals.h) hands each to it.
//   A hold (set_work_hold): while it says so, the program's own work
//     waits (a job's, while the Ctrl-C prompt waits for its answer): a wait
//     returns neither its deadline nor room on its fd, but the handlers
//     still run.
//
// A handler may register, change and remove anything, its own fd among
// them: a removed fd's handler is not called again, not even in the turn
// that removed it.
//
// The straight-line code of the program (the port's waits for a byte, for
// the unit's XON, the pause) waits with run_until: the loop runs its turns
// until a condition holds or a deadline on the program clock (platform/
// pc_clock.h) has passed. The deadline is read on the program clock as now:
// the timeout is the deadline minus a fresh reading, so a time-faking tool
// (libfaketime) moves it with the clock. wait() is run_until for a wait on
// one fd (the line: for reading, for writing or only for a hang-up, as the
// wait asks) that says what ended it.
//
// A wait that the program may end early (the timer's waits between
// firings, within an early_end_scope): end_wait() ends it, as its deadline
// would, at the end of the turn (asked between two such waits, it ends the
// next one after a look); outside such a scope an end is nothing.
// The deadline of such a wait, and of a wait that sends at its deadline
// (below), is armed for its instant on the realtime clock, as a program
// sleeping to the second has it.
//
// A timer's wait to the second of a firing carries the firing's bytes
// (deadline_send): when it ends on its realtime deadline and nothing else
// came, the loop writes them at that instant, before it returns, so that
// the firing reaches the unit as soon as a program that only sleeps to the
// second and writes would have it there.
//
// Tests replace the whole wait with their clock's (pc_clock::wait): a fake
// clock jumps to the deadline, a fake line answers at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace keytimer::platform {

constexpr std::int64_t NO_DEADLINE = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t NS_PER_S = 1000000000;

// ---- What registers with the loop.

// The turns of the fds in a turn of the loop, first first.
enum class fd_turn { answer, signal, feature, wait };
// Flags of a watched fd.
constexpr unsigned FD_WAKES_ASIDE = 1;  // also ends the moment after a firing (a signal)
constexpr unsigned FD_OUT_HELD = 2;     // its POLLOUT waits while the work is held

// Called with the fd and what came on it (poll's revents: POLLIN, POLLOUT,
// POLLHUP, POLLERR, POLLNVAL).
using fd_handler = void (*)(int fd, short revents, void* data);
// Watches fd for the events (POLLIN, POLLOUT; 0: a hang-up only, which
// comes whatever is asked). An fd watched already takes the new handler and
// events. False when the loop has no room.
bool watch_fd(int fd, short events, fd_handler handler, void* data, fd_turn turn = fd_turn::feature,
              unsigned flags = 0);
// Other events for a watched fd (nothing for one that is not).
void modify_fd(int fd, short events);
// Out of the loop; its handler is not called again.
void unwatch_fd(int fd);
// True while fd is watched.
bool fd_watched(int fd);

// A deadline on the monotonic clock (CLOCK_MONOTONIC, ns): handler(data)
// runs at the beginning of the first turn at or after it, once; NO_DEADLINE
// leaves it unarmed. Its id, or -1 when the loop has no room.
using time_handler = void (*)(void* data);
int add_deadline(std::int64_t at_ns, time_handler handler, void* data);
// Arms it again for another moment (NO_DEADLINE: unarmed).
void move_deadline(int id, std::int64_t at_ns);
void remove_deadline(int id);
// The monotonic clock as the deadlines read it.
std::int64_t monotonic_ns();

// Hears of every setting of the host's realtime clock while registered.
// Its id, or -1.
using step_handler = void (*)(void* data);
int add_clock_step_listener(step_handler handler, void* data);
void remove_clock_step_listener(int id);
// What the loop does when its watch tells of a setting of the host clock:
// each listener hears (tests call it, the host clock being the host's).
void clock_stepped();

// The handler of the signals that the program takes (platform/signals.h
// hands them to it); nullptr: none. Returns the one it replaces.
using signal_handler = void (*)(int sig);
signal_handler set_signal_handler(signal_handler handler);
// Hands a signal to the handler (nothing without one).
void take_signal(int sig);

// While held() says true, the wait's deadline and room on its fd wait
// (above); nullptr: never.
void set_work_hold(bool (*held)());

// How many fds, deadlines and listeners are registered (tests: none is
// left behind), and their end (tests: what one left is put away).
int registrations();
void forget_registrations();

// ---- The straight-line waits.

// Bytes that go to the line at the deadline of a timer's wait: the firing of
// an entry, armed with the wait to its second. When the wait ends on its
// deadline on the host's realtime clock and nothing else came with it (no
// signal, no request, no byte from the line, no setting of the clock), the
// loop writes them at that instant with `write` (to the wait's fd), before
// anything else is done, as a program that sleeps to the second and writes
// does; then it sleeps as long as they take on the wire (`char_ns` each) and
// at least 2 ms, so that what the write set going and the other programs due
// at the same instant have the CPU before the timer goes on. `sent` says how
// many went: none when the wait ended otherwise, and always none on a clock
// faked inside the process or a test's clock; `sent_at_ns` when, on the PC
// clock.
struct deadline_send {
  const std::uint8_t* bytes = nullptr;
  std::size_t n = 0;
  std::size_t sent = 0;
  std::int64_t sent_at_ns = 0;
  // Writes without waiting: the bytes written, or -1.
  long (*write)(const std::uint8_t* bytes, std::size_t n) = nullptr;
  std::int64_t char_ns = 0;
  // What goes when that moment after the write ends and nothing came
  // meanwhile (no byte from the line, an XOFF among them; no signal; the
  // write went whole): a firing's closing CR when it has no pause, which the
  // unit could hear no sooner. One byte, so that it goes whole or not at all;
  // `after_sent` says whether it went, and when not the caller sends it.
  const std::uint8_t* after = nullptr;
  std::size_t after_n = 0;
  bool after_sent = false;
};

// A condition of run_until: fn(data) after each turn.
struct condition {
  bool (*fn)(void* data) = nullptr;
  void* data = nullptr;
  bool operator()() const { return fn && fn(data); }
};

// Runs the loop's turns until `done` holds after a turn (true), or until
// the deadline on the PC clock has passed, the wait was ended (end_wait) or
// the clock was set back (false). A deadline in the past makes it look once
// at everything without sleeping: what came meanwhile is handled all the
// same. `send`: the bytes that go at the deadline (above), with `send_fd`
// the fd they go to, watched for input by the caller.
bool run_until(condition done, std::int64_t until_ns, deadline_send* send = nullptr,
               int send_fd = -1);
template <typename F>
bool run_until(F&& done, std::int64_t until_ns) {
  using T = std::remove_reference_t<F>;
  return run_until(
      condition{[](void* f) { return static_cast<bool>((*static_cast<T*>(f))()); }, &done},
      until_ns);
}

// The timer's waits between firings: while one lives, end_wait() ends the
// waits of the loop as their deadline would, and their deadline is armed for
// its instant on the realtime clock. They nest.
class early_end_scope {
 public:
  early_end_scope();
  ~early_end_scope();
  early_end_scope(const early_end_scope&) = delete;
  early_end_scope& operator=(const early_end_scope&) = delete;
};
// Ends the wait that runs now, if it may be ended early, at the end of the
// turn; or the next one, when none waits (it then only looks). Nothing
// outside an early_end_scope.
void end_wait();

// One wait on one fd, the line's: what ended it.
struct waiting {
  int fd = -1;                          // the line's, -1: none (the wait is on the deadline)
  bool line_in = false;                 // wake when the line has bytes
  bool line_out = false;                // wake when the line can take bytes
  bool line_gone = false;               // wake when the line went away (also when neither above)
  std::int64_t until_ns = NO_DEADLINE;  // on the PC clock (pc_clock::now_ns)
  // Watched for input (line_in): what goes at the deadline (above).
  deadline_send* send = nullptr;
};

enum class woke { time, line_in, line_out, line_gone };

// The wait of the program: the current clock's (the host's is the loop
// above).
woke wait(const waiting& w);

// The loop above, on the host's clock.
woke host_wait(const waiting& w);

// True when the host tells the loop of a setting of its realtime clock (the
// timer's waits then need no look at the clock until their deadline).
bool host_clock_steps_wake();

// The loop keeps what it watches from one wait to the next
// (platform/watch.h). Drops what its sets hold beyond the loop's own fds
// (its timers, the clock's watch), and says how many: none once the line,
// the signals and the control socket are closed. Tests look after each one.
int forget_watched_fds_of_others();

// Lets the other programs that are ready to run have the CPU before this one
// goes on (sched_yield): after a firing, what the timer does next (its
// messages, its next wait) waits behind the firings of other timers due in
// the same instant on a busy machine. Nothing when none waits.
void let_others_run();

}  // namespace keytimer::platform
