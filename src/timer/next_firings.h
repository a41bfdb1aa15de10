// The next firings of the timer, worked out without waiting: what
// run_schedule will fire, in the order and at the seconds it will fire them.
//
// The timer works in passes: a pass fires, in time order, every entry due
// after the clock reading it starts with and within the week it begins (every
// weekly entry, the single dates up to the reading plus seven days less a
// second); the pass after it starts when the last entry has fired and its
// pause is over, with every weekly entry moved on by a week, or, with no
// weekly entry, at the end of the week when single dates are left for later.
// An entry that a pass passes over (due at or before its reading) is not
// fired in that pass; a weekly one comes back a week later. This walks the
// same passes on the entries' times alone: the sort once (the order of the
// weekly entries never changes when they all move on together), then, pass
// after pass, the entries of the pass. Passes that would fire nothing while
// the weekly entries lag behind the clock (a -test clock far ahead of the
// dates they were read with) are stepped over at once.
//
// The walk goes in steps (next_firings_walk): a step looks at one entry, or
// begins or ends a pass, so that a caller with a deadline (the control
// socket's status, between two firings) takes it a bounded piece at a time.
// The walk works on its own copy of the entries, taken when it begins: a
// firing, a pass's move of the weekly entries or a reload meanwhile leave it
// as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/schedule.h"

namespace keytimer {

struct next_firings_result {
  int listed = 0;           // lines printed
  bool timer_ends = false;  // the timer ends before `count` lines: no entry comes back
};

// Prints, in the listing's line format (print_entry_line), the next
// `count` entries the timer fires from `clock_reading` on, across passes; in
// short mode only the entries with the short-list mark are listed (the others
// still fire and pause). Works on prog, real_prog_num and sort_table, which it
// sorts as a pass does; the entries' times are left as they are.
next_firings_result list_next_firings(std::int64_t clock_reading, int count);

// The same listing in pieces: each step() prints what the walk finds within
// at most `steps` steps and returns true once the listing is whole (the
// `count` lines printed, or none will come). The entries are copied (and
// sorted, as list_next_firings sorts them) when the walk is made.
class next_firings_walk {
 public:
  next_firings_walk(std::int64_t clock_reading, int count);
  bool step(long steps);
  const next_firings_result& result() const { return r_; }

 private:
  struct item {
    std::int16_t index;  // the entry's place in the table: the order of equal times
    prog_entry e;        // e.code and e.comment are set from the texts below when printed
    std::string code, comment;
  };
  std::int64_t time_of(const item& x) const;
  void begin_pass();
  // The end of the pass: false when the walk is over.
  bool end_pass();

  int count_;
  next_firings_result r_;
  bool done_ = false;
  std::vector<item> weekly_, dated_;
  std::int64_t reading_;
  std::int64_t shift_ = 0;  // how far the weekly entries have moved on
  int quiet_passes_ = 0;
  // The pass under way.
  bool in_pass_ = false;
  std::int64_t end_ = 0;
  bool dated_ahead_ = false;
  bool fired_ = false, listed_any_ = false;
  std::int64_t last_ = 0;
  int last_wait_ = 0;
  std::size_t w_ = 0, d_ = 0;
};

}  // namespace keytimer
