#include "timer/next_firings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/schedule.h"
#include "settings/run_settings.h"
#include "testing/fake_line.h"
#include "testing/test_support.h"
#include "timer/listing.h"
#include "timer/timer.h"
#include "timer/week.h"

namespace keytimer {
namespace {

using testing::jst;

const std::string SUN = "\x93\xfa", MON = "\x8c\x8e", FRI = "\x8b\xe0", SAT = "\x93\x79";

struct entry {
  std::uint8_t flags, wait;
  std::int64_t t;
  const char* code;
  const char* comment;
};

// The listing of the next firings next to what the timer itself fires on a
// fake clock: the entry lines it completes with "...Done", in order.
class next_firings_test : public ::testing::Test {
 protected:
  next_firings_test() : clock(jst(1992, 7, 29, 12, 0, 0)) {
    settings_at_start_up() = run_settings_t{};
    prog = table;
    sort_table = order;
    code = dictionary;
    real_prog_num = 0;
    std::memset(dictionary, 0, sizeof dictionary);
    std::strcpy(dictionary[0].key_code, "12");
    std::strcpy(dictionary[0].key_name, "Lights");
  }
  ~next_firings_test() override {
    settings_at_start_up() = run_settings_t{};
    put_week(nullptr);
    prog = nullptr;
    sort_table = nullptr;
    code = nullptr;
    real_prog_num = 0;
  }

  void load(const std::vector<entry>& entries) {
    real_prog_num = 0;
    for (const entry& e : entries)
      table[real_prog_num++] = prog_entry{e.flags, e.wait, e.t, e.code, e.comment};
    put_week(week::over(table, real_prog_num, order, dictionary));
  }

  // The lines list_next_firings prints, one string each, without line ends.
  std::vector<std::string> listed(int count, next_firings_result* result = nullptr) {
    console.out.clear();
    next_firings_result r = list_next_firings(clock.now() + run_settings.clock_offset, count);
    if (result) *result = r;
    return testing::listed_lines(console.out, "\n");
  }

  // The entry lines the timer completes with "...Done" until it ends or the
  // clock reaches `stop_at`.
  std::vector<std::string> fired(std::int64_t stop_at) {
    console.out.clear();
    clock.on_idle = [this, stop_at] {
      if (clock.now() >= stop_at) throw testing::process_ended{-2};
    };
    testing::exit_status_of([] { run_schedule(); });
    clock.on_idle = nullptr;
    return testing::listed_lines(console.out, " ...Done\a\n");
  }

