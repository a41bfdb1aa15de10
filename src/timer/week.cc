/*
 * Merges two time-sorted lists of table indexes, weekly entries and single dates, into one
 * sequence of firings. order_entries fills the lists; a walk then needs begin_pass to place its
 * two cursors, next to advance them and end_pass to shift its own view of the weekly times. The
 * table's times are shared between walks, so move_on adds each step to moved_, and a walk takes
 * off what was added since it began.
 */
#include "timer/week.h"

#include <algorithm>

#include "settings/run_settings.h"

namespace keytimer {

std::shared_ptr<week> week::over(prog_entry* entries, std::int16_t count, std::int16_t* order,
                                 dic_entry* dictionary) {
  std::shared_ptr<week> w(new week);
  w->entries_ = entries;
  // A negative count becomes 0: order_entries casts it to an unsigned size, where it would turn
  // huge.
  w->count_ = count < 0 ? 0 : count;
  w->order_ = order;
  w->dictionary_ = dictionary;
  w->order_entries();
  return w;
}

std::shared_ptr<week> week::owning(prog_entry* entries, std::int16_t count, std::int16_t* order,
                                   dic_entry* dictionary) {
  std::shared_ptr<week> w = over(entries, count, order, dictionary);
  w->owned_ = true;
  return w;
}

week::~week() {
  if (!owned_) return;
  if (entries_) free_entry_texts(entries_, count_);
  delete[] entries_;
  delete[] order_;
  delete[] dictionary_;
}

void week::set_count(std::int16_t count) {
  count_ = count < 0 ? 0 : count;
  order_entries();
}

void week::order_entries() {
  weekly_.clear();
  dated_.clear();
  if (!entries_ || !order_) return;
  sort_entries(entries_, order_, count_);
  // Each list exactly as long as it is: a table of 32767 entries keeps
  // them beside it for as long as it runs.
  std::size_t weekly = 0;
  for (std::int16_t i = 0; i < count_; ++i) weekly += is_weekly(entries_[i]) ? 1 : 0;
  weekly_.reserve(weekly);
  dated_.reserve(static_cast<std::size_t>(count_) - weekly);
  for (std::int16_t k = 0; k < count_; ++k) {
    const std::int16_t i = order_[k];
    (is_weekly(entries_[i]) ? weekly_ : dated_).push_back(i);
  }
}

bool week::move_on() {
  if (weekly_.empty()) return false;
  for (const std::int16_t i : weekly_) entries_[i].time_value += ONE_WEEK;
  moved_ += ONE_WEEK;
  return true;
}

void week::move_entry(std::int16_t i, std::int64_t by) {
  // moved_ stays as it is, so a walk under way sees this move in its times.
  entries_[i].time_value += by;
}

namespace {

// Never destroyed: the program's tables stay until it ends, as they always
// did.
std::shared_ptr<week>& in_place() {
  static auto* w = new std::shared_ptr<week>();
  return *w;
}

}  // namespace

const std::shared_ptr<week>& current_week() {
  return in_place();
}

void put_week(std::shared_ptr<week> w) {
  // Holding the old week until the return keeps its tables alive while prog and the other views
  // still point into them.
  std::shared_ptr<week> before = std::move(in_place());
  in_place() = std::move(w);
  const week* now = in_place().get();
  prog = now ? now->entries() : nullptr;
  real_prog_num = now ? now->count() : 0;
  sort_table = now ? now->sort_table() : nullptr;
  code = now ? now->dictionary() : nullptr;
  // `before` goes here, unless a walk still holds it.
}

week_firings::week_firings(std::shared_ptr<const week> w) : week_(std::move(w)) {
  if (week_) base_moved_ = week_->moved();
}

std::int64_t week_firings::time_of(std::int16_t i, bool weekly) const {
  const std::int64_t t = week_->entries()[i].time_value;
  // Say a weekly entry stood at 100 when the walk began, and end_pass and move_on have each run
  // once: the table holds 100 + ONE_WEEK, shift_ and the moved part cancel, and the result is 100
  // + ONE_WEEK. Before move_on runs, shift_ alone gives the same time.
  return weekly ? t + shift_ - (week_->moved() - base_moved_) : t;
}

bool week_firings::weekly_first(std::int16_t a, std::int16_t b) const {
  const std::int64_t ta = time_of(a, true), tb = time_of(b, false);
  return ta < tb || (ta == tb && a < b);
}

void week_firings::begin_pass(std::int64_t start, std::int64_t now, bool step_over) {
  start_ = start;
  now_ = now;
  left_for_later_ = false;
  dated_ahead_ = false;
  w_ = d_ = 0;
  if (!week_) return;
  const std::vector<std::int16_t>& weekly = week_->weekly();
  const std::vector<std::int16_t>& dated = week_->dated();
  // An entry due exactly at start counts as behind. The search halves the list, so it relies on
  // the order by time.
  d_ = static_cast<std::size_t>(
      std::partition_point(dated.begin(), dated.end(),
                           [&](std::int16_t i) { return time_of(i, false) <= start; }) -
      dated.begin());
  dated_ahead_ = d_ < dated.size();
  const bool dated_in_pass = dated_ahead_ && time_of(dated[d_], false) <= pass_end(start);
  if (step_over && !weekly.empty() && !dated_in_pass) {
    const std::int64_t latest = time_of(weekly.back(), true);
    // The fewest whole weeks that bring the last weekly entry after start. If it lags by 10
    // seconds that is 1 week; if it lags by exactly ONE_WEEK it is 2, since 1 would only bring it
    // level with start.
    if (latest <= start) shift_ += ((start - latest) / ONE_WEEK + 1) * ONE_WEEK;
  }
  w_ = static_cast<std::size_t>(
      std::partition_point(weekly.begin(), weekly.end(),
                           [&](std::int16_t i) { return time_of(i, true) <= start; }) -
      weekly.begin());
  weekly_behind_ = w_;
  dated_behind_ = d_;
}

std::vector<prog_entry*> week_firings::behind() const {
  std::vector<prog_entry*> entries;
  if (!week_) return entries;
  const std::vector<std::int16_t>& weekly = week_->weekly();
  const std::vector<std::int16_t>& dated = week_->dated();
  std::size_t w = 0, d = 0;
  while (w < weekly_behind_ || d < dated_behind_) {
    // With one list used up the other is taken without a comparison, which would look beyond the
    // entries behind the start.
    const bool take_weekly =
        d == dated_behind_ || (w < weekly_behind_ && weekly_first(weekly[w], dated[d]));
    entries.push_back(&week_->entries()[take_weekly ? weekly[w++] : dated[d++]]);
  }
  return entries;
}

bool week_firings::next(firing* f) {
  if (!week_) return false;
  const std::vector<std::int16_t>& weekly = week_->weekly();
  const std::vector<std::int16_t>& dated = week_->dated();
  for (;;) {
    const bool has_weekly = w_ < weekly.size(), has_dated = d_ < dated.size();
    if (!has_weekly && !has_dated) return false;
    const bool take_weekly = !has_dated || (has_weekly && weekly_first(weekly[w_], dated[d_]));
    const std::int16_t i = take_weekly ? weekly[w_] : dated[d_];
    const std::int64_t t = time_of(i, take_weekly);
    if (!take_weekly && t > pass_end(start_)) {
      // Beyond the pass's week, and so are the single dates after it: only
      // the weekly entries due before the next of them are left.
      left_for_later_ = true;
      if (!has_weekly) {
        d_ = dated.size();
        return false;
      }
      const std::int16_t next_weekly = weekly[w_];
      // Jumps over the single dates that come before the next weekly entry, so the next turn takes
      // that entry. The skipped dates are not lost, as begin_pass places d_ afresh.
      d_ = static_cast<std::size_t>(
          std::partition_point(dated.begin() + static_cast<std::ptrdiff_t>(d_), dated.end(),
                               [&](std::int16_t j) { return !weekly_first(next_weekly, j); }) -
          dated.begin());
      continue;
    }
    // Moved on before the pause is worked out, so that the cursors stand at the entries that may
    // follow this one.
    take_weekly ? ++w_ : ++d_;
    prog_entry& e = week_->entries()[i];
    f->entry = &e;
    f->at = t;
    f->reason = t <= now_     ? firing_reason::caught_up
                : take_weekly ? firing_reason::weekly
                              : firing_reason::dated;
    f->listed = !run_settings.short_mode || (e.flags & SHORT_LIST_MARK) != 0;
    // The pause: cut short by the entry after it in time order, whether
    // this pass takes it or not.
    std::int64_t gap = e.wait_sec;
    const bool more_weekly = w_ < weekly.size(), more_dated = d_ < dated.size();
    if (more_weekly || more_dated) {
      std::int64_t next_at = 0;
      if (more_weekly && more_dated)
        next_at = std::min(time_of(weekly[w_], true), time_of(dated[d_], false));
      else
        next_at = more_weekly ? time_of(weekly[w_], true) : time_of(dated[d_], false);
      // With a wait_sec of 10, a next entry 4 seconds later gives a pause of 4, one 30 seconds
      // later leaves 10, and one at the same time gives 0.
      gap = next_at - t;
      if (gap < 0) gap = 0;
    }
    f->pause = static_cast<std::int16_t>(gap < e.wait_sec ? gap : e.wait_sec);
    return true;
  }
}

week_firings::pass_end_is week_firings::end_pass() {
  // Only the walk's shift_ changes here, not the table. Weekly entries are asked about first, so
  // single dates left for later matter to the result only when there are none.
  if (week_ && !week_->weekly().empty()) {
    shift_ += ONE_WEEK;
    return pass_end_is::moved_on;
  }
  return left_for_later_ ? pass_end_is::wait_for_week_end : pass_end_is::timer_ends;
}

}  // namespace keytimer
