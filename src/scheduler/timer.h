// The scheduling loop and the clock correction.
#pragma once

#include <cstdint>
#include <ctime>

namespace keytimer {

// Runs passes until one ends with nothing to move on; then exit_program(1).
[[noreturn]] void run_schedule();
// Waits until the system clock (without the -test offset) has gone n
// seconds on; n of 0 or less returns after one reading.
void wait_seconds(std::int16_t n);

// Clock correction, called from the wait.
void set_clock_seconds(std::int16_t amount);
void correct_clock_at_day_change(std::int16_t day_changes);
void fix_year_rollover(const std::tm& t);

}  // namespace keytimer
