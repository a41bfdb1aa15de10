// Ordering and listing of the schedule, and the date-time text that every
// date-and-time line of the console uses ("%s-%s-%s (%s) %s:%s:%s").
#pragma once

#include <cstdint>
#include <string>

#include "files/schedule.h"

namespace keytimer {

// The date-time text buffers, allocated by the start-up: year (5 bytes), mon,
// day, hour, min, sec (3 bytes each).
extern char* year;
extern char* mon;
extern char* day;
extern char* hour;
extern char* min;
extern char* sec;

// Entry indexes in time order (prog_num of them): the week's view (timer/week.h),
// in the order of its load; print_sorted_database sorts it again.
extern std::int16_t* sort_table;

// The number of the current pass; 1 at the first pass, raised after each
// "Last sorted date" line.
extern std::int16_t week_count;

// Seven days: a pass covers a week, and a weekly entry moves on by it at the
// end of each pass.
constexpr std::int64_t ONE_WEEK = 604800;

// Weekly entries (any weekday bit) come back a week later. A single-date
// entry stays a single date whether or not it carries the short-list mark:
// the mark only says whether it is listed in short mode.
bool is_weekly(const prog_entry& e);

// The last second of the pass that begins at `pass_start`: the end of the
// week it began.
inline std::int64_t pass_end(std::int64_t pass_start) {
  return pass_start + ONE_WEEK - 1;
}

// Whether a pass that begins at `pass_start` takes e (when e is still to
// come): every weekly entry, and a single date up to the pass's end. A single
// date beyond it waits for a later pass, where it is listed again; taking it
// now would hold the pass open past the week, and the weekly entries would
// not move on until it had fired.
bool in_pass(const prog_entry& e, std::int64_t pass_start);

// Fills sort_table[0..count-1] with 0..count-1 and orders it by time_value;
// equal times keep table order.
void sort_entries(const prog_entry* table, std::int16_t* sort_table, std::int16_t count);

// Sorts and lists the entries of the pass that begins at `clock_reading`
// (due after it, and in_pass), prints the "Last sorted date" line and raises
// week_count. Returns the position in sort_table of the first entry later
// than the reading, or real_prog_num. An entry due exactly at the reading is
// neither listed nor due. In short mode entries without the short-list mark
// are not listed but still count for the first due position.
std::int16_t print_sorted_database(std::int64_t clock_reading);
// The listing's first line, and its last: the "Last sorted date" line with
// the program clock and week_count, which it raises.
void print_listing_header();
void print_last_sorted_line();
// print_sorted_database without the sort: lists in the order sort_table
// holds now.
std::int16_t list_sorted_entries(std::int64_t clock_reading);

// "0%d" below 10, else "%d" (a static result, overwritten by the next call).
const char* two_digits(std::int16_t n);
// The Shift-JIS weekday name for 0..6 (Sunday first), else "".
const char* weekday_text(int w);
// The dictionary name of a key code, or the code itself (a static result).
const char* key_name_of(const char* key_code, const dic_entry* dictionary);

// Fills year..sec with the local date and time of t and returns its weekday
// (tm_wday). A year past 9999 is cut to the four bytes year holds.
int set_date_time_text(std::int64_t t);
// The date-time text of t as the console shows it: "%s-%s-%s (%s) %s:%s:%s"
// of year..sec (which it fills) and the weekday.
std::string shown_date_time(std::int64_t t);
// The line of an entry on the standard output: its date-time text, then
// "  %dsec. %s %s" with wait_sec, key_name_of(code) and the comment, then
// `tail`: "\n" in the listing, " " for the entry being waited for (whose
// "...Done" completes the line).
void print_entry_line(const prog_entry& e, const char* tail);

}  // namespace keytimer
