#include "scheduler/timer.h"

#include <string>

#include "calendar/calendar.h"
#include "calendar/debug.h"
#include "device/unit_commands.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "platform/pc_clock.h"
#include "schedule/schedule.h"
#include "scheduler/listing.h"
#include "settings/run_settings.h"

namespace keytimer {
namespace {

// In short mode only the entries with the short-list mark have their lines.
bool has_entry_line(const prog_entry& e) {
  return !run_settings.short_mode || (e.flags & SHORT_LIST_MARK) != 0;
}

// Weekly entries (any weekday bit) come back a week later. A single-date entry
// stays a single date whether or not it carries the short-list mark: the mark
// only says whether it is listed in short mode.
bool is_weekly(const prog_entry& e) {
  return (e.flags & WEEKDAY_MASK) != 0;
}

// "date time  Nsec. name comment " with no line end: "...Done" completes it.
void print_entry_line(const prog_entry& e) {
  int weekday = set_date_time_text(e.time_value);
  std::string weekday_shown = shown(weekday_text(weekday));
  std::string name_shown = shown(key_name_of(e.code, code));
  out_printf("%s-%s-%s (%s) %s:%s:%s  %dsec. %s %s ", year, mon, day, weekday_shown.c_str(), hour,
             min, sec, e.wait_sec, name_shown.c_str(), shown(e.comment).c_str());
}

// The date and time at column 54 of the top line; the cursor goes back where
// it was, so the entry line being written stays intact.
void print_status_line(std::int64_t t) {
  if (!platform::current_console().out_is_terminal()) return;
  int weekday = set_date_time_text(t);
  std::string weekday_shown = shown(weekday_text(weekday));
  out_printf("\x1b[s\x1b[H\x1b[K\x1b[;54H%s-%s-%s (%s) %s:%s:%s\x1b[u", year, mon, day,
             weekday_shown.c_str(), hour, min, sec);
}

// Waits until e is due by the program clock. `now` is the reading taken
// before the entry line; the last day and second are taken from it afresh,
// so a day change during a pause or a send is not counted.
void wait_until_due(const prog_entry& e, std::int64_t now, std::int16_t& day_changes) {
  std::tm t = local_time(now);
  int last_day = t.tm_mday;
  int last_sec = t.tm_sec;
  while (e.time_value > now) {
    platform::pc_clock_idle();
    std::int64_t previous = now;
    std::tm previous_t = t;
    now = program_clock();
    t = local_time(now);
    // A reading earlier than the one before: only the clock's year fault
    // moves the date; after anything else the wait goes on from the new
    // reading.
    if (now < previous && is_year_rollover(previous_t, t)) {
      fix_year_rollover(t);
      now = program_clock();
      t = local_time(now);
    }
    if (t.tm_mday != last_day) {
      ++day_changes;
      correct_clock_at_day_change(day_changes);
    }
    if (t.tm_sec != last_sec) print_status_line(now);
    last_day = t.tm_mday;
    last_sec = t.tm_sec;
  }
}

// The pause after firing the entry at position k: its wait_sec, cut short
// when the next entry is due sooner (never negative).
std::int16_t pause_after(std::int16_t k) {
  const prog_entry& e = prog[sort_table[k]];
  std::int64_t gap = e.wait_sec;
  if (k < real_prog_num - 1) {
    gap = prog[sort_table[k + 1]].time_value - e.time_value;
    if (gap < 0) gap = 0;
  }
  return static_cast<std::int16_t>(gap < e.wait_sec ? gap : e.wait_sec);
}

}  // namespace

void wait_seconds(std::int16_t n) {
  std::int64_t now = platform::pc_clock_now();
  const std::int64_t target = now + n;
  while (now < target) {
    platform::pc_clock_idle();
    now = platform::pc_clock_now();
  }
}

void run_schedule() {
  week_count = 1;
  for (;;) {
    // A pass: sort and list what is still to come.
    std::int16_t first = print_sorted_database(program_clock());
    std::int16_t day_changes = 0;

    for (std::int16_t k = first; k < real_prog_num; ++k) {
      const prog_entry& e = prog[sort_table[k]];
      std::int64_t now = program_clock();
      if (has_entry_line(e)) print_entry_line(e);

      wait_until_due(e, now, day_changes);

      // Fire: CR, the key code, CR.
      unit::fire_key_code(e.code);
      if (has_entry_line(e)) out_printf("...Done%c\n", BEL);

      std::int16_t pause = pause_after(k);
      debug_printf("sleep time = %d\n", pause);
      wait_seconds(pause);
      unit::fire_closing_cr();
    }

    // End of the pass: weekly entries move on a week.
    bool moved = false;
    for (std::int16_t i = 0; i < real_prog_num; ++i) {
      if (is_weekly(prog[i])) {
        prog[i].time_value += ONE_WEEK;
        moved = true;
      }
    }
    if (!moved) exit_program(1);
  }
}

}  // namespace keytimer
