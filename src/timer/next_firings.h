// The next firings of the timer, worked out without waiting: what
// run_schedule will fire, in the order and at the seconds it will fire them.
//
// The timer works in passes (timer/week.h): a pass fires, in time order,
// every entry due after the clock reading it starts with and within the week
// it begins (every weekly entry, the single dates up to the reading plus
// seven days less a second); the pass after it starts when the last entry
// has fired and its pause is over, with every weekly entry moved on by a
// week, or, with no weekly entry, at the end of the week when single dates
// are left for later. An entry that a pass passes over (due at or before its
// reading) is not fired in that pass; a weekly one comes back a week later.
// This walks the week's firings (week_firings, the walk the timer fires
// from) with those starts. Passes that would fire nothing while the weekly
// entries lag behind the clock (a -test clock far ahead of the dates they
// were read with) are stepped over at once.
//
// The walk goes in steps (next_firings_walk): a step looks at one entry, or
// begins or ends a pass, so that a caller with a deadline (the control
// socket's status, between two firings) takes it a bounded piece at a time.
// The walk holds the week in place when it begins, in the order the week
// keeps: nothing is copied or sorted. A firing, a pass's move of the weekly
// entries or a reload meanwhile leave it as it was.
#pragma once

#include <cstdint>

#include "files/schedule.h"
#include "timer/week.h"

namespace keytimer {

struct next_firings_result {
  int listed = 0;           // lines printed
  bool timer_ends = false;  // the timer ends before `count` lines: no entry comes back
};

// Prints, in the listing's line format (print_entry_line), the next
// `count` entries the timer fires from `clock_reading` on, across passes; in
// short mode only the entries with the short-list mark are listed (the others
// still fire and pause). Walks the week in place (current_week); the entries'
// times are left as they are.
next_firings_result list_next_firings(std::int64_t clock_reading, int count);

// The same listing in pieces: each step() prints what the walk finds within
// at most `steps` steps and returns true once the listing is whole (the
// `count` lines printed, or none will come).
class next_firings_walk {
 public:
  next_firings_walk(std::int64_t clock_reading, int count);
  bool step(long steps);
  const next_firings_result& result() const { return r_; }

 private:
  // The end of the pass: false when the walk is over.
  bool end_pass();

  int count_;
  next_firings_result r_;
  bool done_ = false;
  week_firings firings_;
  std::int64_t reading_;
  int quiet_passes_ = 0;
  // The pass under way.
  bool in_pass_ = false;
  bool fired_ = false, listed_any_ = false;
  std::int64_t last_ = 0;
  int last_pause_ = 0;
};

}  // namespace keytimer
