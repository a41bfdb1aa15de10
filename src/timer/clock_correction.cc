#include "timer/clock_correction.h"

#include "calendar/calendar.h"
#include "platform/pc_clock.h"
#include "settings/run_settings.h"
#include "timer/wait_seconds.h"

namespace keytimer {
namespace {

// The largest magnitude the set-time request's 8-bit seconds field holds.
constexpr int SECONDS_FIELD_MAX = 255;

// Sets the PC clock so that the program clock reads `target`. The set-date
// service is asked only when the PC clock's date changes, so that without
// a -test offset a correction is one set-time, as on DOS. With an offset the
// PC clock's date and time of day are those that, with the offset, read as
// the target: the corrections act on the program clock, and a run with
// -test behaves as the same run would at that moment without it.
void set_program_clock(std::int64_t target) {
  platform::pc_clock& clock = platform::current_clock();
  const std::tm want = local_time(target - run_settings.clock_offset);
  const std::tm has = local_time(clock.now());
  if (want.tm_year != has.tm_year || want.tm_mon != has.tm_mon || want.tm_mday != has.tm_mday) {
    if (!clock.set_date(want.tm_year + 1900, want.tm_mon + 1, want.tm_mday)) return;
  }
  clock.set_time(want.tm_hour, want.tm_min, want.tm_sec, 0);
}

// Sets the program clock to the second s of the day it shows.
void set_program_second_of_day(int s) {
  const std::int64_t now = program_clock();
  const std::tm t = local_time(now);
  set_program_clock(now - (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) + s);
}

}  // namespace

void set_clock_seconds(std::int16_t amount) {
  if (amount > 0) {
    wait_seconds(amount);
    set_program_second_of_day(0);
  } else if (amount < 0) {
    int magnitude = -static_cast<int>(amount);
    if (magnitude > SECONDS_FIELD_MAX) return;
    // DOS refuses 60 and more: the clock does not change.
    if (!platform::dos_time_valid(0, 0, magnitude, 0)) return;
    set_program_second_of_day(magnitude);
  }
}

bool correct_clock_at_day_change(std::int16_t day_changes) {
  bool set = false;
  if (run_settings.correct_sec != 0) {
    set_clock_seconds(run_settings.correct_sec);
    set = true;
  }
  if (day_changes % 7 == 0 && run_settings.correct_sec_week != 0) {
    set_clock_seconds(run_settings.correct_sec_week);
    set = true;
  }
  if (day_changes % 31 == 0 && run_settings.correct_sec_month != 0) {
    set_clock_seconds(run_settings.correct_sec_month);
    set = true;
  }
  return set;
}

bool is_year_rollover(const std::tm& previous, const std::tm& t) {
  return previous.tm_mon == 11 && previous.tm_mday == 31 && t.tm_mon == 0 && t.tm_mday == 1 &&
         t.tm_year == previous.tm_year;
}

void fix_year_rollover(const std::tm& t) {
  // January 1 of the next year at the time of day `t` shows, on the program
  // clock. The set-date service refuses what DOS refuses.
  // The step is whole days, so the PC clock's time of day stays and only
  // its date is set.
  const int year = t.tm_year + 1900 + 1;
  if (!platform::dos_date_valid(year, 1, 1)) return;
  const std::int64_t day = platform::days_from_civil(year, 1, 1) * 86400 - platform::kJstOffset;
  const std::tm want =
      local_time(day + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec - run_settings.clock_offset);
  platform::current_clock().set_date(want.tm_year + 1900, want.tm_mon + 1, want.tm_mday);
}

}  // namespace keytimer
