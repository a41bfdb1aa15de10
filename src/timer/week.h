// The week: the schedule the timer runs, as one value, and the one walk of
// its firings.
//
// A week holds the entries, their order by time, the dictionary and what
// the load said of them. The entries' order is kept as two lists, the
// weekly entries and the single dates, each by time and then by table
// position: the weekly entries all move on together at the end of a pass,
// so their order never changes, and a pass takes the two lists in one
// order, merged as they come. Nothing is sorted again after the load (only
// when single entries move by themselves: the catch-up, a step of the clock
// while the timer waited for it to be synchronised).
//
// The week in place (put_week) is what prog, real_prog_num, sort_table and
// code show: they are its views, and it is their one writer. A reload makes
// a new week and puts it in place; the timer leaves the one it walked at its
// next firing boundary and takes the new one, and the old one is freed when
// the last walk lets go of it.
//
// week_firings walks the firings after a moment, pass by pass, each with its
// reason. The timer fires what it gives, with the clock's readings as the
// passes' starts; the listings of the next firings (--check, --next, the
// status) walk it with the starts the timer will take: the last firing and
// its pause. The pass rules (see timer/timer.h):
//   - a pass that begins at `start` takes every entry due after it: every
//     weekly entry, and the single dates up to the end of its week
//     (pass_end); a single date beyond it waits for a later pass;
//   - the pause after a firing is its wait_sec, cut short when the next entry
//     (in time order, taken by the pass or not) is due sooner;
//   - at the end of a pass every weekly entry moves on by a week; with none,
//     a pass that left single dates for later waits to the end of its week,
//     and with none of those the timer ends;
//   - a walk that only lists (not the timer, which lists every pass) steps
//     over the passes that would fire nothing while the weekly entries lag
//     behind the clock (a -test clock far ahead of the dates they were read
//     with).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "files/schedule.h"
#include "platform/text_file.h"
#include "timer/listing.h"

namespace keytimer {

// What the load of a week said: when its files were read in, and the files
// as they were then (the status tells a file changed on disk since).
struct week_load {
  std::int64_t loaded_at = 0;  // the program clock once both were read
  platform::file_stamp schedule, dictionary;
};

class week {
 public:
  // A week over tables held elsewhere (a test's, a benchmark's): they are
  // not freed with it.
  static std::shared_ptr<week> over(prog_entry* entries, std::int16_t count, std::int16_t* order,
                                    dic_entry* dictionary);
  // A week that owns tables allocated with new[] (the entries' texts with
  // them): freed with it.
  static std::shared_ptr<week> owning(prog_entry* entries, std::int16_t count, std::int16_t* order,
                                      dic_entry* dictionary);
  ~week();
  week(const week&) = delete;
  week& operator=(const week&) = delete;

  prog_entry* entries() const { return entries_; }
  std::int16_t count() const { return count_; }
  std::int16_t* sort_table() const { return order_; }
  dic_entry* dictionary() const { return dictionary_; }
  // The entries read into the table: the count the load gave.
  void set_count(std::int16_t count);

  // Orders the entries by time (sort_table too): after a load, or after
  // single entries moved by themselves.
  void order_entries();
  // The end of a pass: every weekly entry moves on by a week, their order
  // kept. False when there is no weekly entry.
  bool move_on();
  // Moves the weekly entry i by `by` seconds alone (the catch-up, a step
  // of the clock); order_entries makes the order again.
  void move_entry(std::int16_t i, std::int64_t by);
  // How far the weekly entries have moved on together since the week was
  // made: a walk begun earlier takes the entries' times less what they
  // moved since it began.
  std::int64_t moved() const { return moved_; }

  // Set by whoever loaded the week, once its files are in.
  week_load load;

  const std::vector<std::int16_t>& weekly() const { return weekly_; }
  const std::vector<std::int16_t>& dated() const { return dated_; }

 private:
  week() = default;
  prog_entry* entries_ = nullptr;
  std::int16_t count_ = 0;
  std::int16_t* order_ = nullptr;
  dic_entry* dictionary_ = nullptr;
  bool owned_ = false;
  std::int64_t moved_ = 0;
  std::vector<std::int16_t> weekly_, dated_;
};

// The week in place, or null; put_week sets the views (prog, real_prog_num,
// sort_table, code) to it, or to null.
const std::shared_ptr<week>& current_week();
void put_week(std::shared_ptr<week> w);

// Why an entry fires.
enum class firing_reason {
  weekly,     // a weekly entry at its time
  dated,      // a single date at its time
  caught_up,  // due before the pass was listed: it fires at once
};

struct firing {
  prog_entry* entry = nullptr;  // the entry in the week's table
  std::int64_t at = 0;          // when it fires in this pass
  firing_reason reason = firing_reason::weekly;
  bool listed = false;  // it has its line (in short mode only with the short-list mark)
  std::int16_t pause = 0;
};

// The firings of a week, pass by pass. A walk keeps its week alive; the
// timer's moves of the entries at the ends of its passes, a firing and a
// reload meanwhile leave the walk as it was.
class week_firings {
 public:
  explicit week_firings(std::shared_ptr<const week> w);

  // Begins a pass that takes the entries due after `start`; those due by
  // `now` fell due before the pass was listed and are caught up. With
  // `step_over`, passes that would fire nothing while the weekly entries lag
  // behind `start` are stepped over first.
  void begin_pass(std::int64_t start, std::int64_t now, bool step_over = false);
  // The next firing of the pass; false at its end.
  bool next(firing* f);
  enum class pass_end_is { moved_on, wait_for_week_end, timer_ends };
  // The end of the pass (after next gave false): the weekly entries move on
  // a week (the timer moves the week's entries with week::move_on), or the
  // pass waits for the end of its week, or nothing is left.
  pass_end_is end_pass();

  // The entries due at or before the pass's start, in time order.
  std::vector<prog_entry*> behind() const;
  std::int64_t start() const { return start_; }
  // A single date of this pass's walk so far lies beyond its week.
  bool left_for_later() const { return left_for_later_; }
  // A single date is due after the pass's start (in the pass or beyond it).
  bool dated_ahead() const { return dated_ahead_; }
  const week* of() const { return week_.get(); }

 private:
  std::int64_t time_of(std::int16_t i, bool weekly) const;
  // Whether weekly entry a comes before dated entry b.
  bool weekly_first(std::int16_t a, std::int16_t b) const;

  std::shared_ptr<const week> week_;
  std::int64_t base_moved_ = 0;  // week_->moved() when the walk began
  std::int64_t shift_ = 0;       // how far the walk moved the weekly entries on
  std::int64_t start_ = 0, now_ = 0;
  std::size_t w_ = 0, d_ = 0;
  std::size_t weekly_behind_ = 0, dated_behind_ = 0;  // before the pass's start
  bool left_for_later_ = false;
  bool dated_ahead_ = false;
};

}  // namespace keytimer
