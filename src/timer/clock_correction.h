// Clock correction: the timer's wait sets the PC clock at the day changes it
// sees.
//
// At every day change seen while waiting, the clock is set back (a positive
// amount) or forward (a negative amount) by correct_sec; on every 7th day
// change of the pass by correct_sec_week as well, and on every 31st by
// correct_sec_month, in this order. A positive step waits its seconds and then
// sets 00:00:00.00, so two positive steps add up; a negative step sets
// 00:00:s.00 at once, so of two negative steps the later one holds. The date
// is not touched, and no correction remembers having been made.
//
// The clock is set through the DOS set-date and set-time services of the PC
// clock (platform/pc_clock.h), which refuse what DOS refuses; their results
// are not looked at.
//
// The corrections are triggered by the program clock, which carries the
// -test offset: with an offset they act at the program clock's day changes.
#pragma once

#include <cstdint>
#include <ctime>

namespace keytimer {

// One correction step; 0 does nothing. A positive amount waits that many
// seconds of the system clock (wait_seconds) and sets the time to 00:00:00.00.
// A negative amount sets 00:00:s.00 at once, s being its magnitude: from -60
// on that is no valid time and the clock does not change, and a magnitude
// above 255 (more than the 8-bit seconds field holds) is refused the same way
// rather than taken modulo 256.
void set_clock_seconds(std::int16_t amount);

// The corrections of one day change, `day_changes` being the count of day
// changes seen in this pass (from 1). True when it set (or tried to set) the
// clock: the caller reads it again.
bool correct_clock_at_day_change(std::int16_t day_changes);

// True when a reading that went backwards is the clock's year fault: the
// reading before was on December 31 and this one is on January 1 of the same
// year. Every other backward reading (the program's own correction, the host
// clock stepped back) is no year fault: the wait goes on from it.
bool is_year_rollover(const std::tm& previous, const std::tm& t);

// Sets the date to January 1 of the year after the one `t` shows; the time of
// day stays.
void fix_year_rollover(const std::tm& t);

}  // namespace keytimer
