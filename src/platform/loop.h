// The one loop: every wait of the program.
//
// Principles of operation
//
// The program runs on one thread, and whenever it waits (the timer's wait
// to the second, the pause after a firing, a receive, the unit's XOFF, the
// slow pause, a write to a full output queue) it waits here, in one poll
// (an epoll set that keeps what it watches from one wait to the next) over:
//
//   the serial line (platform/tty.h), for reading, for writing or only for
//     a hang-up, as the wait asks;
//   a signalfd for SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and SIGWINCH
//     (platform/signals.h);
//   the control socket and its clients (platform/control_socket.h);
//   the console's input, while the Ctrl-C prompt is open;
//   the deadline, read on the program clock as now (platform/pc_clock.h):
//     the timeout is the deadline minus a fresh reading, so a time-faking
//     tool (libfaketime) moves it with the clock;
//   a timer on the host's realtime clock that the kernel cancels when that
//     clock is set (TFD_TIMER_CANCEL_ON_SET): a step of the host clock, either
//     way, ends the timer's waits at once, however far their deadline.
//
// A timer's wait to the second of a firing carries the firing's bytes
// (deadline_send): when it ends on its realtime deadline and nothing else
// came, the loop writes them at that instant, before it returns, so that
// the firing reaches the unit as soon as a program that only sleeps to the
// second and writes would have it there.
//
// wait() returns when the deadline has passed (time), when the line has
// bytes to read (line_in), can take bytes (line_out) or went away
// (line_gone). A deadline in the past makes it look once at everything
// without sleeping: a signal that came meanwhile is handled all the same.
//
// Signals are handled in the loop itself. SIGUSR1 asks the timer for a
// reload (take_reload_signal), which the timer carries out between firings.
// SIGWINCH (the terminal resized) has the console read its width again.
// SIGTERM, SIGHUP and SIGQUIT print
// "main: ended by SIGTERM" (the signal's name) on the error stream and end
// the program through the exit path at once, whatever the program was doing
// (SIGTERM and SIGHUP as a stop, end::stop_signal; SIGQUIT with status 1). SIGINT (Ctrl-C) opens
// the prompt: "\nAbort (Y/N)? " on the standard output, and from then on the loop reads the
// console's input one byte at a time, as the prompt's "%1s" did: blanks and line ends are passed
// over; "y" or "Y" ends the program through the exit path with the abort status (set_abort_status:
// 0 for the timer, 1 for a job); any other character, or the end of the input, closes the prompt
// and the program goes on where it was. (A terminal gives the answer when Enter is pressed.) While
// the prompt is open a job's work is held: wait() returns neither time nor line_out, but it
// still returns line_in, so that the line is still read (the caller reads and waits again while
// prompt_holds_work()), and the signals that end the program still end it. The timer's work is
// not held (set_prompt_holds_work(false) while it runs): it goes on firing on the second while
// the prompt waits for its answer. A second Ctrl-C while the prompt is open prints the prompt
// again; the prompt still takes one answer.
//
// Tests replace the whole wait with their clock's (pc_clock::wait): a fake
// clock jumps to the deadline, a fake line answers at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace keytimer::platform {

constexpr std::int64_t NO_DEADLINE = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t NS_PER_S = 1000000000;

// Bytes that go to the line at the deadline of a timer's wait: the firing of
// an entry, armed with the wait to its second. When the wait ends on its
// deadline on the host's realtime clock and nothing else came with it (no
// signal, no request, no byte from the line, no setting of the clock), the
// loop writes them at that instant, before anything else is done, as a
// program that sleeps to the second and writes does; then it sleeps 2 ms,
// so that what the write set going and the other programs due at the same
// instant have the CPU before the timer goes on. `sent` says
// how many went: none when the wait ended otherwise, and always none on a
// clock faked inside the process or a test's clock; `sent_at_ns` when, on
// the PC clock.
struct deadline_send {
  const std::uint8_t* bytes = nullptr;
  std::size_t n = 0;
  std::size_t sent = 0;
  std::int64_t sent_at_ns = 0;
};

struct waiting {
  bool line_in = false;                 // wake when the line has bytes
  bool line_out = false;                // wake when the line can take bytes
  bool line_gone = false;               // wake when the line went away (also when neither above)
  std::int64_t until_ns = NO_DEADLINE;  // on the PC clock (pc_clock::now_ns)
  // Also end the wait (as time) when a control request became ready, a
  // reload was asked (SIGUSR1) or the host clock was set: the timer's waits
  // between firings, which then read the clock again.
  bool requests = false;
  // Watched for input (line_in) and with requests: what goes at the
  // deadline (above).
  deadline_send* send = nullptr;
};

enum class woke { time, line_in, line_out, line_gone };

// The wait of the program: the current clock's (the host's is the loop
// above).
woke wait(const waiting& w);

// The loop above, on the host's clock, tty, signals and console.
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

// SIGUSR1 asks for a reload: true once since the last call.
bool take_reload_signal();
// What the loop does with SIGUSR1 (a test's clock takes it so too).
void ask_reload();

// True while the Ctrl-C prompt is open.
bool prompt_open();
// True while the open prompt holds the program's work (a job's; not the
// timer's).
bool prompt_holds_work();
// Whether an open prompt holds the work (true unless set); returns what it
// was, for the caller to put back.
bool set_prompt_holds_work(bool holds);
// The exit status of the prompt answered "y" or "Y" (0 unless set).
void set_abort_status(int status);
int abort_status();
// What the run says before the prompt answered "y" or a signal ends it (the
// save or load it cut short; `why` is "Ctrl-C" or the signal's name); none
// unless set. The start-up hands it over once.
void set_abort_note(void (*note)(const char* why));

// The prompt's state, as the loop drives it (tests drive it too).
enum class prompt_step { still_open, resume, abort };
// Prints the prompt and opens it unless it is open; false when it was open.
bool open_prompt();
// One byte of the console's input, or -1 for its end; closes the prompt
// unless the answer is still to come.
prompt_step prompt_input(int byte);
// Closes the prompt without an answer (tests).
void close_prompt();
// What the loop does with one byte of the console's input while the prompt
// is open (-1: its end): on "y" or "Y", the exit path with the abort status.
void answer_prompt(int byte);
// What the loop does with SIGTERM, SIGHUP or SIGQUIT: "main: ended by
// SIGTERM" on the error stream, then the exit path: SIGTERM and SIGHUP ask
// for the stop (systemctl stop, a closed terminal), an end that is no failure
// (platform/exit_path.h); SIGQUIT (Ctrl-\) is the user's abort, status 1.
[[noreturn]] void end_by_signal(int sig);

}  // namespace keytimer::platform
