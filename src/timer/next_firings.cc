#include "timer/next_firings.h"

#include <vector>

#include "files/schedule.h"
#include "settings/run_settings.h"
#include "timer/listing.h"
#include "timer/timer.h"

namespace keytimer {

next_firings_result list_next_firings(std::int64_t clock_reading, int count) {
  next_firings_walk walk(clock_reading, count);
  while (!walk.step(1L << 30)) {
  }
  return walk.result();
}

next_firings_walk::next_firings_walk(std::int64_t clock_reading, int count)
    : count_(count), reading_(clock_reading) {
  if (count <= 0) {
    done_ = true;
    return;
  }
  sort_entries(prog, sort_table, real_prog_num);
  // The weekly entries and the single dates, each in time order. Weekly
  // entries all move on together, so their order never changes; a pass
  // takes the two in one order, by time and then by table position, as its
  // sort does.
  for (std::int16_t k = 0; k < real_prog_num; ++k) {
    const std::int16_t i = sort_table[k];
    const prog_entry& e = prog[i];
    (is_weekly(e) ? weekly_ : dated_)
        .push_back(item{i, e, e.code ? e.code : "", e.comment ? e.comment : ""});
  }
}

std::int64_t next_firings_walk::time_of(const item& x) const {
  return x.e.time_value + (is_weekly(x.e) ? shift_ : 0);
}

void next_firings_walk::begin_pass() {
  end_ = pass_end(reading_);
  bool dated_in_pass = false;
  dated_ahead_ = false;
  for (const item& x : dated_) {
    if (x.e.time_value <= reading_) continue;
    dated_ahead_ = true;
    if (x.e.time_value <= end_) dated_in_pass = true;
  }
  // A pass with nothing of its own to fire while the weekly entries lag
  // behind the clock (a -test clock far ahead of the dates they were read
  // with) is followed at once by the next: such passes are stepped over.
  if (!weekly_.empty() && !dated_in_pass) {
    const std::int64_t latest = weekly_.back().e.time_value + shift_;
    if (latest <= reading_) shift_ += ((reading_ - latest) / ONE_WEEK + 1) * ONE_WEEK;
  }
  fired_ = listed_any_ = false;
  last_ = 0;
  last_wait_ = 0;
  w_ = d_ = 0;
  in_pass_ = true;
}

bool next_firings_walk::end_pass() {
  in_pass_ = false;
  if (fired_) reading_ = last_ + last_wait_;
  // The end of the pass: the weekly entries move on a week; with none,
  // the single dates beyond the week are taken by a pass that begins at
  // the week's end, and with none of those the timer ends.
  if (!weekly_.empty()) {
    shift_ += ONE_WEEK;
  } else {
    bool left_for_later = false;
    for (const item& x : dated_)
      if (x.e.time_value > reading_) left_for_later = true;
    if (!left_for_later) {
      r_.timer_ends = true;
      return false;
    }
    if (reading_ < end_) reading_ = end_;
  }
  // With no single date ahead, each pass repeats the one before a week
  // later: two that list nothing (in short mode) mean none ever will.
  quiet_passes_ = listed_any_ || dated_ahead_ ? 0 : quiet_passes_ + 1;
  return quiet_passes_ < 2;
}

bool next_firings_walk::step(long steps) {
  while (!done_ && steps-- > 0) {
    if (!in_pass_) {
      begin_pass();
      steps -= static_cast<long>(dated_.size());
      continue;
    }
    if (w_ == weekly_.size() && d_ == dated_.size()) {
      if (!end_pass()) done_ = true;
      continue;
    }
    // The pass: its entries in time order, with the pause after the last
    // cut short by the entry that comes after it, as the timer's is.
    const bool take_weekly =
        d_ == dated_.size() ||
        (w_ < weekly_.size() &&
         (time_of(weekly_[w_]) < time_of(dated_[d_]) ||
          (time_of(weekly_[w_]) == time_of(dated_[d_]) && weekly_[w_].index < dated_[d_].index)));
    const item& x = take_weekly ? weekly_[w_++] : dated_[d_++];
    prog_entry e = x.e;
    e.time_value = time_of(x);
    e.code = x.code.c_str();
    e.comment = x.e.comment == empty_comment ? empty_comment : x.comment.c_str();
    if (e.time_value <= reading_) continue;
    if (fired_ && e.time_value - last_ < last_wait_)
      last_wait_ = static_cast<int>(e.time_value - last_);
    if (!in_pass(e, reading_)) continue;
    fired_ = true;
    last_ = e.time_value;
    last_wait_ = e.wait_sec;
    if (run_settings.short_mode && !(e.flags & SHORT_LIST_MARK)) continue;
    print_entry_line(e, "\n");
    listed_any_ = true;
    if (++r_.listed == count_) done_ = true;
  }
  return done_;
}

}  // namespace keytimer
