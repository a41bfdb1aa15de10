// The schedule data file: eleven fields a line, each ended by 0x5C.
//
//   weekdays\year\month\day\hour\minute\second\key code\wait\comment\mark\ (line end)
//
// A line for a single date (weekdays 0000000) makes one entry; a weekly line
// makes one for each selected weekday within the coming seven days, dated
// from the system clock.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "calendar/calendar.h"
#include "files/line_fields.h"
#include "files/line_file.h"
#include "files/schedule.h"
#include "platform/console.h"
#include "settings/run_settings.h"

namespace keytimer {
namespace {

constexpr int FIELD_COUNT = 11;
constexpr int WEEKDAYS_LEN = 7;
constexpr int YEAR_LEN = 4;
constexpr int NUMBER_LEN = 2;  // month, day, hour, minute, second, wait
constexpr int CODE_LEN = 6;
constexpr int COMMENT_LEN = 39;

// The fields of a line in their order, with the bytes that count of each.
enum field_no { WEEKDAYS, YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, KEY_CODE, WAIT, COMMENT, SHORT };
const char* const FIELD_NAMES[FIELD_COUNT] = {"weekdays", "year",    "month",  "day",
                                              "hour",     "minute",  "second", "key code",
                                              "wait",     "comment", "short"};
const int FIELD_LIMITS[FIELD_COUNT] = {WEEKDAYS_LEN, YEAR_LEN,    NUMBER_LEN, NUMBER_LEN,
                                       NUMBER_LEN,   NUMBER_LEN,  NUMBER_LEN, CODE_LEN,
                                       NUMBER_LEN,   COMMENT_LEN, 1};

// Set when a text of an entry could not be kept: the read ends with -1.
bool out_of_memory = false;

// A copy of text of its own, exactly its length plus the terminator
// (new_entry_text); when no memory can be had the message names the
// quantity, and the line that needs it ends the read.
const char* own_copy(const char* text, int len, const char* what) {
  const char* copy = new_entry_text(text, static_cast<std::size_t>(len));
  if (!copy) {
    err_error("calc_hour_part: %d is too large. Can't malloc %s\n", len, what);
    out_of_memory = true;
  }
  return copy;
}

// The line error and what is wrong with the line: -1, the reader's result.
int line_error(const line_file& file, const char* line) {
  err_error("read_data_file: Data file error! Line no. = %d%c\n", file.line_no(), BEL);
  file.explain_short_line(line, FIELD_NAMES, FIELD_COUNT);
  return -1;
}

// A weekly line that needs more slots than the table has left: -1.
int table_too_small(const line_file& file, std::uint8_t mask, int count, int prog_num) {
  err_error("read_data_file: Data file too large(%d)%c\n", prog_num, BEL);
  err_error("read_data_file: Data file error! Line no. = %d%c\n", file.line_no(), BEL);
  int needed = 0;
  for (int day = 0; day < WEEKDAYS_LEN; ++day) needed += (mask >> day) & 1;
  file.error_note(
      "the weekly line makes %d entries, the table of %d has room for %d more (-prog_num "
      "raises the capacity)",
      needed, prog_num, prog_num - count);
  return -1;
}

// Expands a weekly line into entries from table[count] on. Returns the number
// made, 0 when the line ended early, -1 when the table has no room for them.
int expand_weekly(std::uint8_t mask, const char* line, int position, prog_entry* table, int count,
                  int prog_num) {
  // Today is the program clock's: a rehearsal with -test dates the weekly
  // entries in the week it rehearses, not in the week the host is in.
  const std::tm today = local_time(program_clock());
  const int D = today.tm_mday, W = today.tm_wday;
  auto weekday_of = [D, W](int x) { return ((W + x - D) % 7 + 7) % 7; };

  std::tm date{};
  date.tm_year = today.tm_year;
  date.tm_mon = today.tm_mon;
  int d = next_weekday_day(mask, today);
  const int first_weekday = weekday_of(d);
  date.tm_mday = d;
  table[count].flags = mask;
  if (!calc_hour_part(date, table[count], line, position)) return 0;
  int made = 1;
  for (;;) {
    std::tm from{};
    from.tm_mday = d + 1;
    from.tm_wday = weekday_of(d + 1);
    d = next_weekday_day(mask, from);
    if (weekday_of(d) == first_weekday) return made;
    if (count + made >= prog_num) return -1;
    prog_entry& e = table[count + made];
    e.flags = mask;
    date.tm_mday = d;
    if (!calc_hour_part(date, e, line, position)) return 0;
    ++made;
  }
}

// What the loader changed in a line without a word: each is one warning.
// The line is complete (all its separators are there); entry is the first
// entry it made.
void warn_about_line(const line_file& file, const char* line, const prog_entry& entry,
                     std::int64_t not_before) {
  int from[FIELD_COUNT], end[FIELD_COUNT];
  for (int f = 0, at = 0; f < FIELD_COUNT; ++f) {
    from[f] = at;
    end[f] = field_end(line, at);
    at = end[f] + 1;
  }
  auto number = [&](int f) { return field_number(line, from[f], end[f], FIELD_LIMITS[f]); };
  const std::uint8_t mask = entry.flags & WEEKDAY_MASK;
  const bool weekly = mask != 0;

  bool zeros_and_ones = end[WEEKDAYS] == WEEKDAYS_LEN;
  for (int i = 0; i < end[WEEKDAYS]; ++i) zeros_and_ones &= line[i] == '0' || line[i] == '1';
  if (!zeros_and_ones) {
    char read_as[WEEKDAYS_LEN + 1] = {};
    for (int day = 0; day < WEEKDAYS_LEN; ++day) read_as[day] = (mask >> day) & 1 ? '1' : '0';
    file.firing_note(
        "the weekdays field \"%s\" is not seven characters of 0 and 1; it is read as %s",
        shown(std::string(line, static_cast<std::size_t>(end[WEEKDAYS])).c_str()).c_str(), read_as);
  }
  // A weekly line takes its date from the clock: its year, month and day
  // are not used.
  for (int f = weekly ? HOUR : YEAR; f < FIELD_COUNT; ++f)
    file.check_field(line, from[f], end[f], FIELD_NAMES[f], FIELD_LIMITS[f], f <= WAIT);
  if (std::strpbrk(entry.code, " \t"))
    file.note("the key code \"%s\" has a blank in it; the unit receives it as it stands",
              shown(entry.code).c_str());

  // A number is read as atoi reads it: a field that is empty, or holds
  // anything but digits after an optional minus, is said with what it was
  // read as. (A negative number is one: the range warnings below say what it
  // becomes.)
  for (int f = weekly ? HOUR : YEAR; f <= WAIT; ++f) {
    if (f == KEY_CODE) continue;
    char text[8];
    const int len = field_text(line, from[f], end[f], text, FIELD_LIMITS[f]);
    int i = text[0] == '-' ? 1 : 0;
    bool digits = i < len;
    for (; i < len; ++i) digits &= text[i] >= '0' && text[i] <= '9';
    if (len == 0)
      file.firing_note("the %s field is empty; it is read as 0", FIELD_NAMES[f]);
    else if (!digits)
      file.firing_note("the %s field \"%s\" is not a number; it is read as %d", FIELD_NAMES[f],
                       shown(text).c_str(), number(f));
  }
  if (entry.code[0] == '\0')
    file.firing_note("the key code field is empty; the unit receives only the carriage returns");

  const int hour = number(HOUR), minute = number(MINUTE), second = number(SECOND);
  if (!weekly) {
    const int year = number(YEAR), month = number(MONTH), day = number(DAY);
    if (year < 1970) {
      // ttime has said it is too old, without the file or the line.
      file.firing_note("the year %d is before 1970; the entry never comes due", year);
      return;
    }
    const std::tm t = local_time(entry.time_value);
    // A month above 12 counts as December, one below 1 as January; the
    // other fields roll over into the next.
    char month_rule[40] = "";
    if (month < 1 || month > 12)
      std::snprintf(month_rule, sizeof month_rule, " (the month %d counts as %d)", month,
                    month < 1 ? 1 : 12);
    if (t.tm_year + 1900 != year || t.tm_mon + 1 != month || t.tm_mday != day ||
        t.tm_hour != hour || t.tm_min != minute || t.tm_sec != second)
      file.firing_note(
          "the date and time %04d-%02d-%02d %02d:%02d:%02d are out of range%s; they become "
          "%04d-%02d-%02d %02d:%02d:%02d",
          year, month, day, hour, minute, second, month_rule, t.tm_year + 1900, t.tm_mon + 1,
          t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    // The timer skips what lies behind its start: such an entry never fires.
    if (entry.time_value < not_before)
      file.note("the date %04d-%02d-%02d %02d:%02d:%02d has passed; the entry will never fire",
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  } else if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    const long long total = hour * 3600LL + minute * 60LL + second;
    const long long days = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
    const long long rest = total - days * 86400;
    char when[40];
    if (days == 0)
      std::snprintf(when, sizeof when, "the same day");
    else if (days == 1)
      std::snprintf(when, sizeof when, "the next day");
    else if (days == -1)
      std::snprintf(when, sizeof when, "the day before");
    else
      std::snprintf(when, sizeof when, "%lld days %s", days < 0 ? -days : days,
                    days < 0 ? "before" : "later");
    file.firing_note("the time %02d:%02d:%02d is out of range; it becomes %02lld:%02lld:%02lld %s",
                     hour, minute, second, rest / 3600, rest / 60 % 60, rest % 60, when);
  }
}

// Reads one data line into table[count] on; returns the number of entries
// it made, or -1 for a bad line (reported).
int read_data_line(const line_file& file, const char* line, prog_entry* table, int count,
                   int prog_num, std::int64_t not_before) {
  // Field 1: one byte per weekday, Sunday first; any byte but "0" selects.
  // In a field shorter than seven bytes the separator's position counts as
  // selected and the positions after it as not.
  int end = field_end(line, 0);
  if (end < 0) return line_error(file, line);
  std::uint8_t mask = 0;
  for (int p = 1; p <= WEEKDAYS_LEN && p - 1 <= end; ++p)
    if (line[p - 1] != '0') mask = static_cast<std::uint8_t>(mask | (1u << (p - 1)));
  table[count].flags = mask;

  // Fields 2 to 4: the date of a single-date line.
  std::tm date{};
  int* const parts[3] = {&date.tm_year, &date.tm_mon, &date.tm_mday};
  const int limits[3] = {YEAR_LEN, NUMBER_LEN, NUMBER_LEN};
  const int offsets[3] = {-1900, -1, 0};
  for (int i = 0; i < 3; ++i) {
    const int from = end + 1;
    if ((end = field_end(line, from)) < 0) return line_error(file, line);
    *parts[i] = field_number(line, from, end, limits[i]) + offsets[i];
  }

  const int made = mask == 0 ? calc_hour_part(date, table[count], line, end)
                             : expand_weekly(mask, line, end, table, count, prog_num);
  if (out_of_memory) return -1;  // said
  if (made < 0) return table_too_small(file, mask, count, prog_num);
  if (made == 0) return line_error(file, line);
  // The unit takes XON and XOFF as flow control, never as part of a code:
  // such a code would stop or start the line instead of reaching the unit.
  if (std::strpbrk(table[count].code, "\x11\x13")) {
    err_error("read_data_file: Data file error! Line no. = %d%c\n", file.line_no(), BEL);
    file.error_note(
        "the key code holds XON or XOFF (0x11, 0x13), which the unit takes as flow control");
    return -1;
  }
  warn_about_line(file, line, table[count], not_before);
  return made;
}

}  // namespace

int calc_hour_part(std::tm& date, prog_entry& entry, const char* line, int position) {
  char text[COMMENT_LEN + 1];
  int from = position + 1;
  for (int f = HOUR; f <= SHORT; ++f) {
    const int end = field_end(line, from);
    if (end < 0) {
      entry.flags = 0;
      return 0;
    }
    switch (f) {
      case HOUR:
        date.tm_hour = field_number(line, from, end, NUMBER_LEN);
        break;
      case MINUTE:
        date.tm_min = field_number(line, from, end, NUMBER_LEN);
        break;
      case SECOND:
        date.tm_sec = field_number(line, from, end, NUMBER_LEN);
        break;
      case KEY_CODE:
        entry.code = own_copy(text, field_text(line, from, end, text, CODE_LEN), "code");
        break;
      case WAIT:
        entry.wait_sec = static_cast<std::uint8_t>(field_number(line, from, end, NUMBER_LEN));
        break;
      case COMMENT: {
        const int len = field_text(line, from, end, text, COMMENT_LEN);
        entry.comment = len == 0 ? empty_comment : own_copy(text, len, "comment");
        break;
      }
      case SHORT:
        if (end == from || line[from] != '0') entry.flags |= SHORT_LIST_MARK;
        break;
    }
    from = end + 1;
  }
  entry.time_value = ttime_tm(date);
  return 1;
}

std::int16_t read_data_file(const char* file_name, prog_entry* table, const char* program_name,
                            std::int64_t not_before) {
  if (not_before == INT64_MIN) not_before = program_clock();
  line_file file("read_data_file", file_name);
  if (!file.open()) {
    const int error = errno;
    err_error("%s: can't open \"%s\"\n", program_name, file_name);
    file.error_note_file("%s: %s", file_name, file.why_not_opened(error).c_str());
    return -1;
  }
  out_printf("Crossam2 data file = %s\n", file_name);

  out_of_memory = false;
  last_firing_warnings() = firing_warnings{};
  loaded_codes& codes = last_loaded_codes();
  codes = loaded_codes{};
  codes.file_name = file_name;
  const int prog_num = run_settings.prog_num;
  char line[DATA_LEN];
  int count = 0;
  while (count < prog_num && file.next_data_line(line)) {
    const int made = read_data_line(file, line, table, count, prog_num, not_before);
    if (made < 0) return -1;
    codes.lines.emplace_back(file.line_no(), table[count].code);
    count += made;
  }
  if (file.read_error() != 0) {
    err_error("read_data_file: Can't read %s: %s\n", file_name, std::strerror(file.read_error()));
    return -1;
  }
  if (file.utf16()) return -1;  // said, with how to convert it
  // When the table is full the rest of the file is not read; a data line
  // after it is lost, and the user is told.
  if (count >= prog_num && file.next_data_line(line))
    file.firing_note(
        "the table is full with %d entries; the lines from %d on are not read (-prog_num "
        "raises the capacity)",
        count, file.line_no());
  codes.table = table;
  codes.count = count;
  firing_warnings& moved = last_firing_warnings();
  moved.file_name = file_name;
  moved.lines = file.firing_lines();
  return static_cast<std::int16_t>(count);
}

}  // namespace keytimer
