// The run sequence after the start-up: maintenance jobs at their two points,
// the connection step, loading, the timer. Never returns.
#pragma once

#include <cstdint>

namespace keytimer {

// The connection step: crossam2Init(1), once more when the unit does not
// answer; then "main: RS-232C initialise error!," and exit status 255.
void connect_to_unit();

// Allocates prog, code and sort_table (in this order), loads the schedule
// ("c2.dat" unless -file named another) into prog and then the dictionary;
// gives read_dic_file's result. An allocation failure or a schedule that
// cannot be opened ends the program with status 1; a bad line ends it in
// the reader. A single date before `started` (the program clock when the
// run began; by default when the file is read) is warned about: it never
// fires.
std::int16_t load_schedule(const char* program_name, std::int64_t started = INT64_MIN);

// Allocates code (unless done) and loads the dictionary ("c2.dic" unless
// -dic named another) into it; gives read_dic_file's result.
std::int16_t load_dictionary(const char* program_name);

// Waits, at most `seconds` (0: not at all), until the host clock is
// synchronised (platform/clock_sync.h), idling a second at a time; says once
// on the standard output what it waits for, and on the error stream when the
// bound passes that it goes on with the clock as it is. True when it waited.
bool wait_for_clock_sync(int seconds);

[[noreturn]] void run_sequence(const char* program_name);

}  // namespace keytimer
