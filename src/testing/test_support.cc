#include "testing/test_support.h"

#include <cctype>
#include <cstdio>

#include "platform/process.h"

namespace keytimer::testing {
namespace {

void throw_status(int status) {
  throw process_ended{status};
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

int exit_status_of(const std::function<void()>& f) {
  // The catcher goes away however f ends, another exception included.
  struct catcher_guard {
    catcher_guard() { platform::set_process_end_catcher(throw_status); }
    ~catcher_guard() { platform::set_process_end_catcher(nullptr); }
  } guard;
  try {
    f();
  } catch (const process_ended& e) {
    return e.status;
  }
  return -1;
}

int capture_console::read_nonspace() {
  while (input_pos < input.size()) {
    unsigned char c = static_cast<unsigned char>(input[input_pos++]);
    if (!std::isspace(c)) return c;
  }
  return -1;
}

std::int64_t jst(int year, int month, int day, int hour, int minute, int second) {
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second - 32400;
}

bool fake_clock::set_date(int year, int month, int day) {
  static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 ||
      day > len[month - 1] + (month == 2 && leap(year) ? 1 : 0))
    return false;
  std::int64_t local = now_ + 32400;
  std::int64_t into_day = ((local % 86400) + 86400) % 86400;
  now_ = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         into_day - 32400;
  char text[32];
  std::snprintf(text, sizeof text, "date %04d-%02d-%02d", year, month, day);
  settings.push_back(text);
  return true;
}

bool fake_clock::set_time(int hour, int minute, int second, int hundredths) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      hundredths < 0 || hundredths > 99)
    return false;
  std::int64_t local = now_ + 32400;
  std::int64_t day_start = local - (((local % 86400) + 86400) % 86400);
  now_ = day_start + hour * 3600 + minute * 60 + second - 32400;
  char text[32];
  std::snprintf(text, sizeof text, "time %02d:%02d:%02d.%02d", hour, minute, second, hundredths);
  settings.push_back(text);
  return true;
}

}  // namespace keytimer::testing