  // The lines of `text` that end with `end`, without it; the listing's
  // header and its other lines are left out.
  testing::fake_clock clock;
  testing::capture_console console;
  testing::fake_line line;
  testing::date_time_buffers date_time;
  prog_entry table[16];
  std::int16_t order[16];
  dic_entry dictionary[DIC_NUM];
};

// Each schedule is listed as the timer goes on to fire it: the same lines in
// the same order, across weeks.
TEST_F(next_firings_test, lists_what_the_timer_fires) {
  const std::int64_t wed = jst(1992, 7, 29, 12, 0, 0);
  struct {
    const char* name;
    std::vector<entry> entries;
    bool short_mode;
    std::int32_t offset;  // -test
    int count;
    std::vector<std::string> want;
  } cases[] = {
      {"weekly Monday and Friday with a single date between",
       {{0xA2, 3, jst(1992, 7, 31, 7, 0, 0), "12", "Wake up"},
        {0xA2, 3, jst(1992, 8, 3, 7, 0, 0), "12", "Wake up"},
        {0x00, 0, jst(1992, 8, 1, 21, 30, 0), "5", ""}},
       false,
       0,
       5,
       {"1992-07-31 (" + FRI + ") 07:00:00  3sec. Lights Wake up",
        "1992-08-01 (" + SAT + ") 21:30:00  0sec. 5 ",
        "1992-08-03 (" + MON + ") 07:00:00  3sec. Lights Wake up",
        "1992-08-07 (" + FRI + ") 07:00:00  3sec. Lights Wake up",
        "1992-08-10 (" + MON + ") 07:00:00  3sec. Lights Wake up"}},
      // Read on Wednesday at noon: Wednesday 07:00 is behind the clock and
      // comes a week later, after Sunday's.
      {"an entry of today that has passed comes back next week",
       {{0x88, 0, jst(1992, 7, 29, 7, 0, 0), "12", "Wed"},
        {0x81, 0, jst(1992, 8, 2, 9, 30, 0), "12", "Sun"}},
       false,
       0,
       4,
       {"1992-08-02 (" + SUN + ") 09:30:00  0sec. Lights Sun",
        "1992-08-05 (\x90\x85) 07:00:00  0sec. Lights Wed",
        "1992-08-09 (" + SUN + ") 09:30:00  0sec. Lights Sun",
        "1992-08-12 (\x90\x85) 07:00:00  0sec. Lights Wed"}},
      // A pass ends when the last entry's pause is over: Tuesday 23:59:50
      // with 60 seconds pauses until 00:00:50, past Wednesday 00:00:30 of
      // the next pass, which the timer therefore never fires.
      {"a pause that runs into the next pass passes an entry over",
       {{0x88, 0, jst(1992, 7, 29, 0, 0, 30), "12", "early"},
        {0x84, 60, jst(1992, 8, 4, 23, 59, 50), "12", "late"}},
       false,
       0,
       3,
       {"1992-08-04 (\x89\xce) 23:59:50  60sec. Lights late",
        "1992-08-11 (\x89\xce) 23:59:50  60sec. Lights late",
        "1992-08-18 (\x89\xce) 23:59:50  60sec. Lights late"}},
      // Short mode lists only the marked entries; the others still fire.
      {"short mode",
       {{0x20, 0, jst(1992, 7, 31, 7, 0, 0), "12", "hidden"},
        {0xA0, 5, jst(1992, 7, 31, 7, 0, 2), "12", "shown"}},
       true,
       0,
       2,
       {"1992-07-31 (" + FRI + ") 07:00:02  5sec. Lights shown",
        "1992-08-07 (" + FRI + ") 07:00:02  5sec. Lights shown"}},
      // A -test clock 20 weeks ahead of the dates the entries were read
      // with: the timer's empty passes move them on until they are ahead.
      {"a clock far ahead of the weekly entries",
       {{0x82, 1, jst(1992, 8, 3, 7, 0, 0), "12", "Mon"}},
       false,
       20 * 7 * 86400,
       2,
       {"1992-12-21 (" + MON + ") 07:00:00  1sec. Lights Mon",
        "1992-12-28 (" + MON + ") 07:00:00  1sec. Lights Mon"}},
      // A single date three weeks ahead waits for the pass of its week:
      // every weekly firing before it is listed, and it comes in its place.
      {"a single date three weeks ahead",
       {{0xA2, 3, jst(1992, 7, 31, 7, 0, 0), "12", "Wake up"},
        {0xA2, 3, jst(1992, 8, 3, 7, 0, 0), "12", "Wake up"},
        {0x00, 0, jst(1992, 8, 18, 20, 0, 0), "5", "far"}},
       false,
       0,
       7,
       {"1992-07-31 (" + FRI + ") 07:00:00  3sec. Lights Wake up",
        "1992-08-03 (" + MON + ") 07:00:00  3sec. Lights Wake up",
        "1992-08-07 (" + FRI + ") 07:00:00  3sec. Lights Wake up",
        "1992-08-10 (" + MON + ") 07:00:00  3sec. Lights Wake up",
        "1992-08-14 (" + FRI + ") 07:00:00  3sec. Lights Wake up",
        "1992-08-17 (" + MON + ") 07:00:00  3sec. Lights Wake up",
        "1992-08-18 (\x89\xce) 20:00:00  0sec. 5 far"}},
      // With single dates alone, a pass with nothing in its week waits to
      // its end.
      {"single dates only, one three weeks ahead",
       {{0x00, 0, jst(1992, 8, 1, 10, 0, 0), "5", "near"},
        {0x00, 0, jst(1992, 8, 19, 13, 0, 0), "5", "far"}},
       false,
       0,
       2,
       {"1992-08-01 (" + SAT + ") 10:00:00  0sec. 5 near",
        "1992-08-19 (\x90\x85) 13:00:00  0sec. 5 far"}},
      {"equal times keep the table's order",
       {{0x00, 0, jst(1992, 7, 30, 8, 0, 0), "b", "second"},
        {0x00, 0, jst(1992, 7, 30, 8, 0, 0), "a", "first"}},
       false,
       0,
       2,
       {"1992-07-30 (\x96\xd8) 08:00:00  0sec. b second",
        "1992-07-30 (\x96\xd8) 08:00:00  0sec. a first"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.set(wed);
    settings_at_start_up().short_mode = c.short_mode;
    settings_at_start_up().clock_offset = c.offset;
    load(c.entries);
    EXPECT_EQ(c.want, listed(c.count));
    // In steps of one, with the week changed under the walk once it has
    // begun (a pass's move of the weekly entries, then a reload that puts
    // another week in place): the same lines, from the week the walk began
    // with.
    console.out.clear();
    next_firings_walk walk(clock.now() + run_settings.clock_offset, c.count);
    int steps = 1;
    walk.step(1);
    current_week()->move_on();
    prog_entry changed[16];
    std::int16_t changed_order[16];
    for (std::int16_t i = 0; i < real_prog_num; ++i) {
      changed[i] = table[i];
      changed[i].time_value += ONE_WEEK;
      changed[i].comment = "changed";
    }
    put_week(week::over(changed, real_prog_num, changed_order, dictionary));
    while (!walk.step(1)) ++steps;
    EXPECT_EQ(c.want, testing::listed_lines(console.out, "\n"));
    EXPECT_GE(steps, c.count);  // a step prints one line at most
    load(c.entries);
    std::vector<std::string> timer = fired(wed + 22 * 86400);
    timer.resize(c.want.size());
    EXPECT_EQ(c.want, timer);
  }
}

TEST_F(next_firings_test, says_when_the_timer_ends_first) {
  load({{0x00, 0, jst(1992, 7, 30, 8, 0, 0), "5", "once"},
        {0x00, 0, jst(1992, 7, 28, 8, 0, 0), "5", "gone"}});
  next_firings_result r;
  EXPECT_EQ(std::vector<std::string>{"1992-07-30 (\x96\xd8) 08:00:00  0sec. 5 once"},
            listed(20, &r));
  EXPECT_EQ(1, r.listed);
  EXPECT_TRUE(r.timer_ends);
  // Exactly as many as asked for: the list is complete.
  EXPECT_EQ(1u, listed(1, &r).size());
  EXPECT_FALSE(r.timer_ends);
  EXPECT_TRUE(listed(0, &r).empty());
  // In short mode with no marked weekly entry, the list ends; it does not
  // go on looking.
  settings_at_start_up().short_mode = true;
  load({{0x02, 0, jst(1992, 8, 3, 7, 0, 0), "12", "unmarked"}});
  EXPECT_TRUE(listed(20, &r).empty());
  EXPECT_FALSE(r.timer_ends);
}

}  // namespace
}  // namespace keytimer
