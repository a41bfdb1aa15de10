/*
 * Corrects the program's clock at midnight and repairs a year that failed to advance. The timer's
 * wait calls it when it sees a new day or a reading that went back.
 */
#include "scheduler/clock_correction.h"

#include "platform/pc_clock.h"
#include "scheduler/wait_seconds.h"
#include "settings/run_settings.h"

namespace keytimer {
namespace {

// The largest magnitude the set-time request's 8-bit seconds field holds.
constexpr int SECONDS_FIELD_MAX = 255;

}  // namespace

// With 3, it waits three seconds and sets 00:00:00, putting the clock back; with -5, it sets
// 00:00:05 at once, putting it forward.
void set_clock_seconds(std::int16_t amount) {
  platform::pc_clock& clock = platform::current_clock();
  if (amount > 0) {
    wait_seconds(amount);
    clock.set_time(0, 0, 0, 0);
  } else if (amount < 0) {
    int magnitude = -static_cast<int>(amount);
    if (magnitude > SECONDS_FIELD_MAX) return;
    clock.set_time(0, 0, magnitude, 0);  // DOS refuses 60 and more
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

// The year must be unchanged: 31 December followed by 1 January of the same year.
bool is_year_rollover(const std::tm& previous, const std::tm& t) {
  return previous.tm_mon == 11 && previous.tm_mday == 31 && t.tm_mon == 0 && t.tm_mday == 1 &&
         t.tm_year == previous.tm_year;
}

void fix_year_rollover(const std::tm& t) {
  // tm_year counts from 1900; the further 1 is the missed year.
  platform::current_clock().set_date(t.tm_year + 1900 + 1, 1, 1);
}

}  // namespace keytimer
