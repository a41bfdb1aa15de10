// The scheduling loop: the timer's passes, the wait before each entry, the
// firing and the pause after it.
//
// A pass reads the program clock, sorts and lists the entries still to come
// (print_sorted_database) and takes them in time order. For each it prints the
// entry line (no line end), waits until the entry is due, sends CR, the key
// code and CR to the unit, completes the line with "...Done" and the bell,
// pauses for the entry's wait_sec (cut short when the next entry is due
// sooner) and sends one more CR. At the end of a pass every weekly entry moves
// on by seven days; when none moved the program ends with status 1.
//
// The wait idles until the next whole second of the clock between readings
// (platform::pc_clock_idle), so each new second and each new day is seen
// within the second it begins and no CPU is spent meanwhile. While waiting it
// shows the status line (only when the standard output is a terminal, once a
// second), counts the day changes of the pass and gives the clock correction
// (scheduler/clock_correction.h) its turn at each of them.
#pragma once

#include <cstdint>
#include <ctime>

#include "scheduler/clock_correction.h"

namespace keytimer {

// Seven days, what a weekly entry moves on at the end of a pass.
constexpr std::int64_t ONE_WEEK = 604800;

// Runs passes until one ends with nothing to move on; then exit_program(1).
[[noreturn]] void run_schedule();

// Waits until the system clock (without the -test offset) has gone n
// seconds on, idling to each next second between readings; n of 0 or less
// returns after one reading.
void wait_seconds(std::int16_t n);

}  // namespace keytimer
