// The schedule data file: eleven fields a line, each ended by 0x5C.
//
//   weekdays\year\month\day\hour\minute\second\key code\wait\comment\mark\ (line end)
//
// A line for a single date (weekdays 0000000) makes one entry; a weekly line
// makes one for each selected weekday within the coming seven days, dated
// from the system clock.

#include <cstdlib>
#include <cstring>

#include "calendar/calendar.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "platform/pc_clock.h"
#include "platform/text_file.h"
#include "schedule/line_fields.h"
#include "schedule/schedule.h"
#include "settings/run_settings.h"

namespace keytimer {
namespace {

constexpr char BEL = 7;
constexpr int WEEKDAYS_LEN = 7;
constexpr int YEAR_LEN = 4;
constexpr int NUMBER_LEN = 2;  // month, day, hour, minute, second, wait
constexpr int CODE_LEN = 6;
constexpr int COMMENT_LEN = 39;

// A copy of text of its own, exactly its length plus the terminator; on
// failure the message names the quantity and the program ends.
const char* own_copy(const char* text, int len, const char* what) {
  char* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(len) + 1));
  if (!copy) {
    err_printf("calc_hour_part: %d is too large. Can't malloc %s\n", len, what);
    exit_program(1);
  }
  std::memcpy(copy, text, static_cast<std::size_t>(len) + 1);
  return copy;
}

[[noreturn]] void line_error(int line_no) {
  err_printf("read_data_file: Data file error! Line no. = %d%c\n", line_no, BEL);
  exit_program(1);
}

// Expands a weekly line into entries from table[count] on. Returns the number
// made, 0 when the line ended early, -1 when the table has no room for them.
int expand_weekly(std::uint8_t mask, const char* line, int position, prog_entry* table, int count,
                  int prog_num) {
  const std::tm today = local_time(platform::pc_clock_now());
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

}  // namespace

int calc_hour_part(std::tm& date, prog_entry& entry, const char* line, int position) {
  int from = position + 1;
  int end = -1;
  // Moves to the next field; false when the line ends before its separator.
  auto next_field = [&]() {
    if (end >= 0) from = end + 1;
    end = field_end(line, from);
    return end >= 0;
  };
  char text[COMMENT_LEN + 1];
  int len;

  if (!next_field()) goto ended;
  date.tm_hour = field_number(line, from, end, NUMBER_LEN);
  if (!next_field()) goto ended;
  date.tm_min = field_number(line, from, end, NUMBER_LEN);
  if (!next_field()) goto ended;
  date.tm_sec = field_number(line, from, end, NUMBER_LEN);

  if (!next_field()) goto ended;
  len = field_text(line, from, end, text, CODE_LEN);
  entry.code = own_copy(text, len, "code");

  if (!next_field()) goto ended;
  entry.wait_sec = static_cast<std::uint8_t>(field_number(line, from, end, NUMBER_LEN));

  if (!next_field()) goto ended;
  len = field_text(line, from, end, text, COMMENT_LEN);
  entry.comment = len == 0 ? empty_comment : own_copy(text, len, "comment");

  if (!next_field()) goto ended;
  if (end == from || line[from] != '0') entry.flags |= SHORT_LIST_MARK;

  entry.time_value = ttime_tm(date);
  return 1;

ended:
  entry.flags = 0;
  return 0;
}

std::int16_t read_data_file(const char* file_name, prog_entry* table, const char* program_name) {
  platform::text_reader file;
  if (!file.open(file_name)) {
    err_printf("%s: can't open \"%s\"\n", program_name, file_name);
    return -1;
  }
  out_printf("Crossam2 data file = %s\n", file_name);

  const int prog_num = run_settings.prog_num;
  char line[DATA_LEN];
  int count = 0;
  int line_no = 0;
  while (count < prog_num) {
    if (!file.read_line(line, DATA_LEN)) break;
    ++line_no;
    if (line[0] == '#' || line[0] == '\n' || line[0] == '\r') continue;

    // Field 1: one byte per weekday, Sunday first; any byte but "0" selects.
    // In a field shorter than seven bytes the separator's position counts as
    // selected and the positions after it as not.
    int end = field_end(line, 0);
    if (end < 0) line_error(line_no);
    std::uint8_t mask = 0;
    for (int p = 1; p <= WEEKDAYS_LEN && p - 1 <= end; ++p)
      if (line[p - 1] != '0') mask = static_cast<std::uint8_t>(mask | (1u << (p - 1)));
    table[count].flags = mask;

    // Fields 2 to 4: the date of a single-date line.
    std::tm date{};
    int from = end + 1;
    if ((end = field_end(line, from)) < 0) line_error(line_no);
    date.tm_year = field_number(line, from, end, YEAR_LEN) - 1900;
    from = end + 1;
    if ((end = field_end(line, from)) < 0) line_error(line_no);
    date.tm_mon = field_number(line, from, end, NUMBER_LEN) - 1;
    from = end + 1;
    if ((end = field_end(line, from)) < 0) line_error(line_no);
    date.tm_mday = field_number(line, from, end, NUMBER_LEN);

    int made;
    if (mask == 0) {
      made = calc_hour_part(date, table[count], line, end);
    } else {
      made = expand_weekly(mask, line, end, table, count, prog_num);
      if (made < 0) {
        err_printf("read_data_file: Data file too large(%d)%c\n", prog_num, BEL);
        line_error(line_no);
      }
    }
    if (made == 0) line_error(line_no);
    count += made;
  }
  return static_cast<std::int16_t>(count);
}

}  // namespace keytimer
