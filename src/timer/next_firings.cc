#include "timer/next_firings.h"

#include "files/schedule.h"
#include "timer/listing.h"

namespace keytimer {

next_firings_result list_next_firings(std::int64_t clock_reading, int count) {
  next_firings_walk walk(clock_reading, count);
  while (!walk.step(1L << 30)) {
  }
  return walk.result();
}

next_firings_walk::next_firings_walk(std::int64_t clock_reading, int count)
    : count_(count), firings_(current_week()), reading_(clock_reading) {
  if (count <= 0) done_ = true;
}

bool next_firings_walk::end_pass() {
  in_pass_ = false;
  const std::int64_t end = pass_end(firings_.start());
  if (fired_) reading_ = last_ + last_pause_;
  switch (firings_.end_pass()) {
    case week_firings::pass_end_is::moved_on:
      break;
    case week_firings::pass_end_is::timer_ends:
      r_.timer_ends = true;
      return false;
    case week_firings::pass_end_is::wait_for_week_end:
      if (reading_ < end) reading_ = end;
      break;
  }
  // With no single date ahead, each pass repeats the one before a week
  // later: two that list nothing (in short mode) mean none ever will.
  quiet_passes_ = listed_any_ || firings_.dated_ahead() ? 0 : quiet_passes_ + 1;
  return quiet_passes_ < 2;
}

bool next_firings_walk::step(long steps) {
  while (!done_ && steps-- > 0) {
    if (!in_pass_) {
      firings_.begin_pass(reading_, reading_, true);
      fired_ = listed_any_ = false;
      in_pass_ = true;
      continue;
    }
    firing f;
    if (!firings_.next(&f)) {
      if (!end_pass()) done_ = true;
      continue;
    }
    // The pass after this one begins when the last firing's pause is over.
    fired_ = true;
    last_ = f.at;
    last_pause_ = f.pause;
    if (!f.listed) continue;
    prog_entry e = *f.entry;
    e.time_value = f.at;
    print_entry_line(e, "\n");
    listed_any_ = true;
    if (++r_.listed == count_) done_ = true;
  }
  return done_;
}

}  // namespace keytimer
