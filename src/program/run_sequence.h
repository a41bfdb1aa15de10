// The run sequence after the start-up: the settings from outside the command
// line, the job the run asks for (program/jobs.h) at its point, the
// connection step before the jobs of the second point, and the status of
// the run, which main hands to the exit path (end_run).
#pragma once

#include <cstdint>

#include "timer/timer.h"

namespace keytimer {

// The connection step: crossam2Init(1), once more when the unit does not
// answer. CONNECTED, or the exit status of the run: -1 (255) after "main:
// RS-232C initialise error!," when the unit did not answer twice, 1 when the
// line could not be had (after the tty's message).
constexpr std::int16_t CONNECTED = 2;
std::int16_t connect_to_unit();

// What the loaders give when the run cannot go on (after their message).
constexpr std::int16_t LOAD_FAILED = -100;

// Allocates the entries, code and the order (in this order), loads the
// schedule ("c2.dat" unless -file named another), puts the week in place
// (prog, sort_table and real_prog_num are its views) and then loads the
// dictionary;
// gives read_dic_file's result, or LOAD_FAILED when a table cannot be had or
// the schedule cannot be read (after the message). A single date before
// `started` (the program clock when the run began; by default when the file
// is read) is warned about: it never fires.
std::int16_t load_schedule(const char* program_name, std::int64_t started = INT64_MIN);

// Allocates code (unless done) and loads the dictionary ("c2.dic" unless
// -dic named another) into it; gives read_dic_file's result, or LOAD_FAILED.
std::int16_t load_dictionary(const char* program_name);

// The timer's job: loads the schedule and the dictionary, serves its
// control socket and tells the service manager it is ready, waits for the
// clock (--wait-sync, timer/timer.h), finds what to catch up
// (--catch-up) and runs the passes from the start of the run. Its exit
// status: TIMER_DONE at its normal end, else 1.
std::int16_t run_timer(const char* program_name);

// What the timer's job gives for its normal end (no entry left to repeat):
// an end that is no failure (platform/exit_path.h: status 1, 0 for a
// service).
constexpr std::int16_t TIMER_DONE = 256;

// The program clock when the run began (run_sequence), for the timer's first
// pass; RUN_NOW before.
std::int64_t run_started();

// What a run gives when the line went away under it: an end that is no
// failure (platform/exit_path.h).
constexpr std::int16_t LINE_GONE = 257;

// Runs the job of the run (program/jobs.h): its status, TIMER_DONE or
// LINE_GONE.
std::int16_t run_sequence(const char* program_name);
// The one end of a run, main's: the exit path with the run's status, the
// ends that are no failure (the timer ran out of entries, the line went
// away) with the status the system gives them. Never returns.
[[noreturn]] void end_run(std::int16_t status);

}  // namespace keytimer
