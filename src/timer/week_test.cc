#include "timer/week.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "files/schedule.h"
#include "settings/run_settings.h"
#include "testing/fake_line.h"
#include "testing/test_support.h"
#include "timer/listing.h"
#include "timer/next_firings.h"
#include "timer/timer.h"

namespace keytimer {
namespace {

using testing::jst;

constexpr int MAX_ENTRIES = 24;

class week_test : public ::testing::Test {
 protected:
  week_test() : clock(jst(1992, 7, 29, 12, 0, 0)) {
    settings_at_start_up() = run_settings_t{};
    std::memset(dictionary, 0, sizeof dictionary);
    std::strcpy(dictionary[0].key_code, "12");
    std::strcpy(dictionary[0].key_name, "Lights");
  }
  ~week_test() override {
    settings_at_start_up() = run_settings_t{};
    put_week(nullptr);
  }

  void in_place(std::int16_t count) { put_week(week::over(table, count, order, dictionary)); }

  // The lines of `text` that end with `end`, without it, leaving out the
  // listing's header and "Last sorted date" lines.
  testing::fake_clock clock;
  testing::capture_console console;
  testing::fake_line line;
  testing::date_time_buffers date_time;
  prog_entry table[MAX_ENTRIES];
  std::int16_t order[MAX_ENTRIES];
  dic_entry dictionary[DIC_NUM];
};

// "1992-07-31 07:00:00" of an entry line ("1992-07-31 (金) 07:00:00  3sec. ..."),
// which orders as the times do.
std::string moment_of(const std::string& line) {
  const std::size_t close = line.find(") ");
  if (close == std::string::npos) return line;
  return line.substr(0, 10) + " " + line.substr(close + 2, 8);
}

// The timer on the fake clock and the walk of the week's firings, over the
// same random schedules for four weeks: weekly entries (some already past,
// some read with a clock weeks behind the program's -test clock), single
// dates in and beyond the pass's week, entries sharing a second, pauses cut
// short, the short-list mark, the clock corrections at the day changes and
// entries that fell due before the start (caught up). What the timer fires
// is what the walk lists, firing for firing, and the walk tells the same
// entries caught up as the timer reports late.
TEST_F(week_test, the_timer_fires_what_the_walk_gives) {
  const char* const codes[] = {"12", "1", "2", "3", "45"};
  const char* const comments[] = {"", "Wake up", "Lights off", "Record"};
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    settings_at_start_up() = run_settings_t{};
    const std::int64_t host_now = jst(1992, 7, 27, 0, 0, 0) + rng() % (7 * 86400);
    clock.set(host_now);
    // A -test clock ahead of the host's, now and then by weeks.
    const int offset_kind = static_cast<int>(rng() % 6);
    if (offset_kind == 0) settings_at_start_up().clock_offset = 3600 + rng() % 86400;
    if (offset_kind == 1)
      settings_at_start_up().clock_offset = (2 + rng() % 20) * 86400 + rng() % 86400;
    const int correction = static_cast<int>(rng() % 5);
    if (correction == 1)
      settings_at_start_up().correct_sec = static_cast<std::int16_t>(1 + rng() % 3);
    if (correction == 2)
      settings_at_start_up().correct_sec = static_cast<std::int16_t>(-1 - rng() % 3);
    if (correction == 3)
      settings_at_start_up().correct_sec_week = static_cast<std::int16_t>(1 + rng() % 5);
    settings_at_start_up().short_mode = rng() % 5 == 0;
    const std::int64_t now = host_now + run_settings.clock_offset;

    const std::int16_t n = static_cast<std::int16_t>(1 + rng() % (MAX_ENTRIES - 1));
    for (std::int16_t i = 0; i < n; ++i) {
      prog_entry& e = table[i];
      e = prog_entry{};
      const unsigned kind = rng() % 11;
      if (kind < 4) {
        // Weekly: dated from the host's clock, within the day before and the
        // week after it, as a load dates them.
        e.flags = static_cast<std::uint8_t>(1u << (rng() % 7));
        e.time_value = host_now - 86400 + rng() % (8 * 86400);
      } else if (kind < 8) {
        e.time_value = now - 2 * 86400 + rng() % (3 * ONE_WEEK);
      } else if (kind < 9) {
        e.time_value = now + 9 * 86400 + rng() % (2 * ONE_WEEK);  // beyond the pass's week
      } else {
        // At the edge of the first pass's week: in it or just beyond it.
        e.time_value = now + ONE_WEEK - 4 + rng() % 9;
      }
      if (i > 0 && rng() % 5 == 0) e.time_value = table[rng() % i].time_value;
      if (i > 0 && rng() % 6 == 0) e.time_value = table[rng() % i].time_value + rng() % 5;
      if (rng() % 2) e.flags |= SHORT_LIST_MARK;
      e.wait_sec = static_cast<std::uint8_t>(rng() % 7);
      e.code = codes[rng() % 5];
      e.comment = comments[rng() % 4];
    }
    // Now and then the program started a while before the first listing.
    const std::int64_t caught = rng() % 3 == 0 ? 1 + rng() % 7200 : 0;
    const std::int64_t start = now - caught;

    // The walk first: what it lists, and which entries of the first pass it
    // says were caught up.
    in_place(n);
    console.out.clear();
    const next_firings_result listed = list_next_firings(start, 400);
    const std::vector<std::string> walk = testing::listed_lines(console.out, "\n");
    // Each as the timer's line for it begins: "<date-time> <code> <name> fired ".
    std::vector<std::string> caught_up;
    {
      week_firings first(current_week());
      first.begin_pass(start, now);
      firing f;
      while (first.next(&f))
        if (f.reason == firing_reason::caught_up)
          caught_up.push_back(shown_date_time(f.at) + " " + f.entry->code + " " +
                              key_name_of(f.entry->code, dictionary) + " fired ");
    }

    // The timer on the same schedule, for four weeks.
    console.out.clear();
    console.err.clear();
    const std::int64_t stop_at = host_now + 4 * ONE_WEEK;
    clock.on_idle = [&] {
      if (clock.now() >= stop_at) throw testing::process_ended{-2};
    };
    std::int16_t status = -1;
    const int ended =
        testing::exit_status_of([&] { status = run_schedule(caught ? start : RUN_NOW); });
    clock.on_idle = nullptr;
    const std::vector<std::string> fired = testing::listed_lines(console.out, " ...Done\a\n");

    // Firing for firing: the timer's firings are the walk's first ones, and
    // the walk's next one was due after the timer stopped.
    ASSERT_LE(fired.size(), walk.size());
    EXPECT_EQ(std::vector<std::string>(walk.begin(), walk.begin() + fired.size()), fired);
    if (ended == -2) {
      if (fired.size() < walk.size()) {
        EXPECT_GE(moment_of(walk[fired.size()]),
                  moment_of(shown_date_time(stop_at + run_settings.clock_offset - 60)));
      }
    } else {
      // The timer ended: no entry comes back, and the walk says so.
      EXPECT_EQ(1, status);
      EXPECT_TRUE(listed.timer_ends);
      EXPECT_EQ(walk.size(), fired.size());
    }
    // The caught-up entries: each reported late by the timer, and no other.
    std::size_t late_lines = 0;
    for (std::size_t at = console.err.find(" late: "); at != std::string::npos;
         at = console.err.find(" late: ", at + 1))
      ++late_lines;
    EXPECT_EQ(caught_up.size(), late_lines) << console.err;
    for (const std::string& l : caught_up)
      EXPECT_NE(std::string::npos, console.err.find("run_schedule: " + l)) << l << console.err;
    put_week(nullptr);
  }
}

}  // namespace
}  // namespace keytimer
