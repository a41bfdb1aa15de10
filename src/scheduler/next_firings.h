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
#pragma once

#include <cstdint>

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

}  // namespace keytimer
