#include "calendar/calendar.h"

#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/pc_clock.h"
#include "settings/run_settings.h"

namespace keytimer {

namespace {

// Leap years from year 1 up to and including y (y >= 0), Gregorian rule.
int leap_years_since_1(int y) {
  return y / 4 - y / 100 + y / 400;
}

}  // namespace

std::int16_t leap_years(std::int16_t year) {
  // Before 1968 no year is counted the Gregorian way: the count stays
  // (year - 1968) / 4 truncated toward zero, 0 for 1965 to 1971.
  if (year < 1968) return static_cast<std::int16_t>((year - 1968) / 4);
  return static_cast<std::int16_t>(leap_years_since_1(year) - leap_years_since_1(1968));
}

std::int16_t feb_days(std::int16_t year) {
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

std::int64_t ttime(std::int16_t year, std::int16_t mon, std::int16_t day, std::int16_t hour,
                   std::int16_t min, std::int16_t sec) {
  if (year < 1970) {
    err_warning("ttime: year(%d) too old\n", year);
    return -1;
  }
  constexpr std::int64_t d31 = 2678400, d30 = 2592000;
  // Counts one extra day for each leap year from 1972 up to the year before.
  std::int64_t t =
      static_cast<std::int64_t>(leap_years(static_cast<std::int16_t>(year - 1))) * 86400 +
      static_cast<std::int64_t>(year - 1970) * 31536000;
  const std::int64_t month_len[11] = {
      d31, feb_days(year) * 86400LL, d31, d30, d31, d30, d31, d31, d30, d31, d30};
  for (int k = 1; k <= 11; ++k)
    if (mon > k) t += month_len[k - 1];
  t += static_cast<std::int64_t>(day - 1) * 86400 + static_cast<std::int64_t>(hour) * 3600 +
       static_cast<std::int64_t>(min) * 60 + sec;
  return t;
}

std::int64_t ttime_tm(const std::tm& t) {
  return ttime(static_cast<std::int16_t>(t.tm_year + 1900), static_cast<std::int16_t>(t.tm_mon + 1),
               static_cast<std::int16_t>(t.tm_mday), static_cast<std::int16_t>(t.tm_hour),
               static_cast<std::int16_t>(t.tm_min), static_cast<std::int16_t>(t.tm_sec)) -
         platform::kJstOffset;
}

namespace {

// One piece of the text, converted on its own with atoi rules. Pieces that
// lie past the end of a short text are empty.
int piece(const char* text, std::size_t len, std::size_t from, std::size_t count) {
  char buf[5] = {0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < count && from + i < len; ++i) buf[i] = text[from + i];
  return std::atoi(buf);
}

}  // namespace

std::int64_t diff_time(const char* text) {
  std::size_t len = std::strlen(text);
  int y = piece(text, len, 0, 4);
  if (y < 1970) {
    err_warning("diff_time: year(%d) too old\n", y);
    return -1;
  }
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = piece(text, len, 4, 2) - 1;
  t.tm_mday = piece(text, len, 6, 2);
  t.tm_hour = piece(text, len, 8, 2);
  t.tm_min = piece(text, len, 10, 2);
  t.tm_sec = piece(text, len, 12, 2);
  std::int64_t now = platform::pc_clock_now();
  return ttime_tm(t) - now;
}

std::int64_t program_clock() {
  return platform::pc_clock_now() + run_settings.clock_offset;
}

int next_weekday_day(std::uint8_t mask, const std::tm& t) {
  int w = t.tm_wday;
  int d = t.tm_mday;
  int base = d - w;
  // A weekday below 0 selects no bit of the current week.
  if (w <= 6)
    for (int i = w < 0 ? 0 : w; i <= 6; ++i)
      if (mask & (1u << i)) return base + i;
  for (int i = 0; i <= 6; ++i)
    if (mask & (1u << i)) return base + i + 7;
  return -1;
}

std::tm local_time(std::int64_t time_value) {
  time_t shifted = static_cast<time_t>(time_value + platform::kJstOffset);
  std::tm t{};
  gmtime_r(&shifted, &t);
  t.tm_isdst = 0;
  return t;
}

}  // namespace keytimer
