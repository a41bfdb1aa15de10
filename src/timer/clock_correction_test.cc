#include "timer/clock_correction.h"

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "settings/run_settings.h"
#include "testing/test_support.h"

namespace keytimer {
namespace {

using testing::fake_clock;
using testing::jst;

class clock_correction_test : public ::testing::Test {
 protected:
  clock_correction_test() : clock(jst(1992, 7, 30, 0, 0, 0)) {
    settings_at_start_up() = run_settings_t{};
  }
  ~clock_correction_test() override { settings_at_start_up() = run_settings_t{}; }
  fake_clock clock;
};

TEST_F(clock_correction_test, set_clock_seconds) {
  struct {
    std::int16_t amount;
    std::int64_t idles;  // seconds held up
    std::vector<std::string> settings;
    std::int64_t end;  // the clock afterwards
  } cases[] = {
      {0, 0, {}, jst(1992, 7, 30, 0, 0, 0)},
      {3, 3, {"time 00:00:00.00"}, jst(1992, 7, 30, 0, 0, 0)},
      {1, 1, {"time 00:00:00.00"}, jst(1992, 7, 30, 0, 0, 0)},
      {-2, 0, {"time 00:00:02.00"}, jst(1992, 7, 30, 0, 0, 2)},
      {-59, 0, {"time 00:00:59.00"}, jst(1992, 7, 30, 0, 0, 59)},
      // No valid time: DOS refuses it and the clock stays.
      {-60, 0, {}, jst(1992, 7, 30, 0, 0, 0)},
      {-255, 0, {}, jst(1992, 7, 30, 0, 0, 0)},
      // Beyond the 8-bit seconds field: refused too, not taken modulo 256
      // (-256 would be 00:00:00, -300 00:00:44).
      {-256, 0, {}, jst(1992, 7, 30, 0, 0, 0)},
      {-300, 0, {}, jst(1992, 7, 30, 0, 0, 0)},
      {-32768, 0, {}, jst(1992, 7, 30, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    clock.set(jst(1992, 7, 30, 0, 0, 0));
    clock.idles = 0;
    clock.settings.clear();
    set_clock_seconds(c.amount);
    EXPECT_EQ(c.idles, clock.idles);
    EXPECT_EQ(c.settings, clock.settings);
    EXPECT_EQ(c.end, clock.now());
  }
}

TEST_F(clock_correction_test, day_change_rules_and_their_order) {
  struct {
    std::int16_t daily, weekly, monthly;
    std::int16_t day_changes;
    std::int64_t idles;
    std::vector<std::string> settings;
    std::int64_t end;
  } cases[] = {
      {0, 0, 0, 7, 0, {}, jst(1992, 7, 30, 0, 0, 0)},
      {3, 0, 0, 1, 3, {"time 00:00:00.00"}, jst(1992, 7, 30, 0, 0, 0)},
      {-2, 0, 0, 5, 0, {"time 00:00:02.00"}, jst(1992, 7, 30, 0, 0, 2)},
      // The weekly amount acts on the 7th and 14th day changes only.
      {0, 10, 0, 6, 0, {}, jst(1992, 7, 30, 0, 0, 0)},
      {0, 10, 0, 7, 10, {"time 00:00:00.00"}, jst(1992, 7, 30, 0, 0, 0)},
      {0, 10, 0, 8, 0, {}, jst(1992, 7, 30, 0, 0, 0)},
      {0, 10, 0, 13, 0, {}, jst(1992, 7, 30, 0, 0, 0)},
      {0, 10, 0, 14, 10, {"time 00:00:00.00"}, jst(1992, 7, 30, 0, 0, 0)},
      // The monthly amount on the 31st (and 62nd).
      {0, 0, -5, 30, 0, {}, jst(1992, 7, 30, 0, 0, 0)},
      {0, 0, -5, 31, 0, {"time 00:00:05.00"}, jst(1992, 7, 30, 0, 0, 5)},
      {0, 0, -5, 62, 0, {"time 00:00:05.00"}, jst(1992, 7, 30, 0, 0, 5)},
      // Two positive steps add up; of two negative ones the later holds.
      {2, 3, 0, 7, 5, {"time 00:00:00.00", "time 00:00:00.00"}, jst(1992, 7, 30, 0, 0, 0)},
      {-2, -3, 0, 7, 0, {"time 00:00:02.00", "time 00:00:03.00"}, jst(1992, 7, 30, 0, 0, 3)},
      {-2, 0, -9, 31, 0, {"time 00:00:02.00", "time 00:00:09.00"}, jst(1992, 7, 30, 0, 0, 9)},
      // Day change 217 is both the 31st week and the 7th month: all three.
      {1,
       2,
       -4,
       217,
       3,
       {"time 00:00:00.00", "time 00:00:00.00", "time 00:00:04.00"},
       jst(1992, 7, 30, 0, 0, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.daily << " " << c.weekly << " " << c.monthly
                                      << " at day change " << c.day_changes);
    settings_at_start_up().correct_sec = c.daily;
    settings_at_start_up().correct_sec_week = c.weekly;
    settings_at_start_up().correct_sec_month = c.monthly;
    clock.set(jst(1992, 7, 30, 0, 0, 0));
    clock.idles = 0;
    clock.settings.clear();
    correct_clock_at_day_change(c.day_changes);
    EXPECT_EQ(c.idles, clock.idles);
    EXPECT_EQ(c.settings, clock.settings);
    EXPECT_EQ(c.end, clock.now());
  }
}

TEST_F(clock_correction_test, only_the_last_day_of_a_year_to_january_first_is_the_year_fault) {
  struct {
    std::int64_t previous, now;
    bool fault;
  } cases[] = {
      {jst(1992, 12, 31, 23, 59, 59), jst(1992, 1, 1, 0, 0, 0), true},
      {jst(1992, 12, 31, 12, 0, 0), jst(1992, 1, 1, 18, 0, 0), true},
      // The program's own correction seen late: same day, earlier time.
      {jst(1992, 7, 30, 0, 0, 5), jst(1992, 7, 30, 0, 0, 1), false},
      // The host clock stepped back an hour, or across midnight.
      {jst(1992, 7, 30, 12, 0, 0), jst(1992, 7, 30, 11, 0, 0), false},
      {jst(1992, 7, 30, 0, 0, 1), jst(1992, 7, 29, 23, 59, 59), false},
      // January 1 of the year before December 31 was read: the host clock
      // went back a whole year, no fault of the calendar clock.
      {jst(1992, 12, 31, 23, 59, 59), jst(1991, 1, 1, 0, 0, 0), false},
      {jst(1992, 12, 30, 23, 59, 59), jst(1992, 1, 1, 0, 0, 0), false},
      {jst(1992, 12, 31, 23, 59, 59), jst(1992, 1, 2, 0, 0, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.previous << " -> " << c.now);
    EXPECT_EQ(c.fault, is_year_rollover(local_time(c.previous), local_time(c.now)));
  }
}

TEST_F(clock_correction_test, year_fix_sets_january_first_of_the_next_year_and_keeps_the_time) {
  clock.set(jst(1992, 1, 1, 0, 0, 7));
  fix_year_rollover(local_time(clock.now()));
  EXPECT_EQ(std::vector<std::string>{"date 1993-01-01"}, clock.settings);
  EXPECT_EQ(jst(1993, 1, 1, 0, 0, 7), clock.now());
}

}  // namespace
}  // namespace keytimer
