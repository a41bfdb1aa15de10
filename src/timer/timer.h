// The scheduling loop: the timer's passes, the wait before each entry, the
// firing and the pause after it.
//
// A pass reads the program clock, lists the entries still to come within
// the week it begins (every weekly entry, and the single dates up to the
// reading plus seven days less a second) in the listing's format
// (print_sorted_database's) and takes them in time order, as the week's walk
// gives them (timer/week.h: the order is the week's, kept since the load). For each it prints the
// entry line (no line end), waits until the entry is due, sends CR, the key code and CR to the
// unit, completes the line with "...Done" and the bell, pauses for the entry's wait_sec (cut short
// when the next entry is due sooner) and sends one more CR; with no pause, fired on its second,
// that CR goes as soon as the code is on the wire when the unit said nothing meanwhile (the loop
// sends it, platform/loop.h), before "...Done" is written. At the end of a pass every weekly entry
// moves on by seven days. A single date beyond the pass's week waits for the pass whose week holds
// it, so that it never holds the weekly entries back; when no weekly entry is left to move, a pass
// that left such a date waits to the end of its week and the next lists from there. When no entry
// moved and none is left for later the timer ends: run_schedule returns 1 (also when the line went
// away, after the tty's message).
//
// The wait sleeps in the loop, and no CPU is spent meanwhile. With a
// terminal to update it idles to each next whole second (idle_second) and
// shows the status line once a second; the status line of the second an
// entry fires in comes after its code went out. Without a terminal it sleeps
// to the next moment that needs the clock: the entry, or the next day
// change; a control request, a reload (SIGUSR1) and a setting of the host
// clock end the sleep at once, and the loop sends the watchdog's pings
// meanwhile. (A clock faked inside the process steps without the kernel
// knowing: under one the wait looks every second, pc_clock::tells_steps.)
// It counts the day changes of the pass and gives the clock correction
// (timer/clock_correction.h) its turn at each of them. After any setting
// of the clock by the program it reads the clock again before it idles.
// After the firing's write the timer lets other programs go first: it
// sleeps 2 ms when the loop sent the firing at its deadline
// (platform/loop.h), and yields otherwise (platform::let_others_run): many
// timers due in the same instant on a busy machine fire before any of them
// writes its messages.
//
// A forward step of the host clock by more than 3 hours (told from a long
// wait by the boot clock, platform::pc_clock::boot_seconds) makes the entries
// it passed over missed, as cron does: none is sent, each is reported in one
// line on the error stream (its date and time, code and name, and the step's
// from and to), and the timer goes on with the first entry after the new
// time; weekly entries come back a week later. Smaller steps fire what they
// passed over once each, in order. A backward step fires nothing twice: the
// wait goes on from the new reading.
//
// Between firings the timer serves the control socket's requests
// (platform/control_socket.h) through the handler the run sequence gave it
// (set_request_handler): at each wake of the wait before an entry, and at
// once when a request comes. The handler is told when the entry waited for
// is due, so that it starts nothing that would still run then.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/control_socket.h"
#include "timer/listing.h"

namespace keytimer {

// run_schedule's first pass begins when it is called.
constexpr std::int64_t RUN_NOW = INT64_MIN;

// Runs passes until one ends with nothing to move on and nothing left for
// later; returns the exit status, 1.
// `started` is the program clock when the program started (before it
// connected to the unit): the first pass takes the entries due after it,
// so one that fell due while the program connected or read its files fires
// at once, with a line on the error stream saying how late. Left out, the
// first pass begins at its own reading. With a catch-up, `from` (at or
// before `started`, fired_state.h) begins the first pass instead: what fell
// due from it to the start is fired at once too, as caught up. Each send
// is recorded before it begins (record_sending, in the second before the
// entry is due) and after it (record_firing), and an entry the state says
// fired before a restart is passed over (fired_before).
// `unsynced_from` is where the wait for a synchronised clock began
// (wait_for_clock_sync, after `started`): what fell due from then to the
// first listing fired once when the wait ended, and its line says so.
std::int16_t run_schedule(std::int64_t started = RUN_NOW, std::int64_t from = RUN_NOW,
                          std::int64_t unsynced_from = RUN_NOW);

// The wait for a synchronised host clock before the first pass (--wait-sync):
// at most `seconds` on the boot clock (0: none), until the host says that
// its clock is synchronised (platform/clock_sync.h). It waits in the loop as
// the timer's waits do, a second at a time: the control socket's requests
// and a reload are served meanwhile through the timer's handlers (no entry
// is waited for on its second: what falls due meanwhile fires when the wait
// ends), the watchdog is fed, and --status hears how long it waits at most
// still (clock_wait_left). It says once on the standard output what it waits
// for (and the same in the service manager's status line), and on the error
// stream when the bound passes that it goes on with the clock as it is.
//
// A forward step of the host clock by more than 3 hours while it waits (a
// board without a battery-backed clock booted with an old time) makes what
// lay before the time the timer was down, not time it waited: `stepped`,
// and the weekly entries, dated in the week of the old clock, move on by
// whole weeks to the week of the new one, as if the schedule had been read
// now.
struct clock_wait {
  bool waited = false;           // the clock was not synchronised at first
  std::int64_t began = RUN_NOW;  // the program clock when the wait began
  bool stepped = false;          // see above
};
clock_wait wait_for_clock_sync(int seconds);
// While wait_for_clock_sync waits: the seconds it waits at most still; else -1.
std::int64_t clock_wait_left();

// What the timer did last and waits for now (for --status).
struct timer_record {
  std::int64_t started = 0;  // program clock when run_schedule began
  bool fired = false;        // an entry has fired
  std::int64_t last_at = 0;  // its time value
  std::string last_code;     // its key code
  std::int64_t late_ms = 0;  // how late its code went, on the program clock
  std::int64_t next_at = 0;  // the entry waited for, 0 when none
};
const timer_record& timer_state();

// A line of the timer's own log on its standard output, between firings
// (a code sent through the control socket): the entry line being written
// is ended first and written again after it, so that each line is whole.
void log_between_entries(const std::string& line);

// The handler of control requests: the request, and the time value of the
// entry the timer waits for. Its status, or platform::LATER.
using timer_request_handler = std::function<int(platform::control_request&, std::int64_t next_at)>;
void set_request_handler(timer_request_handler handler);

// A reload (SIGUSR1, taken between firings): the handler reads the files
// again and gives its status. A handler that put new tables in place calls
// note_schedule_replaced with the program clock read when the reload
// began: the timer leaves the tables it was walking and begins a new pass
// from that moment (the listing is printed again; what lies behind it does
// not fire again, and what fell due while the files were read fires at
// once, with a line that says so).
void set_reload_handler(std::function<int()> handler);
void note_schedule_replaced(std::int64_t began);

}  // namespace keytimer
