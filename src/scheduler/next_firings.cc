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

  // The weekly entries and the single dates, each in time order. Weekly
  // entries all move on together, so their order never changes; a pass
  // takes the two in one order, by time and then by table position, as its
  // sort does.
  std::vector<std::int16_t> weekly, dated;
  for (std::int16_t k = 0; k < real_prog_num; ++k) {
    std::int16_t i = sort_table[k];
    (is_weekly(prog[i]) ? weekly : dated).push_back(i);
  }

  std::int64_t reading = clock_reading;
  std::int64_t shift = 0;  // how far the weekly entries have moved on
  int quiet_passes = 0;
  for (;;) {
    auto time_of = [&](std::int16_t i) {
      return prog[i].time_value + (is_weekly(prog[i]) ? shift : 0);
    };
    const std::int64_t end = pass_end(reading);
    bool dated_in_pass = false, dated_ahead = false;
    for (std::int16_t i : dated) {
      if (prog[i].time_value <= reading) continue;
      dated_ahead = true;
      if (prog[i].time_value <= end) dated_in_pass = true;
    }
    // A pass with nothing of its own to fire while the weekly entries lag
    // behind the clock (a -test clock far ahead of the dates they were read
    // with) is followed at once by the next: such passes are stepped over.
    if (!weekly.empty() && !dated_in_pass) {
      const std::int64_t latest = prog[weekly.back()].time_value + shift;
      if (latest <= reading) shift += ((reading - latest) / ONE_WEEK + 1) * ONE_WEEK;
    }

    // The pass: its entries in time order, with the pause after the last
    // cut short by the entry that comes after it, as the timer's is.
    bool fired = false, listed_any = false;
    std::int64_t last = 0;
    int last_wait = 0;
    std::size_t w = 0, d = 0;
    while (w < weekly.size() || d < dated.size()) {
      bool take_weekly = d == dated.size() ||
                         (w < weekly.size() &&
                          (time_of(weekly[w]) < time_of(dated[d]) ||
                           (time_of(weekly[w]) == time_of(dated[d]) && weekly[w] < dated[d])));
      std::int16_t i = take_weekly ? weekly[w++] : dated[d++];
      prog_entry e = prog[i];
      e.time_value = time_of(i);
      if (e.time_value <= reading) continue;
      if (fired && e.time_value - last < last_wait)
        last_wait = static_cast<int>(e.time_value - last);
      if (!in_pass(e, reading)) continue;
      fired = true;
      last = e.time_value;
      last_wait = e.wait_sec;
      if (run_settings.short_mode && !(e.flags & SHORT_LIST_MARK)) continue;
      print_entry_line(e, "\n");
      listed_any = true;
      if (++r.listed == count) return r;
    }
    if (fired) reading = last + last_wait;

    // The end of the pass: the weekly entries move on a week; with none,
    // the single dates beyond the week are taken by a pass that begins at
    // the week's end, and with none of those the timer ends.
    if (!weekly.empty()) {
      shift += ONE_WEEK;
    } else {
      bool left_for_later = false;
      for (std::int16_t i : dated)
        if (prog[i].time_value > reading) left_for_later = true;
      if (!left_for_later) {
        r.timer_ends = true;
        return r;
      }
      if (reading < end) reading = end;
    }
    // With no single date ahead, each pass repeats the one before a week
    // later: two that list nothing (in short mode) mean none ever will.
    quiet_passes = listed_any || dated_ahead ? 0 : quiet_passes + 1;
    if (quiet_passes == 2) return r;
  }
}

}  // namespace keytimer
