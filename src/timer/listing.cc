#include "timer/listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "calendar/calendar.h"
#include "platform/console.h"
#include "settings/run_settings.h"

namespace keytimer {

char* year = nullptr;
char* mon = nullptr;
char* day = nullptr;
char* hour = nullptr;
char* min = nullptr;
char* sec = nullptr;
std::int16_t* sort_table = nullptr;
std::int16_t week_count = 1;

namespace {

char two_digits_result[6];
char key_name_result[18];

// Copies at most size - 1 bytes of `from` into `to` and terminates it.
void copy_text(char* to, std::size_t size, const char* from) {
  std::size_t n = 0;
  while (n + 1 < size && from[n] != '\0') {
    to[n] = from[n];
    ++n;
  }
  to[n] = '\0';
}

}  // namespace

bool is_weekly(const prog_entry& e) {
  return (e.flags & WEEKDAY_MASK) != 0;
}

bool in_pass(const prog_entry& e, std::int64_t pass_start) {
  return is_weekly(e) || e.time_value <= pass_end(pass_start);
}

void sort_entries(const prog_entry* table, std::int16_t* order, std::int16_t count) {
  if (count <= 0) return;
  for (std::int16_t k = 0; k < count; ++k) order[k] = k;
  // Ordering by (time_value, index) from the identity order is exactly the
  // order a stable sort by time_value gives, so equal times keep table
  // order; std::sort does it in place, without a scratch buffer.
  std::sort(order, order + count, [table](std::int16_t a, std::int16_t b) {
    if (table[a].time_value != table[b].time_value)
      return table[a].time_value < table[b].time_value;
    return a < b;
  });
}

const char* two_digits(std::int16_t n) {
  // The numbers of a date, written directly: each listing line has six.
  if (n >= 0 && n < 10000) {
    char* p = two_digits_result;
    if (n >= 1000) *p++ = static_cast<char>('0' + n / 1000);
    if (n >= 100) *p++ = static_cast<char>('0' + n / 100 % 10);
    *p++ = static_cast<char>('0' + n / 10 % 10);
    *p++ = static_cast<char>('0' + n % 10);
    *p = '\0';
    return two_digits_result;
  }
  // A number that does not fit is cut to the 5 bytes the result holds.
  std::snprintf(two_digits_result, sizeof two_digits_result, n < 10 ? "0%d" : "%d", n);
  return two_digits_result;
}

const char* weekday_text(int w) {
  static const char* const names[7] = {
      "\x93\xfa",  // Sunday
      "\x8c\x8e",  // Monday
      "\x89\xce",  // Tuesday
      "\x90\x85",  // Wednesday
      "\x96\xd8",  // Thursday
      "\x8b\xe0",  // Friday
      "\x93\x79",  // Saturday
  };
  return w >= 0 && w <= 6 ? names[w] : "";
}

const char* key_name_of(const char* key_code, const dic_entry* dictionary) {
  copy_text(key_name_result, sizeof key_name_result, key_code);
  if (!dictionary) return key_name_result;
  for (int i = 0; i < DIC_NUM && dictionary[i].key_code[0] != '\0'; ++i) {
    if (std::strcmp(dictionary[i].key_code, key_code) == 0) {
      copy_text(key_name_result, sizeof key_name_result, dictionary[i].key_name);
      break;
    }
  }
  return key_name_result;
}

int set_date_time_text(std::int64_t t) {
  std::tm tm = local_time(t);
  // The buffers hold 4 and 2 digits; a year past 9999 (only a file's
  // rolled-over fields can make one) is cut rather than overrun its buffer.
  copy_text(year, 5, two_digits(static_cast<std::int16_t>(tm.tm_year + 1900)));
  copy_text(mon, 3, two_digits(static_cast<std::int16_t>(tm.tm_mon + 1)));
  copy_text(day, 3, two_digits(static_cast<std::int16_t>(tm.tm_mday)));
  copy_text(hour, 3, two_digits(static_cast<std::int16_t>(tm.tm_hour)));
  copy_text(min, 3, two_digits(static_cast<std::int16_t>(tm.tm_min)));
  copy_text(sec, 3, two_digits(static_cast<std::int16_t>(tm.tm_sec)));
  return tm.tm_wday;
}

namespace {

// A weekday name as the console shows it. The names are constants, so each
// is converted once for each display mode rather than once a line: a listing
// may hold thousands of lines.
const std::string& shown_weekday(int w) {
  static std::string text[2][8];
  static bool done[2][8] = {};
  const int mode = platform::current_console().utf8_display() ? 1 : 0;
  const int i = w >= 0 && w <= 6 ? w : 7;
  if (!done[mode][i]) {
    text[mode][i] = shown(weekday_text(w));
    done[mode][i] = true;
  }
  return text[mode][i];
}

}  // namespace

// The date-time text: year..sec and the weekday name, in this order.
#define DATE_TIME_FORMAT "%s-%s-%s (%s) %s:%s:%s"

std::string shown_date_time(std::int64_t t) {
  int w = set_date_time_text(t);
  char text[64];
  std::snprintf(text, sizeof text, DATE_TIME_FORMAT, year, mon, day, shown_weekday(w).c_str(), hour,
                min, sec);
  return text;
}

void print_entry_line(const prog_entry& e, const char* tail) {
  // One format for the whole line, and the fields passed without copies
  // where they show as they are: a listing prints this for each entry.
  int w = set_date_time_text(e.time_value);
  std::string name_text, comment_text;
  out_printf(DATE_TIME_FORMAT "  %dsec. %s %s%s", year, mon, day, shown_weekday(w).c_str(), hour,
             min, sec, e.wait_sec, shown(key_name_of(e.code, code), &name_text),
             shown(e.comment, &comment_text), tail);
}

#undef DATE_TIME_FORMAT

void print_listing_header() {
  out_printf("\n---------------- print sorted database ----------------------------------------\n");
}

void print_last_sorted_line() {
  out_printf(week_count == 1 ? "%s  <------------------ Last sorted date (%6d week) \n"
                             : "%s  <------------------ Last sorted date (%6d weeks)\n",
             shown_date_time(program_clock()).c_str(), week_count);
  ++week_count;
}

std::int16_t list_sorted_entries(std::int64_t clock_reading) {
  print_listing_header();
  std::int16_t first_due = -1;
  for (std::int16_t k = 0; k < real_prog_num; ++k) {
    const prog_entry& e = prog[sort_table[k]];
    if (e.time_value <= clock_reading) continue;
    if (first_due < 0) first_due = k;
    if (!in_pass(e, clock_reading)) continue;
    if (run_settings.short_mode && !(e.flags & SHORT_LIST_MARK)) continue;
    print_entry_line(e, "\n");
  }
  print_last_sorted_line();
  return first_due < 0 ? real_prog_num : first_due;
}

std::int16_t print_sorted_database(std::int64_t clock_reading) {
  sort_entries(prog, sort_table, real_prog_num);
  return list_sorted_entries(clock_reading);
}

}  // namespace keytimer
