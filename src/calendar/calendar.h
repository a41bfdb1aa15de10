// Calendar arithmetic: local dates and times (JST, UTC+9, no daylight saving)
// to time values, the -test distance and the program clock that runs by it,
// and the weekday search.
//
// A time value counts seconds since 1970-01-01 00:00:00 UTC. It is held in 64
// bits: the results are those of the 32-bit original up to 2038-01-19
// 03:14:07, and nothing wraps after it.
#pragma once

#include <cstdint>
#include <ctime>

namespace keytimer {

// The leap years after 1968 up to and including the year, by the Gregorian
// rule (a multiple of 4, but of 100 only when also of 400: 2100 is none).
// From 1968 to 2099 that is (year - 1968) / 4; before 1968 it is that
// quotient truncated toward zero.
std::int16_t leap_years(std::int16_t year);
// 29 in a Gregorian leap year, else 28.
std::int16_t feb_days(std::int16_t year);
// The local calendar count of the fields (seconds from 1970-01-01 00:00:00,
// no zone shift). Fields other than the year are not checked and roll over
// into the neighbouring unit. A year before 1970 prints
// "ttime: year(%d) too old\n" on the error stream and gives -1.
std::int64_t ttime(std::int16_t year, std::int16_t mon, std::int16_t day, std::int16_t hour,
                   std::int16_t min, std::int16_t sec);
// The time value of a local broken-down time: ttime of its fields minus 32400.
std::int64_t ttime_tm(const std::tm& t);
// Seconds from the system clock to the local moment "YYYYMMDDHHMMSS" (each
// piece read with atoi rules; a text shorter than 14 characters gives empty
// pieces, read as 0). A year before 1970 prints
// "diff_time: year(%d) too old\n" on the error stream and gives -1.
std::int64_t diff_time(const char* text);
// The program clock: the system time value plus the -test offset
// (run_settings.clock_offset, the diff_time of -test). Every time reading of
// the scheduler goes through it.
std::int64_t program_clock();
// The day of month of the first weekday selected in the mask (bit i =
// weekday i) from the date on: from tm_mday to tm_mday + 6, possibly past the
// end of the month. -1 when no weekday bit is set.
int next_weekday_day(std::uint8_t mask, const std::tm& t);

// The standard localtime for JST whatever the host's TZ: the broken-down
// local time of a time value.
std::tm local_time(std::int64_t time_value);

}  // namespace keytimer
