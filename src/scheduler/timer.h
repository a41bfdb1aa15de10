// The scheduling loop: the timer's passes, the wait before each entry, the
// firing and the pause after it.
//
// A pass reads the program clock, sorts and lists the entries still to come
// within the week it begins (print_sorted_database: every weekly entry, and
// the single dates up to the reading plus seven days less a second) and
// takes them in time order. For each it prints the entry line (no line end),
// waits until the entry is due, sends CR, the key code and CR to the unit,
// completes the line with "...Done" and the bell, pauses for the entry's
// wait_sec (cut short when the next entry is due sooner) and sends one more
// CR. At the end of a pass every weekly entry moves on by seven days. A
// single date beyond the pass's week waits for the pass whose week holds it,
// so that it never holds the weekly entries back; when no weekly entry is
// left to move, a pass that left such a date waits to the end of its week
// and the next lists from there. When no entry moved and none is left for
// later the timer ends: run_schedule returns 1 (also when the line went
// away, after the tty's message).
//
// The wait idles until the next whole second of the clock between readings
// (idle_second, in the loop), so each new second and each new day is seen
// within the second it begins and no CPU is spent meanwhile. While waiting it
// shows the status line (only when the standard output is a terminal, once a
// second), counts the day changes of the pass and gives the clock correction
// (scheduler/clock_correction.h) its turn at each of them. After any setting
// of the clock by the program it reads the clock again before it idles.
//
// A forward step of the host clock by more than 3 hours (told from a long
// wait by the boot clock, platform::pc_clock::boot_seconds) makes the entries
// it passed over missed, as cron does: none is sent, each is reported in one
// line on the error stream (its date and time, code and name, and the step's
// from and to), and the timer goes on with the first entry after the new
// time; weekly entries come back a week later. Smaller steps fire what they
// passed over once each, in order. A backward step fires nothing twice: the
// wait goes on from the new reading.
#pragma once

#include <cstdint>

#include "scheduler/listing.h"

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
// due from it to the start is fired at once too, as caught up. After each
// firing the firing is recorded (record_firing).
std::int16_t run_schedule(std::int64_t started = RUN_NOW, std::int64_t from = RUN_NOW);

}  // namespace keytimer
