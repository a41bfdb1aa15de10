// The PC clock.
//
// A time value (seconds since 1970-01-01 00:00:00 UTC) is the host's realtime
// clock plus an offset that only the set-date and set-time services change:
// the program keeps its own PC clock and never touches the host's. Local time
// is JST (UTC+9, no daylight saving) whatever the host's TZ. The host clock is
// read with clock_gettime(CLOCK_REALTIME), and every wait's deadline is a
// reading of it (platform/loop.h), so that a time-faking tool (faketime) can
// move it.
//
// wait() is the one wait of the program: on the host clock it is the loop
// (platform/loop.h) over the line, the deadline and what registered with it
// (the signals, the console, the control socket).
//
// boot_seconds() reads a clock that never steps and that also counts the time
// the machine was suspended (CLOCK_BOOTTIME): how much time really passed.
// Set beside the PC clock's advance it tells a step of the host clock (the
// time service setting it, an operator's date command) from a long wait, a
// stopped process or a suspended machine.
//
// tells_steps() says whether a setting of the clock ends the timer's waits
// at once (platform/loop.h), so that they may sleep to their deadline: on the
// host, when the kernel reports settings of its realtime clock and the clock
// the program reads is that one. A clock that a preloaded library fakes
// (libfaketime) steps without the kernel knowing: the timer then looks at
// it every second.
//
// Tests install a fake clock whose wait() jumps to the deadline, a second at
// a time.
#pragma once

#include <cstdint>

#include "platform/loop.h"

namespace keytimer::platform {

// JST: local time is the time value plus nine hours.
constexpr std::int32_t kJstOffset = 32400;

class pc_clock {
 public:
  virtual ~pc_clock() = default;
  // The system time value, whole seconds.
  virtual std::int64_t now() = 0;
  // The same in nanoseconds.
  virtual std::int64_t now_ns() { return now() * NS_PER_S; }
  // The one wait (platform/loop.h): until the deadline on now_ns(), or the
  // line as asked.
  virtual woke wait(const waiting& w) = 0;
  // Whole seconds since the host booted, suspend included; never steps.
  virtual std::int64_t boot_seconds() = 0;
  // True when a setting of the clock ends the timer's waits (above).
  virtual bool tells_steps() { return true; }
  // The kernel's realtime reading (CLOCK_REALTIME, ns) at which this clock
  // reads pc_ns; -1 when the kernel's clock is not under this one (a test's
  // clock, a clock faked inside the process).
  virtual std::int64_t host_realtime_ns(std::int64_t /*pc_ns*/) { return -1; }
  // Waits about `ms` milliseconds (the slow-mode pause), in the loop.
  virtual void pause_ms(int ms) = 0;
  // DOS set date (function 2Bh): the time of day stays. Refuses (returns
  // false, changes nothing) a year outside 1980..2099 or an impossible date.
  virtual bool set_date(int year, int month, int day) = 0;
  // DOS set time (function 2Dh): the date stays. Refuses an hour above 23, a
  // minute or second above 59 or hundredths above 99.
  virtual bool set_time(int hour, int minute, int second, int hundredths) = 0;
};

// What DOS accepts: a date from 1980 to 2099 that exists; a time of day
// with hundredths of a second.
bool dos_date_valid(int year, int month, int day);
bool dos_time_valid(int hour, int minute, int second, int hundredths);
// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// True when clock_gettime comes from a library named in LD_PRELOAD: the
// program's realtime clock is not the kernel's.
bool clock_faked_in_process();

// The host clock (realtime plus offset).
pc_clock& host_clock();
pc_clock& current_clock();
// Installs another clock (tests); nullptr puts back the host clock.
void set_clock(pc_clock* c);

// Shorthands for the current clock.
inline std::int64_t pc_clock_now() {
  return current_clock().now();
}
// The start of the next whole second of the current clock, in nanoseconds.
std::int64_t next_second_ns();

}  // namespace keytimer::platform
