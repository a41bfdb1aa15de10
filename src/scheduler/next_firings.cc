#include "scheduler/next_firings.h"

#include <vector>

#include "schedule/schedule.h"
#include "scheduler/listing.h"
#include "scheduler/timer.h"
#include "settings/run_settings.h"

namespace keytimer {

next_firings_result list_next_firings(std::int64_t clock_reading, int count) {
  next_firings_result r;
  if (count <= 0) return r;
  sort_entries(prog, sort_table, real_prog_num);

  std::int64_t reading = clock_reading;
  // One pass over `order` (positions in time order) with the weekly entries
  // moved on by `shift` seconds. True when `count` lines are out.
  bool listed_any = false;
  auto pass = [&](const std::vector<std::int16_t>& order, std::int64_t shift) {
    listed_any = false;
    bool fired = false;
    std::int64_t last = 0;
    int last_wait = 0;
    for (std::int16_t i : order) {
      prog_entry e = prog[i];
      if (e.flags & WEEKDAY_MASK) e.time_value += shift;
      if (e.time_value <= reading) continue;
      fired = true;
      last = e.time_value;
      last_wait = e.wait_sec;  // the last one's pause is its whole wait
      if (run_settings.short_mode && !(e.flags & SHORT_LIST_MARK)) continue;
      print_entry_line(e, "\n");
      listed_any = true;
      if (++r.listed == count) return true;
    }
    if (fired) reading = last + last_wait;
    return false;
  };

  // The first pass takes every entry.
  std::vector<std::int16_t> order(sort_table, sort_table + (real_prog_num > 0 ? real_prog_num : 0));
  if (pass(order, 0)) return r;

  // Later passes fire weekly entries only: a single date is at or before the
  // reading once a pass has gone by.
  std::vector<std::int16_t> weekly;
  for (std::int16_t i : order)
    if (prog[i].flags & WEEKDAY_MASK) weekly.push_back(i);
  if (weekly.empty()) {
    r.timer_ends = true;
    return r;
  }
  const std::int64_t latest = prog[weekly.back()].time_value;
  std::int64_t weeks = 0;
  int quiet_passes = 0;
  for (;;) {
    ++weeks;
    // Passes with every weekly entry at or before the reading fire nothing.
    if (latest + weeks * ONE_WEEK <= reading) weeks = (reading - latest) / ONE_WEEK + 1;
    if (pass(weekly, weeks * ONE_WEEK)) return r;
    // From the second of these passes on, each one repeats the one before a
    // week later: two that list nothing (in short mode) mean none ever will.
    quiet_passes = listed_any ? 0 : quiet_passes + 1;
    if (quiet_passes == 2) return r;
  }
}

}  // namespace keytimer
