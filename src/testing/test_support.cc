#include "testing/test_support.h"

#include <cctype>
#include <cstdio>

#include "platform/process.h"
#include "scheduler/listing.h"

namespace keytimer::testing {
namespace {

void throw_status(int status) {
  throw process_ended{status};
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

date_time_buffers::date_time_buffers() {
  char** buffer[6] = {&year, &mon, &day, &hour, &min, &sec};
  for (int i = 0; i < 6; ++i) {
    text_[i].assign(i == 0 ? 5 : 3, '\0');
    *buffer[i] = text_[i].data();
  }
}

date_time_buffers::~date_time_buffers() {
  year = mon = day = hour = min = sec = nullptr;
}

int capture_console::read_nonspace() {
  while (input_pos < input.size()) {
    unsigned char c = static_cast<unsigned char>(input[input_pos++]);
    if (!std::isspace(c)) return c;
  }
  return -1;
}

std::int64_t jst(int year, int month, int day, int hour, int minute, int second) {
  return platform::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
             86400 +
         hour * 3600 + minute * 60 + second - platform::kJstOffset;
}

bool fake_clock::set_date(int year, int month, int day) {
  if (!platform::dos_date_valid(year, month, day)) return false;
  std::int64_t local = now_ + platform::kJstOffset;
  std::int64_t into_day = ((local % 86400) + 86400) % 86400;
  now_ = platform::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
             86400 +
         into_day - platform::kJstOffset;
  char text[32];
  std::snprintf(text, sizeof text, "date %04d-%02d-%02d", year, month, day);
  settings.push_back(text);
  return true;
}

bool fake_clock::set_time(int hour, int minute, int second, int hundredths) {
  if (!platform::dos_time_valid(hour, minute, second, hundredths)) return false;
  std::int64_t local = now_ + platform::kJstOffset;
  std::int64_t day_start = local - (((local % 86400) + 86400) % 86400);
  now_ = day_start + hour * 3600 + minute * 60 + second - platform::kJstOffset;
  char text[32];
  std::snprintf(text, sizeof text, "time %02d:%02d:%02d.%02d", hour, minute, second, hundredths);
  settings.push_back(text);
  return true;
}

}  // namespace keytimer::testing
