#include "calendar/calendar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/pc_clock.h"
#include "testing/test_support.h"

namespace keytimer {
namespace {

using testing::capture_console;
using testing::fake_clock;
using testing::jst;

TEST(Calendar, TtimeKnownValues) {
  struct {
    int y, mo, d, h, mi, s;
    std::int64_t want;
  } cases[] = {
      {1970, 1, 1, 0, 0, 0, 0},
      {2000, 1, 1, 0, 0, 0, 946684800},
      {2038, 1, 19, 3, 14, 7, 2147483647},
      {1992, 7, 29, 7, 5, 9, 712393509},
      {1972, 2, 29, 0, 0, 0, 68169600},
      {1972, 3, 1, 0, 0, 0, 68256000},
      {2024, 12, 31, 23, 59, 59, 1735689599},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.y << "-" << c.mo << "-" << c.d);
    EXPECT_EQ(c.want, ttime(c.y, c.mo, c.d, c.h, c.mi, c.s));
  }
}

TEST(Calendar, TtimeFieldsRollOver) {
  // Fields past their range roll into the neighbouring unit, as the weekly
  // entries rely on for day numbers past the end of the month.
  EXPECT_EQ(ttime(1992, 8, 3, 7, 0, 0), ttime(1992, 7, 34, 7, 0, 0));
  EXPECT_EQ(ttime(1993, 1, 2, 0, 0, 0), ttime(1992, 12, 33, 0, 0, 0));
  EXPECT_EQ(ttime(1992, 2, 1, 0, 0, 0), ttime(1992, 1, 32, 0, 0, 0));
  EXPECT_EQ(ttime(1992, 6, 30, 0, 0, 0), ttime(1992, 7, 0, 0, 0, 0));
  EXPECT_EQ(ttime(1992, 7, 30, 0, 0, 0), ttime(1992, 7, 29, 24, 0, 0));
  EXPECT_EQ(ttime(1992, 7, 28, 23, 0, 0), ttime(1992, 7, 29, -1, 0, 0));
  EXPECT_EQ(ttime(1992, 1, 5, 0, 0, 0), ttime(1992, 0, 5, 0, 0, 0));
  EXPECT_EQ(ttime(1992, 12, 5, 0, 0, 0), ttime(1992, 13, 5, 0, 0, 0));
}

TEST(Calendar, LeapYears) {
  for (int y : {1972, 1992, 2000, 2024, 2096, 2400}) {
    SCOPED_TRACE(y);
    EXPECT_EQ(29, feb_days(y));
    EXPECT_EQ(ttime(y, 3, 1, 0, 0, 0), ttime(y, 2, 30, 0, 0, 0));
  }
  // The Gregorian rule: a century year only when a multiple of 400.
  for (int y : {1970, 1990, 1993, 2023, 2100, 2200, 2300}) {
    SCOPED_TRACE(y);
    EXPECT_EQ(28, feb_days(y));
    EXPECT_EQ(ttime(y, 3, 1, 0, 0, 0), ttime(y, 2, 29, 0, 0, 0));
  }
  EXPECT_EQ(0, leap_years(1970));
  EXPECT_EQ(1, leap_years(1972));
  EXPECT_EQ(6, leap_years(1992));
  EXPECT_EQ(0, leap_years(1969));  // truncated toward zero
  EXPECT_EQ(32, leap_years(2099));
  EXPECT_EQ(32, leap_years(2100));
  EXPECT_EQ(33, leap_years(2104));
}

// The first of every month from 1970 to 2400 is the proleptic Gregorian
// count, and the local time of its time value shows the same date: 2100-03-01
// is listed as 03-01, not 03-02.
TEST(Calendar, TtimeIsGregorianPast2099) {
  for (int y = 1970; y <= 2400; ++y) {
    for (int m = 1; m <= 12; ++m) {
      SCOPED_TRACE(::testing::Message() << y << "-" << m);
      std::int64_t want = platform::days_from_civil(y, static_cast<unsigned>(m), 1) * 86400;
      ASSERT_EQ(want, ttime(y, m, 1, 0, 0, 0));
    }
  }
  std::tm t{};
  t.tm_year = 2100 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 1;
  t.tm_hour = 7;
  std::tm back = local_time(ttime_tm(t));
  EXPECT_EQ(200, back.tm_year);
  EXPECT_EQ(2, back.tm_mon);
  EXPECT_EQ(1, back.tm_mday);
  EXPECT_EQ(7, back.tm_hour);
  EXPECT_EQ(1, back.tm_wday);  // a Monday
}

TEST(Calendar, TooOldYears) {
  capture_console con;
  EXPECT_EQ(-1, ttime(1969, 12, 31, 23, 59, 59));
  EXPECT_EQ("ttime: year(1969) too old\n", con.err);
  std::tm t{};
  t.tm_year = 69;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  EXPECT_EQ(-32401, ttime_tm(t));
  EXPECT_EQ("", con.out);
}

TEST(Calendar, TtimeTmIsJst) {
  std::tm t{};
  t.tm_year = 70;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_hour = 9;
  EXPECT_EQ(0, ttime_tm(t));
}

TEST(Calendar, LocalTimeIsJstWhateverTz) {
  // The zone the tests run under comes back after, however the test ends.
  struct zone_restore {
    const char* found = std::getenv("TZ");
    std::string saved = found ? found : "";
    ~zone_restore() {
      if (found)
        setenv("TZ", saved.c_str(), 1);
      else
        unsetenv("TZ");
      tzset();
    }
  } restore;
  const char* zones[] = {"UTC", "America/New_York", "Asia/Tokyo"};
  for (const char* z : zones) {
    SCOPED_TRACE(z);
    setenv("TZ", z, 1);
    tzset();
    std::tm t = local_time(712361109);  // Wednesday 1992-07-29 07:05:09 JST
    EXPECT_EQ(92, t.tm_year);
    EXPECT_EQ(6, t.tm_mon);
    EXPECT_EQ(29, t.tm_mday);
    EXPECT_EQ(7, t.tm_hour);
    EXPECT_EQ(5, t.tm_min);
    EXPECT_EQ(9, t.tm_sec);
    EXPECT_EQ(3, t.tm_wday);
    EXPECT_EQ(712361109, ttime_tm(t));
  }
}

TEST(Calendar, NextWeekdayDayOnWednesday29th) {
  std::tm t{};
  t.tm_wday = 3;
  t.tm_mday = 29;
  struct {
    unsigned mask;
    int want;
  } cases[] = {
      {1u << 3, 29},
      {1u << 5, 31},
      {1u << 1, 34},
      {0, -1},
      {0x80, -1},
      {0x7F, 29},
      {(1u << 0) | (1u << 6), 32},
      {1u << 0, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(c.want, next_weekday_day(static_cast<std::uint8_t>(c.mask), t));
  }
}

TEST(Calendar, DiffTime) {
  capture_console con;
  fake_clock clock(jst(1992, 5, 1, 6, 59, 0));
  EXPECT_EQ(60, diff_time("19920501070000"));
  EXPECT_EQ(3600, diff_time("19920501075900"));
  EXPECT_EQ(-60, diff_time("19920501065800"));
  EXPECT_EQ("", con.err);
  EXPECT_EQ(-1, diff_time("19691231235959"));
  EXPECT_EQ("diff_time: year(1969) too old\n", con.err);
  // Pieces read with atoi rules: " 5" is 5, "x" is 0 (day 0 is the last of April).
  EXPECT_EQ(jst(1992, 4, 30, 7, 0, 0) - clock.now(), diff_time("19920500070000"));
  // A short text: the missing pieces are 0.
  EXPECT_EQ(jst(1992, 5, 1, 0, 0, 0) - clock.now(), diff_time("19920501"));
}

}  // namespace
}  // namespace keytimer
