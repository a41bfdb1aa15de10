#include "timer/timer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "files/schedule.h"
#include "platform/clock_sync.h"
#include "platform/console.h"
#include "platform/loop.h"
#include "platform/signals.h"
#include "settings/run_settings.h"
#include "testing/fake_line.h"
#include "testing/test_support.h"
#include "timer/fired_state.h"
#include "timer/listing.h"
#include "timer/week.h"

namespace keytimer {
namespace {

using testing::capture_console;
using testing::exit_status_of;
using testing::fake_clock;
using testing::jst;

// The weekday names as the console gets them (Shift-JIS).
const std::string SUN = "\x93\xfa", MON = "\x8c\x8e", WED = "\x90\x85", THU = "\x96\xd8",
                  FRI = "\x8b\xe0", SAT = "\x93\x79";
const std::string HEADER =
    "\n---------------- print sorted database ----------------------------------------\n";

std::string last_sorted(const std::string& date_time, int pass) {
  char text[128];
  std::snprintf(text, sizeof text,
                pass == 1 ? "%s  <------------------ Last sorted date (%6d week) \n"
                          : "%s  <------------------ Last sorted date (%6d weeks)\n",
                date_time.c_str(), pass);
  return text;
}

// "1992-07-31 (金) 07:00:00" of a time value, as the console shows it.
std::string shown_at(std::int64_t t) {
  static const std::string names[7] = {SUN, MON, "\x89\xce", WED, THU, FRI, SAT};
  std::tm x = local_time(t);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d (%s) %02d:%02d:%02d", x.tm_year + 1900,
                x.tm_mon + 1, x.tm_mday, names[x.tm_wday].c_str(), x.tm_hour, x.tm_min, x.tm_sec);
  return text;
}

std::string status_line(const std::string& date_time) {
  return "\x1b[s\x1b[H\x1b[K\x1b[;54H" + date_time + "\x1b[u";
}

// "1992-07-31 07:00:00" of a time value.
std::string stamp(std::int64_t t) {
  std::tm x = local_time(t);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", x.tm_year + 1900, x.tm_mon + 1,
                x.tm_mday, x.tm_hour, x.tm_min, x.tm_sec);
  return text;
}

// The "sleep time = %d" lines of the error stream (the debug echo of each
// character sent goes there too).
std::string sleep_times(const std::string& err) {
  std::string lines;
  for (std::size_t at = err.find("sleep time = "); at != std::string::npos;
       at = err.find("sleep time = ", at + 1))
    lines += err.substr(at, err.find('\n', at) + 1 - at);
  return lines;
}

// The timer on a fake clock, with the console captured and the unit's side
// of the line behind the fake line. Each byte sent is stamped with the clock.
class timer_test : public ::testing::Test {
 protected:
  timer_test() : clock(jst(1992, 7, 29, 12, 0, 0)) {
    settings_at_start_up() = run_settings_t{};
    prog = table;
    sort_table = order;
    code = dictionary;
    real_prog_num = 0;
    std::memset(dictionary, 0, sizeof dictionary);
    std::strcpy(dictionary[0].key_code, "12");
    std::strcpy(dictionary[0].key_name, "Lights");
    wire.on_send = [this](std::uint8_t b) {
      std::string s = stamp(clock.now());
      if (line.empty() || line.back().first != s) line.push_back({s, ""});
      line.back().second.push_back(static_cast<char>(b));
    };
  }
  ~timer_test() override {
    settings_at_start_up() = run_settings_t{};
    put_week(nullptr);
    prog = nullptr;
    sort_table = nullptr;
    code = nullptr;
    real_prog_num = 0;
  }

  void add(std::uint8_t flags, std::uint8_t wait, std::int64_t t, const char* key_code,
           const char* comment = "") {
    table[real_prog_num++] = prog_entry{flags, wait, t, key_code, comment};
    in_place();
  }
  // The test's table is the week in place.
  void in_place() { put_week(week::over(table, real_prog_num, order, dictionary)); }

  // Runs the timer to its end, or until the clock reaches `stop_at` (status
  // -2 then; by default 60 days on, so that a fault that never ends fails).
  int run(std::int64_t stop_at = -1) {
    if (stop_at < 0) stop_at = clock.now() + 60 * 86400;
    std::function<void()> hook = clock.on_idle;
    clock.on_idle = [this, hook, stop_at] {
      if (hook) hook();
      if (clock.now() >= stop_at) throw testing::process_ended{-2};
    };
    in_place();
    std::int16_t status = -1;
    int ended = exit_status_of([&] { status = run_schedule(); });
    return ended != -1 ? ended : status;
  }

  // What went down the line, one row per second: "stamp|bytes".
  std::vector<std::string> sent() const {
    std::vector<std::string> rows;
    for (const auto& [s, bytes] : line) rows.push_back(s + "|" + bytes);
    return rows;
  }

  fake_clock clock;
  capture_console console;
  testing::fake_line wire;
  std::vector<std::pair<std::string, std::string>> line;

  testing::date_time_buffers date_time;
  prog_entry table[64];
  std::int16_t order[64];
  dic_entry dictionary[DIC_NUM];
};

// The schedule of the data file example: a weekly line for Monday and Friday
// at 07:00:00 (key 12, 3 seconds, "Wake up", short-list mark) and a single
// date, Saturday 1992-08-01 21:30:00 (key 5, no wait, no comment), loaded on
// Wednesday 1992-07-29.
TEST_F(timer_test, worked_example_pass_by_pass) {
  add(0xA2, 3, 712533600, "12", "Wake up");
  add(0xA2, 3, 712792800, "12", "Wake up");
  add(0x00, 0, 712672200, "5");
  EXPECT_EQ(-2, run(jst(1992, 8, 10, 6, 0, 0)));

  const std::string fri31 = "1992-07-31 (" + FRI + ") 07:00:00  3sec. Lights Wake up";
  const std::string sat1 = "1992-08-01 (" + SAT + ") 21:30:00  0sec. 5 ";
  const std::string mon3 = "1992-08-03 (" + MON + ") 07:00:00  3sec. Lights Wake up";
  const std::string fri7 = "1992-08-07 (" + FRI + ") 07:00:00  3sec. Lights Wake up";
  const std::string mon10 = "1992-08-10 (" + MON + ") 07:00:00  3sec. Lights Wake up";
  EXPECT_EQ(HEADER + fri31 + "\n" + sat1 + "\n" + mon3 + "\n" +
                last_sorted("1992-07-29 (" + WED + ") 12:00:00", 1) +  //
                fri31 + " ...Done\a\n" + sat1 + " ...Done\a\n" + mon3 + " ...Done\a\n" +
                // Pass 2: the single date lies behind; the weekly ones moved on.
                HEADER + fri7 + "\n" + mon10 + "\n" +
                last_sorted("1992-08-03 (" + MON + ") 07:00:03", 2) +  //
                fri7 + " ...Done\a\n" + mon10 + " ",
            console.out);
  EXPECT_EQ(std::vector<std::string>({
                "1992-07-31 07:00:00|\r12\r",
                "1992-07-31 07:00:03|\r",
                "1992-08-01 21:30:00|\r5\r\r",
                "1992-08-03 07:00:00|\r12\r",
                "1992-08-03 07:00:03|\r",
                "1992-08-07 07:00:00|\r12\r",
                "1992-08-07 07:00:03|\r",
            }),
            sent());
  EXPECT_EQ(712533600 + ONE_WEEK, table[0].time_value);  // moved once, at the end of pass 1
  EXPECT_EQ(712672200, table[2].time_value);
  EXPECT_EQ("", console.err);
}

TEST_F(timer_test, pause_is_wait_sec_cut_short_by_the_next_entry) {
  const std::int64_t at7 = jst(1992, 7, 29, 13, 0, 0);
  struct {
    const char* what;
    std::uint8_t first_wait;
    std::int64_t second_at;  // the next entry (wait 0), or -1 for none
    std::vector<std::string> sent;
    const char* err;
  } cases[] = {
      {"two entries at one time",
       5,
       at7,
       {"1992-07-29 13:00:00|\r1\r\r\r2\r\r"},
       "sleep time = 0\nsleep time = 0\n"},
      {"the next entry 4 seconds later",
       10,
       at7 + 4,
       {"1992-07-29 13:00:00|\r1\r", "1992-07-29 13:00:04|\r\r2\r\r"},
       "sleep time = 4\nsleep time = 0\n"},
      {"the next entry ten hours later",
       10,
       at7 + 36000,
       {"1992-07-29 13:00:00|\r1\r", "1992-07-29 13:00:10|\r", "1992-07-29 23:00:00|\r2\r\r"},
       "sleep time = 10\nsleep time = 0\n"},
      {"the last entry pauses its full wait",
       7,
       -1,
       {"1992-07-29 13:00:00|\r1\r", "1992-07-29 13:00:07|\r"},
       "sleep time = 7\n"},
      // A wait of -1 in the file is 255 seconds.
      {"a wait of 255",
       255,
       -1,
       {"1992-07-29 13:00:00|\r1\r", "1992-07-29 13:04:15|\r"},
       "sleep time = 255\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clock.set(jst(1992, 7, 29, 12, 0, 0));
    line.clear();
    console.err.clear();
    real_prog_num = 0;
    platform::set_debug_mode(true);
    add(0x00, c.first_wait, at7, "1");
    if (c.second_at >= 0) add(0x00, 0, c.second_at, "2");
    EXPECT_EQ(1, run());
    EXPECT_EQ(c.sent, sent());
    EXPECT_EQ(c.err, sleep_times(console.err));
  }
}

TEST_F(timer_test, status_line_each_second_of_a_wait_only_on_a_terminal) {
  console.terminal = true;
  add(0x00, 2, jst(1992, 7, 29, 12, 0, 3), "12", "Lamp");
  EXPECT_EQ(1, run());
  const std::string entry = "1992-07-29 (" + WED + ") 12:00:03  2sec. Lights Lamp";
  // No status line for the reading before the wait, none in the pause.
  EXPECT_EQ(HEADER + entry + "\n" + last_sorted("1992-07-29 (" + WED + ") 12:00:00", 1) + entry +
                " " + status_line("1992-07-29 (" + WED + ") 12:00:01") +
                status_line("1992-07-29 (" + WED + ") 12:00:02") +
                status_line("1992-07-29 (" + WED + ") 12:00:03") + "...Done\a\n",
            console.out);
  EXPECT_EQ(std::vector<std::string>({"1992-07-29 12:00:03|\r12\r", "1992-07-29 12:00:05|\r"}),
            sent());

  console.terminal = false;
  console.out.clear();
  real_prog_num = 0;
  add(0x00, 0, jst(1992, 7, 29, 12, 0, 9), "12", "Lamp");
  EXPECT_EQ(1, run());
  EXPECT_EQ(std::string::npos, console.out.find('\x1b'));
}

// The status line fits the terminal: at 80 columns and wider (and when the
// width is not known) at column 54 as ever; narrower, it ends at the last
// column; narrower than its 24 columns, the end of it that fits.
TEST_F(timer_test, the_status_line_fits_the_terminals_width) {
  const std::string WED_UTF8 = "\xe6\xb0\xb4";
  const struct {
    int columns;
    bool utf8;
    std::string line;
  } cases[] = {
      {0, false, "\x1b[s\x1b[H\x1b[K\x1b[;54H1992-07-29 (" + WED + ") 12:00:01\x1b[u"},
      {80, false, "\x1b[s\x1b[H\x1b[K\x1b[;54H1992-07-29 (" + WED + ") 12:00:01\x1b[u"},
      {200, false, "\x1b[s\x1b[H\x1b[K\x1b[;54H1992-07-29 (" + WED + ") 12:00:01\x1b[u"},
      {77, false, "\x1b[s\x1b[H\x1b[K\x1b[;54H1992-07-29 (" + WED + ") 12:00:01\x1b[u"},
      {76, false, "\x1b[s\x1b[H\x1b[K\x1b[;53H1992-07-29 (" + WED + ") 12:00:01\x1b[u"},
      {60, false, "\x1b[s\x1b[H\x1b[K\x1b[;37H1992-07-29 (" + WED + ") 12:00:01\x1b[u"},
      {60, true, "\x1b[s\x1b[H\x1b[K\x1b[;37H1992-07-29 (" + WED_UTF8 + ") 12:00:01\x1b[u"},
      {24, false, "\x1b[s\x1b[H\x1b[K\x1b[;1H1992-07-29 (" + WED + ") 12:00:01\x1b[u"},
      {23, false, "\x1b[s\x1b[H\x1b[K\x1b[;1H992-07-29 (" + WED + ") 12:00:01\x1b[u"},
      {12, false, "\x1b[s\x1b[H\x1b[K\x1b[;1H" + WED + ") 12:00:01\x1b[u"},
      {12, true, "\x1b[s\x1b[H\x1b[K\x1b[;1H" + WED_UTF8 + ") 12:00:01\x1b[u"},
      // The weekday does not fit whole: it is left out.
      {11, false, "\x1b[s\x1b[H\x1b[K\x1b[;2H) 12:00:01\x1b[u"},
      {11, true, "\x1b[s\x1b[H\x1b[K\x1b[;2H) 12:00:01\x1b[u"},
      {1, false, "\x1b[s\x1b[H\x1b[K\x1b[;1H1\x1b[u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + (c.utf8 ? " UTF-8" : ""));
    clock.set(jst(1992, 7, 29, 12, 0, 0));
    console.out.clear();
    console.terminal = true;
    console.utf8 = c.utf8;
    console.columns = c.columns;
    real_prog_num = 0;
    add(0x00, 0, jst(1992, 7, 29, 12, 0, 1), "12", "Lamp");
    EXPECT_EQ(1, run());
    const std::size_t from = console.out.find("\x1b[s");
    ASSERT_NE(std::string::npos, from) << console.out;
    EXPECT_EQ(c.line, console.out.substr(from, console.out.find("\x1b[u") + 3 - from));
    EXPECT_EQ(std::string::npos, console.out.find("\x1b[s", from + 1));
  }
}

// The code goes to the unit first: the status line of the second it is due
// in comes after it, before "...Done".
TEST_F(timer_test, the_firing_goes_out_before_the_status_line_of_its_second) {
  console.terminal = true;
  add(0x00, 0, jst(1992, 7, 29, 12, 0, 2), "12", "Lamp");
  std::string out_at_firing;
  bool fired = false;
  auto stamp_bytes = wire.on_send;
  wire.on_send = [&](std::uint8_t b) {
    if (!fired) out_at_firing = console.out;
    fired = true;
    stamp_bytes(b);
  };
  EXPECT_EQ(1, run());
  const std::string wed = "1992-07-29 (" + WED + ") ";
  const std::string entry = wed + "12:00:02  0sec. Lights Lamp";
  EXPECT_EQ(HEADER + entry + "\n" + last_sorted(wed + "12:00:00", 1) + entry + " " +
                status_line(wed + "12:00:01"),
            out_at_firing);
  EXPECT_EQ(out_at_firing + status_line(wed + "12:00:02") + "...Done\a\n", console.out);
  EXPECT_EQ(std::vector<std::string>({"1992-07-29 12:00:02|\r12\r\r"}), sent());
}

// Without a terminal to update the wait sleeps to the next moment that needs
// the clock: the entry, or a day change on the way. With one, or on a clock
// whose steps nobody reports, it wakes each second. The entry fires on its
// second either way.
TEST_F(timer_test, without_a_terminal_the_wait_sleeps_to_the_entry_or_the_day_change) {
  struct {
    const char* what;
    bool terminal, steps_told;
    std::int64_t due;
    std::int64_t sleeps;
  } cases[] = {
      {"three hours, no terminal", false, true, jst(1992, 7, 29, 15, 0, 0), 1},
      {"past midnight, no terminal", false, true, jst(1992, 7, 30, 1, 0, 0), 2},
      {"two midnights on", false, true, jst(1992, 7, 31, 0, 0, 1), 3},
      {"a terminal", true, true, jst(1992, 7, 29, 12, 0, 5), 5},
      {"steps not told", false, false, jst(1992, 7, 29, 12, 0, 5), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clock.set(jst(1992, 7, 29, 12, 0, 0));
    clock.idles = clock.sleeps = 0;
    clock.steps_told = c.steps_told;
    console.terminal = c.terminal;
    line.clear();
    real_prog_num = 0;
    add(0x00, 0, c.due, "12");
    EXPECT_EQ(1, run());
    EXPECT_EQ(c.sleeps, clock.sleeps);
    EXPECT_EQ(c.due - jst(1992, 7, 29, 12, 0, 0), clock.idles);
    EXPECT_EQ(std::vector<std::string>({stamp(c.due) + "|\r12\r\r"}), sent());
  }
}

TEST_F(timer_test, short_mode_fires_unmarked_entries_without_their_lines) {
  settings_at_start_up().short_mode = true;
  console.terminal = true;
  add(0x00, 0, jst(1992, 7, 29, 12, 0, 1), "7", "quiet");
  add(0x80, 0, jst(1992, 7, 29, 12, 0, 2), "8", "shown");
  EXPECT_EQ(1, run());
  const std::string shown_entry = "1992-07-29 (" + WED + ") 12:00:02  0sec. 8 shown";
  EXPECT_EQ(HEADER + shown_entry + "\n" + last_sorted("1992-07-29 (" + WED + ") 12:00:00", 1) +
                status_line("1992-07-29 (" + WED + ") 12:00:01") + shown_entry + " " +
                status_line("1992-07-29 (" + WED + ") 12:00:02") + "...Done\a\n",
            console.out);
  EXPECT_EQ(
      std::vector<std::string>({"1992-07-29 12:00:01|\r7\r\r", "1992-07-29 12:00:02|\r8\r\r"}),
      sent());
}

TEST_F(timer_test, test_mode_keeps_the_timing_and_sends_nothing) {
  settings_at_start_up().test_mode = true;
  add(0x80, 3, jst(1992, 7, 29, 12, 0, 5), "12");
  EXPECT_EQ(1, run());
  EXPECT_EQ("", wire.sent);
  EXPECT_EQ(jst(1992, 7, 29, 12, 0, 8), clock.now());
  EXPECT_NE(std::string::npos, console.out.find("12:00:05  3sec. Lights  ...Done\a\n"));
}

TEST_F(timer_test, an_empty_schedule_lists_one_pass_and_ends) {
  EXPECT_EQ(1, run());
  EXPECT_EQ(HEADER + last_sorted("1992-07-29 (" + WED + ") 12:00:00", 1), console.out);
  EXPECT_EQ("", wire.sent);
  EXPECT_EQ(0, clock.idles);
}

// The end of a pass moves weekly entries only. A single-date entry with the
// short-list mark stays a single date: it fires once and the program ends.
TEST_F(timer_test, only_weekly_entries_move_on_at_the_end_of_a_pass) {
  add(0x80, 0, jst(1992, 7, 29, 12, 0, 1), "1", "marked single date");
  add(0x00, 0, jst(1992, 7, 29, 12, 0, 2), "2", "unmarked single date");
  add(0x00, 0, jst(1992, 7, 29, 11, 0, 0), "3", "already past");
  EXPECT_EQ(1, run());
  EXPECT_EQ(
      std::vector<std::string>({"1992-07-29 12:00:01|\r1\r\r", "1992-07-29 12:00:02|\r2\r\r"}),
      sent());
  EXPECT_EQ(jst(1992, 7, 29, 12, 0, 1), table[0].time_value);
  EXPECT_EQ(jst(1992, 7, 29, 12, 0, 2), table[1].time_value);
  // One pass only.
  EXPECT_EQ(console.out.find(HEADER), console.out.rfind(HEADER));
}

TEST_F(timer_test, weekly_entry_of_today_already_past_fires_a_week_later) {
  add(0x88, 0, jst(1992, 7, 29, 7, 0, 0), "12");  // Wednesday 07:00, it is 12:00
  EXPECT_EQ(-2, run(jst(1992, 8, 5, 8, 0, 0)));
  EXPECT_EQ(std::vector<std::string>({"1992-08-05 07:00:00|\r12\r\r"}), sent());
  // Pass 1 lists nothing; pass 2, at once, lists the entry a week on.
  EXPECT_EQ(HEADER + last_sorted("1992-07-29 (" + WED + ") 12:00:00", 1) + HEADER + "1992-08-05 (" +
                WED + ") 07:00:00  0sec. Lights \n" +
                last_sorted("1992-07-29 (" + WED + ") 12:00:00", 2) + "1992-08-05 (" + WED +
                ") 07:00:00  0sec. Lights  ...Done\a\n" + HEADER + "1992-08-12 (" + WED +
                ") 07:00:00  0sec. Lights \n" +
                last_sorted("1992-08-05 (" + WED + ") 07:00:00", 3) + "1992-08-12 (" + WED +
                ") 07:00:00  0sec. Lights  ",
            console.out);
}

// A single date four weeks ahead no longer holds the pass open: each pass
// covers the week it began, so the weekly entry fires every Friday on its
// second, and the single date is listed and fired by the pass whose week
// holds it, in time order with the weekly entry.
TEST_F(timer_test, a_far_single_date_waits_for_its_week_and_weekly_entries_fire_meanwhile) {
  add(0x20, 0, jst(1992, 7, 31, 7, 0, 0), "12");  // Fridays
  add(0x00, 0, jst(1992, 8, 28, 12, 0, 0), "5");
  EXPECT_EQ(-2, run(jst(1992, 9, 4, 8, 0, 0)));
  EXPECT_EQ(std::vector<std::string>({
                "1992-07-31 07:00:00|\r12\r\r",
                "1992-08-07 07:00:00|\r12\r\r",
                "1992-08-14 07:00:00|\r12\r\r",
                "1992-08-21 07:00:00|\r12\r\r",
                "1992-08-28 07:00:00|\r12\r\r",
                "1992-08-28 12:00:00|\r5\r\r",
                "1992-09-04 07:00:00|\r12\r\r",
            }),
            sent());
  auto friday = [](int month, int day) {
    char text[64];
    std::snprintf(text, sizeof text, "1992-%02d-%02d (", month, day);
    return text + FRI + ") 07:00:00  0sec. Lights ";
  };
  const std::string single = "1992-08-28 (" + FRI + ") 12:00:00  0sec. 5 ";
  std::string want = HEADER + friday(7, 31) + "\n" +
                     last_sorted("1992-07-29 (" + WED + ") 12:00:00", 1) + friday(7, 31) +
                     " ...Done\a\n";
  const int fridays[][2] = {{7, 31}, {8, 7}, {8, 14}, {8, 21}, {8, 28}};
  for (int k = 0; k < 4; ++k) {
    const int m = fridays[k][0], d = fridays[k][1];
    const int nm = fridays[k + 1][0], nd = fridays[k + 1][1];
    want += HEADER + friday(nm, nd) + "\n" + last_sorted(friday(m, d).substr(0, 24), k + 2) +
            friday(nm, nd) + " ...Done\a\n";
  }
  // The pass of the week that holds the single date lists it.
  want += HEADER + single + "\n" + friday(9, 4) + "\n" +
          last_sorted(friday(8, 28).substr(0, 24), 6) + single + " ...Done\a\n" + friday(9, 4) +
          " ...Done\a\n" + HEADER + friday(9, 11) + "\n" +
          last_sorted(friday(9, 4).substr(0, 24), 7) + friday(9, 11) + " ";
  EXPECT_EQ(want, console.out);
  EXPECT_EQ("", console.err);
}

// Single dates only, one within the week and one three weeks ahead: a pass
// with nothing left in its week waits to its end (the listing's moment plus
// seven days, less a second) and the next lists from there; the program
// ends once the far date has fired.
TEST_F(timer_test, single_dates_beyond_the_week_are_taken_by_the_pass_of_their_week) {
  add(0x00, 0, jst(1992, 7, 30, 8, 0, 0), "1", "near");
  add(0x00, 2, jst(1992, 8, 19, 13, 0, 0), "2", "far");
  EXPECT_EQ(1, run());
  EXPECT_EQ(std::vector<std::string>({"1992-07-30 08:00:00|\r1\r\r", "1992-08-19 13:00:00|\r2\r",
                                      "1992-08-19 13:00:02|\r"}),
            sent());
  const std::string near = "1992-07-30 (" + THU + ") 08:00:00  0sec. 1 near";
  const std::string far = "1992-08-19 (" + WED + ") 13:00:00  2sec. 2 far";
  EXPECT_EQ(HEADER + near + "\n" + last_sorted("1992-07-29 (" + WED + ") 12:00:00", 1) + near +
                " ...Done\a\n" +
                // The first pass's week ends on 08-05 at 11:59:59.
                HEADER + last_sorted("1992-08-05 (" + WED + ") 11:59:59", 2) +  //
                HEADER + last_sorted("1992-08-12 (" + WED + ") 11:59:58", 3) +  //
                HEADER + far + "\n" + last_sorted("1992-08-19 (" + WED + ") 11:59:57", 4) + far +
                " ...Done\a\n",
            console.out);
}

// Seven weekly entries, every day at 06:30, for a week and a bit: the passes
// run on the fake clock in a fraction of a second.
TEST_F(timer_test, a_week_of_daily_entries) {
  for (int d = 0; d < 7; ++d) add(0xFF, 1, jst(1992, 7, 29 + d, 6, 30, 0), "12");
  EXPECT_EQ(-2, run(jst(1992, 8, 6, 0, 0, 0)));
  std::vector<std::string> expected;
  // 07-29 06:30 has passed: it comes a week later, after 07-30 to 08-04.
  for (int d = 30; d <= 35; ++d) {
    std::int64_t t = jst(1992, 7, d, 6, 30, 0);
    expected.push_back(stamp(t) + "|\r12\r");
    expected.push_back(stamp(t + 1) + "|\r");
  }
  expected.push_back("1992-08-05 06:30:00|\r12\r");
  expected.push_back("1992-08-05 06:30:01|\r");
  EXPECT_EQ(expected, sent());
}

// The day changes of a wait give the clock correction its turn; one during a
// pause is not counted.
TEST_F(timer_test, day_changes_seen_while_waiting_correct_the_clock) {
  settings_at_start_up().correct_sec = 3;
  clock.set(jst(1992, 7, 29, 23, 59, 58));
  add(0x00, 0, jst(1992, 7, 30, 0, 0, 5), "12");
  EXPECT_EQ(1, run());
  EXPECT_EQ(std::vector<std::string>{"time 00:00:00.00"}, clock.settings);
  EXPECT_EQ(std::vector<std::string>({"1992-07-30 00:00:05|\r12\r\r"}), sent());
  // 2 seconds to midnight, 3 held up, 5 more to the entry.
  EXPECT_EQ(10, clock.idles);

  settings_at_start_up().correct_sec = -2;
  clock.set(jst(1992, 7, 30, 23, 59, 57));
  clock.settings.clear();
  line.clear();
  real_prog_num = 0;
  add(0x00, 5, jst(1992, 7, 30, 23, 59, 59), "1");  // the pause crosses midnight
  add(0x00, 0, jst(1992, 7, 31, 0, 0, 9), "2");
  EXPECT_EQ(1, run());
  EXPECT_EQ(std::vector<std::string>{}, clock.settings);
}

TEST_F(timer_test, weekly_correction_on_the_seventh_and_fourteenth_day_change) {
  settings_at_start_up().correct_sec_week = 10;
  clock.set(jst(1992, 7, 29, 23, 59, 59));
  add(0x00, 0, jst(1992, 8, 13, 12, 0, 0), "12");  // 15 day changes away
  EXPECT_EQ(1, run());
  EXPECT_EQ(std::vector<std::string>({"time 00:00:00.00", "time 00:00:00.00"}), clock.settings);
  EXPECT_EQ(jst(1992, 8, 13, 12, 0, 0) - jst(1992, 7, 29, 23, 59, 59) + 20, clock.idles);
}

// The calendar clock's year fault: from December 31 to January 1 of the same
// year. The date goes to January 1 of the next year, and the entry due then
// fires on time.
TEST_F(timer_test, year_rollover_in_a_wait) {
  clock.set(jst(1992, 12, 31, 23, 59, 58));
  bool faulted = false;
  clock.on_idle = [&] {
    if (!faulted && clock.now() == jst(1993, 1, 1, 0, 0, 0)) {
      faulted = true;
      clock.set(jst(1992, 1, 1, 0, 0, 0));
    }
  };
  add(0x00, 0, jst(1993, 1, 1, 0, 0, 3), "12");
  EXPECT_EQ(1, run());
  EXPECT_EQ(std::vector<std::string>{"date 1993-01-01"}, clock.settings);
  EXPECT_EQ(std::vector<std::string>({"1993-01-01 00:00:03|\r12\r\r"}), sent());
  EXPECT_EQ(5, clock.idles);
}

// Backward readings that are not the year fault: the wait goes on from the
// new reading and no date is set.
TEST_F(timer_test, backward_readings_do_not_move_the_date_a_year_ahead) {
  // The host clock stepped back an hour: the entry fires an hour later.
  bool stepped = false;
  clock.on_idle = [&] {
    if (!stepped && clock.now() == jst(1992, 7, 29, 12, 0, 2)) {
      stepped = true;
      clock.set(jst(1992, 7, 29, 11, 0, 2));
    }
  };
  add(0x00, 0, jst(1992, 7, 29, 12, 0, 5), "12");
  EXPECT_EQ(1, run());
  EXPECT_EQ(std::vector<std::string>{}, clock.settings);
  EXPECT_EQ(std::vector<std::string>({"1992-07-29 12:00:05|\r12\r\r"}), sent());
  EXPECT_EQ(3600 + 5, clock.idles);

  // The day change seen late (the wait was held up until 00:00:05): the
  // positive correction sets 00:00:00 and the next reading is earlier than
  // the one before. That is the program's own setting, not the year fault.
  settings_at_start_up().correct_sec = 3;
  clock.set(jst(1992, 7, 29, 23, 59, 58));
  clock.idles = 0;
  line.clear();
  stepped = false;
  clock.on_idle = [&] {
    if (!stepped && clock.now() == jst(1992, 7, 30, 0, 0, 0)) {
      stepped = true;
      clock.set(jst(1992, 7, 30, 0, 0, 5));
    }
  };
  real_prog_num = 0;
  add(0x00, 0, jst(1992, 7, 30, 0, 0, 9), "12");
  EXPECT_EQ(1, run());
  EXPECT_EQ(std::vector<std::string>{"time 00:00:00.00"}, clock.settings);
  EXPECT_EQ(std::vector<std::string>({"1992-07-30 00:00:09|\r12\r\r"}), sent());
}

// After the correction sets the clock, the wait reads it again before it
// idles: an entry in the second the clock was set to fires in that second,
// and the status line shows each second the clock showed. The daily, weekly
// and monthly corrections, each on the day change it acts on.
TEST_F(timer_test, an_entry_in_the_corrected_second_fires_in_it) {
  struct {
    const char* what;
    std::int16_t daily, weekly, monthly;
    int day_changes;  // the one the correction acts on
  } cases[] = {
      {"daily -3", -3, 0, 0, 1},
      {"weekly -3", 0, -3, 0, 7},
      {"monthly -3", 0, 0, -3, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings_at_start_up().correct_sec = c.daily;
    settings_at_start_up().correct_sec_week = c.weekly;
    settings_at_start_up().correct_sec_month = c.monthly;
    const std::int64_t start = jst(1992, 7, 29, 23, 59, 58);
    const std::int64_t midnight = jst(1992, 7, 30 + c.day_changes - 1, 0, 0, 0);
    clock.set(start);
    clock.idles = 0;
    clock.settings.clear();
    line.clear();
    console.out.clear();
    real_prog_num = 0;
    add(0x00, 0, midnight + 3, "12");
    // A terminal from the day change before the one the correction acts on:
    // a wait without one sleeps from day change to day change, and the
    // status lines of a month would be millions.
    console.terminal = midnight - start <= 86400;
    clock.on_idle = [&] {
      if (clock.now() == midnight - 86400) console.terminal = true;
    };
    EXPECT_EQ(1, run());
    EXPECT_EQ(std::vector<std::string>{"time 00:00:03.00"}, clock.settings);
    EXPECT_EQ(std::vector<std::string>{stamp(midnight + 3) + "|\r12\r\r"}, sent());
    EXPECT_EQ(midnight - start, clock.idles);  // not one idle after the setting
    const std::string tail = status_line(shown_at(midnight - 1)) + status_line(shown_at(midnight)) +
                             status_line(shown_at(midnight + 3)) + "...Done\a\n";
    ASSERT_GE(console.out.size(), tail.size());
    EXPECT_EQ(tail, console.out.substr(console.out.size() - tail.size()));
  }
}

// Entries that fell due after the program started and before its first
// listing (while it connected to the unit) are listed and fired at once, in
// order, each with a line saying how late; one due before the start is not.
TEST_F(timer_test, entries_due_while_the_program_started_fire_at_once) {
  const std::int64_t now = clock.now();
  add(0x00, 0, now - 6, "9", "before the start");
  add(0x00, 0, now - 3, "1", "while connecting");
  add(0x00, 0, now - 1, "2", "just before the listing");
  add(0x00, 0, now + 2, "3", "on time");
  EXPECT_EQ(1, run_schedule(now - 5));
  EXPECT_EQ(std::vector<std::string>(
                {"1992-07-29 12:00:00|\r1\r\r\r2\r\r", "1992-07-29 12:00:02|\r3\r\r"}),
            sent());
  const std::string wed = "1992-07-29 (" + WED + ") ";
  EXPECT_EQ(HEADER + wed + "11:59:57  0sec. 1 while connecting\n" + wed +
                "11:59:59  0sec. 2 just before the listing\n" + wed +
                "12:00:02  0sec. 3 on time\n" + last_sorted(wed + "12:00:00", 1) + wed +
                "11:59:57  0sec. 1 while connecting ...Done\a\n" + wed +
                "11:59:59  0sec. 2 just before the listing ...Done\a\n" + wed +
                "12:00:02  0sec. 3 on time ...Done\a\n",
            console.out);
  EXPECT_EQ("run_schedule: " + wed +
                "11:59:57 1 1 fired 3 seconds late: it fell due while the program was starting\n"
                "run_schedule: " +
                wed +
                "11:59:59 2 2 fired 1 second late: it fell due while the program was starting\n",
            console.err);
}

// The line goes away under the timer. Pulled while it waits (a second
// before the entry): the entry that was next is named, nothing was sent,
// no entry line claims a firing. Cut after the first byte of the firing:
// the entry's line says the code did not reach the unit. Never "...Done";
// the timer ends either way.
TEST_F(timer_test, a_line_that_goes_away_says_whether_a_code_was_on_its_way) {
  const std::string wed = "1992-07-29 (" + WED + ") ";
  const std::string first = wed + "12:00:02  0sec. Lights first";
  struct {
    const char* name;
    bool while_waiting;
    std::string out_tail, err_tail;
    std::vector<std::string> sent;
  } cases[] = {
      {"pulled while waiting",
       true,
       first + " \n",
       "run_schedule: " + wed +
           "12:00:02 12 Lights was next: the line went away while the timer waited for it; "
           "nothing was sent\n",
       {}},
      {"cut at the first byte of the firing",
       false,
       first + " the code did not reach the unit: the line went away\n",
       "rs_receive: tty device fake went away (hang-up)\n",
       {"1992-07-29 12:00:02|\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    real_prog_num = 0;
    console.out.clear();
    console.err.clear();
    line.clear();
    clock.set(jst(1992, 7, 29, 12, 0, 0));
    wire.gone = false;
    add(0x00, 0, jst(1992, 7, 29, 12, 0, 2), "12", "first");
    add(0x00, 0, jst(1992, 7, 29, 12, 0, 3), "5", "second");
    testing::fake_line cut;  // a fresh line for each case
    cut.on_send = wire.on_send;
    if (c.while_waiting) {
      clock.on_idle = [&] {
        if (clock.now() == jst(1992, 7, 29, 12, 0, 1)) cut.gone = true;
      };
    } else {
      clock.on_idle = nullptr;
      cut.write_room = 1;
      cut.on_send = [&](std::uint8_t b) {
        wire.on_send(b);
        cut.gone = true;
      };
    }
    EXPECT_EQ(1, run());
    ASSERT_GE(console.out.size(), c.out_tail.size());
    EXPECT_EQ(c.out_tail, console.out.substr(console.out.size() - c.out_tail.size()));
    EXPECT_EQ(std::string::npos, console.out.find("...Done"));
    ASSERT_GE(console.err.size(), c.err_tail.size()) << console.err;
    EXPECT_EQ(c.err_tail, console.err.substr(console.err.size() - c.err_tail.size()));
    EXPECT_EQ(c.sent, sent());
  }
}

// The catch-up: a timer that starts 10 minutes after an entry fires it
// once, as caught up, unless the state file says it fired; the firing is
// kept, so a second restart fires nothing; a state file cut in half is set
// aside and not trusted; what lies beyond the span is not fired.
class catch_up_test : public timer_test {
 protected:
  ~catch_up_test() override {
    close_fired_state();
    std::remove(path.c_str());
    std::remove((path + ".bad").c_str());
  }
  // A restart at the clock's moment with a catch-up of 15 minutes.
  int restart() {
    console.out.clear();
    console.err.clear();
    line.clear();
    const std::int64_t now = clock.now();
    open_fired_state(path);
    const std::int64_t from = catch_up_from(now, 900);
    std::int16_t status = -1;
    int ended = exit_status_of([&] { status = run_schedule(now, from); });
    return ended != -1 ? ended : status;
  }
  // A state file of an earlier version: only the last firing's second.
  std::string state_of(std::int64_t t) const {
    return "keytimer fired\nlast " + std::to_string(t) + "\nend\n";
  }
  // A state file that names the entries of the last second ("fired T N
  // CODE"), and one being sent ("sending T N CODE").
  std::string state_of(std::int64_t t, const std::vector<std::string>& entries) const {
    std::string text = "keytimer fired\nlast " + std::to_string(t) + "\n";
    for (const std::string& e : entries) text += e + "\n";
    return text + "end\n";
  }
  void write_state(const std::string& text) const {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string read_state() const {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
      for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
      std::fclose(f);
    }
    return text;
  }
  const std::string path =
      ::testing::TempDir() + "keytimer-catch-up-" + std::to_string(::getpid()) + ".state";
};

TEST_F(catch_up_test, restarts_fire_what_fell_due_once) {
  const std::int64_t noon = jst(1992, 7, 29, 12, 0, 0);
  const std::string caught =
      "run_schedule: 1992-07-29 (" + WED +
      ") 12:00:00 12 Lights fired 600 seconds late: it fell due before the program started "
      "(caught up)\n";
  struct {
    const char* what;
    std::string state;  // "" for no file
    std::vector<std::string> sent, err;
    bool fifo = false;  // a FIFO in the file's place, which no one writes
  } cases[] = {
      {"no state: fired at once", "", {"1992-07-29 12:10:00|\r12\r\r"}, {caught}},
      {"the state says it fired", state_of(noon), {}, {""}},
      {"an older firing in the state",
       state_of(noon - 3600),
       {"1992-07-29 12:10:00|\r12\r\r"},
       {caught}},
      {"a state file cut in half",
       "keytimer fired\nlast 71251",
       {"1992-07-29 12:10:00|\r12\r\r"},
       {"run_schedule: the state file " + path +
        " cannot be used (it is not whole or not a state file of keytimer); it is set aside as " +
        path + ".bad\n" + caught}},
      {"a FIFO: refused at once",
       "",
       {"1992-07-29 12:10:00|\r12\r\r"},
       {"run_schedule: the state file " + path +
        " cannot be used (not a regular file but a FIFO); it is set aside as " + path + ".bad\n" +
        caught},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(path.c_str());
    std::remove((path + ".bad").c_str());
    if (c.fifo) {
      ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
    }
    if (!c.state.empty()) write_state(c.state);
    clock.set(noon + 600);
    real_prog_num = 0;
    add(0x00, 0, noon, "12");
    add(0x00, 0, noon - 1200, "5");  // beyond the 15 minutes
    EXPECT_EQ(1, restart());
    EXPECT_EQ(c.sent, sent());
    EXPECT_EQ(c.err[0], console.err);
    // The firing is kept; the same restart again fires nothing.
    EXPECT_EQ(c.sent.empty() ? state_of(noon)
                             : state_of(noon, {"fired " + std::to_string(noon) + " 0 12"}),
              read_state());
    close_fired_state();
    clock.set(noon + 630);
    EXPECT_EQ(1, restart());
    EXPECT_EQ(std::vector<std::string>{}, sent());
    EXPECT_EQ("", console.err);
    close_fired_state();
  }
}

// A weekly entry of last night, five minutes before a restart just after
// midnight: the reader put it six days ahead; it is caught up, and comes
// back at its time a week later.
TEST_F(catch_up_test, a_weekly_entry_of_yesterday_is_caught_up_across_midnight) {
  clock.set(jst(1992, 7, 29, 0, 5, 0));            // Wednesday
  add(0x04, 0, jst(1992, 8, 4, 23, 55, 0), "12");  // Tuesdays, as read on Wednesday
  const std::int64_t stop = jst(1992, 8, 5, 0, 0, 0);
  clock.on_idle = [&, stop] {
    if (clock.now() >= stop) throw testing::process_ended{-2};
  };
  EXPECT_EQ(-2, restart());
  EXPECT_EQ(
      std::vector<std::string>({"1992-07-29 00:05:00|\r12\r\r", "1992-08-04 23:55:00|\r12\r\r"}),
      sent());
  const std::int64_t tuesday = jst(1992, 8, 4, 23, 55, 0);
  EXPECT_EQ(state_of(tuesday, {"fired " + std::to_string(tuesday) + " 0 12"}), read_state());
}

// A kill at any moment around three firings (two in one second): at each
// byte that goes down the line, before and after it, the state file as it
// is then is what a restart 10 s later finds. Each entry then reaches the
// unit once over the two runs, or the restart says that it may have fired
// and does not send it again; a code cut short is never sent again without
// that word.
TEST_F(catch_up_test, a_kill_at_any_moment_fires_each_entry_once_or_says_it_may_have) {
  const std::int64_t due = jst(1992, 7, 29, 12, 0, 3);
  std::strcpy(dictionary[1].key_code, "5");
  std::strcpy(dictionary[1].key_name, "Fan");
  std::strcpy(dictionary[2].key_code, "7");
  std::strcpy(dictionary[2].key_name, "Radio");
  const std::vector<std::string> codes = {"12", "5", "7"};
  auto schedule = [&] {
    real_prog_num = 0;
    add(0x00, 0, due, "12");
    add(0x00, 0, due, "5");
    add(0x00, 1, due + 1, "7");
  };
  // The moments: what the unit had, and the state file then.
  struct moment {
    std::string received;
    std::string state;
  };
  std::vector<moment> moments;
  std::string received;
  auto take = [&] {
    moment m{received, read_state()};
    if (moments.empty() || moments.back().received != m.received || moments.back().state != m.state)
      moments.push_back(m);
  };
  std::remove(path.c_str());
  clock.set(due - 3);
  schedule();
  take();
  wire.on_send = [&](std::uint8_t b) {
    take();
    received.push_back(static_cast<char>(b));
    take();
  };
  ASSERT_EQ(1, restart());
  take();
  close_fired_state();
  ASSERT_EQ("\r12\r\r\r5\r\r\r7\r\r", received);
  // Before and after each of the 13 bytes, and the state's 6 writes between them.
  EXPECT_EQ(20u, moments.size());

  bool saw_maybe = false, saw_partial = false, saw_between = false;
  for (const moment& m : moments) {
    SCOPED_TRACE("killed after \"" + m.received + "\" with the state\n" + m.state);
    std::remove(path.c_str());
    if (!m.state.empty()) write_state(m.state);
    std::string again;
    wire.on_send = [&](std::uint8_t b) { again.push_back(static_cast<char>(b)); };
    clock.set(due + 10);
    schedule();
    EXPECT_EQ(1, restart());
    close_fired_state();
    if (m.received == "\r12\r\r") saw_between = true;
    for (const std::string& c : codes) {
      SCOPED_TRACE(c);
      const std::string whole = "\r" + c + "\r";
      const bool before = m.received.find(whole) != std::string::npos;
      const bool after = again.find(whole) != std::string::npos;
      // A code cut short: the last bytes the unit had are its beginning.
      const std::size_t cr = m.received.rfind('\r', m.received.size() - 1);
      const bool partial =
          !before && !m.received.empty() && m.received.back() != '\r' &&
          m.received.compare(cr, std::string::npos, whole, 0, m.received.size() - cr) == 0;
      const bool maybe = console.err.find(" " + c + " " + key_name_of(c.c_str(), code) +
                                          " may have fired: the timer stopped while it sent "
                                          "the code; it is not sent again\n") != std::string::npos;
      saw_maybe = saw_maybe || maybe;
      saw_partial = saw_partial || partial;
      if (maybe) {
        EXPECT_FALSE(after);
      } else {
        EXPECT_FALSE(partial);
        EXPECT_NE(before, after);
      }
    }
  }
  EXPECT_TRUE(saw_maybe);
  EXPECT_TRUE(saw_partial);
  EXPECT_TRUE(saw_between);
}

// What a restart finds in the state, and what it fires: the second entry
// of a second after the first fired (not lost), a state of an earlier
// version (the whole second fired), and a clock set back after a catch-up
// (what was caught up does not fire again, before the start nor after it).
TEST_F(catch_up_test, the_state_names_what_fired_in_its_last_second) {
  const std::int64_t noon = jst(1992, 7, 29, 12, 0, 0);
  const std::string t = std::to_string(noon);
  std::strcpy(dictionary[1].key_code, "5");
  std::strcpy(dictionary[1].key_name, "Fan");
  const std::string fan_caught = "run_schedule: 1992-07-29 (" + WED +
                                 ") 12:00:00 5 Fan fired 600 seconds late: it fell due before "
                                 "the program started (caught up)\n";
  struct {
    const char* what;
    std::string state;
    std::int64_t restart_at;
    std::vector<std::string> sent;
    std::string err;
    std::string state_after;
  } cases[] = {
      {"the first of the second fired",
       state_of(noon, {"fired " + t + " 0 12"}),
       noon + 600,
       {"1992-07-29 12:10:00|\r5\r\r"},
       fan_caught,
       state_of(noon, {"fired " + t + " 0 12", "fired " + t + " 1 5"})},
      {"an earlier version's state", state_of(noon), noon + 600, {}, "", state_of(noon)},
      {"the second was being sent",
       state_of(noon, {"fired " + t + " 0 12", "sending " + t + " 1 5"}),
       noon + 600,
       {},
       "run_schedule: 1992-07-29 (" + WED +
           ") 12:00:00 5 Fan may have fired: the timer stopped while it sent the code; it is "
           "not sent again\n",
       state_of(noon, {"fired " + t + " 0 12", "sending " + t + " 1 5"})},
      {"the clock set back 5 minutes after both were caught up",
       state_of(noon + 300, {"fired " + std::to_string(noon + 300) + " 0 12"}),
       noon + 120,
       {},
       "",
       state_of(noon + 300, {"fired " + std::to_string(noon + 300) + " 0 12"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_state(c.state);
    clock.set(c.restart_at);
    real_prog_num = 0;
    const std::int64_t at = c.restart_at < noon ? noon + 300 : noon;
    add(0x00, 0, at, "12");
    add(0x00, 0, at, "5");
    if (c.restart_at < noon) add(0x00, 0, noon + 60, "5");  // caught up before the clock moved
    EXPECT_EQ(1, restart());
    EXPECT_EQ(c.sent, sent());
    EXPECT_EQ(c.err, console.err);
    EXPECT_EQ(c.state_after, read_state());
    close_fired_state();
  }
}

// With -test the corrections act on the program clock: a run from a given
// moment with -correct_sec 5 (and -3) fires, lists and sets the clock as the
// same run would at that moment without -test, whatever the offset's time
// of day (here none, 7 h 40 min, and 23 h back).
TEST_F(timer_test, corrections_with_test_act_on_the_program_clock) {
  const std::int64_t moment = jst(1992, 7, 29, 23, 59, 58);
  for (std::int16_t correction : {5, -3}) {
    std::string reference_out;
    std::vector<std::string> reference_sent;
    for (std::int64_t offset : {0, 27600, -82800}) {
      SCOPED_TRACE(std::to_string(correction) + " with an offset of " + std::to_string(offset));
      settings_at_start_up().correct_sec = correction;
      settings_at_start_up().clock_offset = offset;
      clock.set(moment - offset);
      console.out.clear();
      real_prog_num = 0;
      add(0x00, 0, jst(1992, 7, 30, 0, 0, 10), "12");
      add(0x00, 0, jst(1992, 7, 31, 0, 0, 10), "12");
      std::vector<std::string> at;  // each byte sent, on the program clock
      wire.on_send = [&](std::uint8_t b) {
        at.push_back(stamp(program_clock()) + "|" + std::string(1, static_cast<char>(b)));
      };
      // A clock that a correction set back a day would stall the run: end
      // it after a few days of idling instead.
      clock.idles = 0;
      clock.on_idle = [&] {
        if (clock.idles > 5 * 86400) throw testing::process_ended{-3};
      };
      EXPECT_EQ(1, run());
      if (offset == 0) {
        reference_out = console.out;
        reference_sent = at;
        EXPECT_EQ(std::vector<std::string>({"1992-07-30 00:00:10|\r", "1992-07-30 00:00:10|1",
                                            "1992-07-30 00:00:10|2", "1992-07-30 00:00:10|\r",
                                            "1992-07-30 00:00:10|\r", "1992-07-31 00:00:10|\r",
                                            "1992-07-31 00:00:10|1", "1992-07-31 00:00:10|2",
                                            "1992-07-31 00:00:10|\r", "1992-07-31 00:00:10|\r"}),
                  at);
      } else {
        EXPECT_EQ(reference_out, console.out);
        EXPECT_EQ(reference_sent, at);
      }
    }
  }
}

// A forward step of the host clock while the timer runs. Entries: 1 at
// 12:00:02, 5 at 13:00:00, a weekly 12 (Wednesdays) at 14:00:00 and 20 at
// 18:00:10, on Wednesday 1992-07-29. More than 3 hours makes what the step
// passed over missed; up to 3 hours, or time that really passed (a stopped
// process, a suspended machine: the boot clock went on too), fires it at
// once, in order.
TEST_F(timer_test, a_forward_step_of_more_than_three_hours_misses_what_it_passed_over) {
  // The first entry's line and "...Done"; its wait is the case's.
  auto e1_done = [&](int wait) {
    return "1992-07-29 (" + WED + ") 12:00:02  " + std::to_string(wait) + "sec. 1  ...Done\a\n";
  };
  const std::string e5 = "1992-07-29 (" + WED + ") 13:00:00  0sec. 5 ";
  const std::string e12 = "1992-07-29 (" + WED + ") 14:00:00  0sec. Lights ";
  const std::string e20 = "1992-07-29 (" + WED + ") 18:00:10  0sec. 20 ";
  const std::string done = " ...Done\a\n";
  auto missed = [](const std::string& what, const std::string& from, const std::string& to) {
    return "run_schedule: " + what + " missed: the clock stepped from " + from + " to " + to +
           "\a\n";
  };
  const std::string m5 = "1992-07-29 (" + WED + ") 13:00:00 5 5";
  const std::string m12 = "1992-07-29 (" + WED + ") 14:00:00 12 Lights";
  const std::string m20 = "1992-07-29 (" + WED + ") 18:00:10 20 20";
  const std::string at_12_05 = "1992-07-29 (" + WED + ") 12:00:05";
  const std::string at_12_04 = "1992-07-29 (" + WED + ") 12:00:04";
  const std::string week2 = "1992-08-05 14:00:00|\r12\r\r";
  const std::string week3 = "1992-08-12 14:00:00|\r12\r\r";
  struct {
    const char* what;
    std::uint8_t first_wait;
    std::int64_t at;       // when the clock moves
    std::int64_t to;       // where it goes
    bool time_passed;      // the boot clock goes on by as much
    std::string pass_one;  // pass 1's standard output after its listing and the first entry
    std::vector<std::string> sent;
    std::string err;
  } cases[] = {
      {"6 hours while waiting for 5",
       0,
       jst(1992, 7, 29, 12, 0, 5),
       jst(1992, 7, 29, 18, 0, 5),
       false,
       e5 + " \n" + e20 + done,
       {"1992-07-29 12:00:02|\r1\r\r", "1992-07-29 18:00:10|\r20\r\r", week2, week3},
       missed(m5, at_12_05, "1992-07-29 (" + WED + ") 18:00:05") +
           missed(m12, at_12_05, "1992-07-29 (" + WED + ") 18:00:05")},
      {"6 hours in the pause after 1",
       5,
       jst(1992, 7, 29, 12, 0, 4),
       jst(1992, 7, 29, 18, 0, 4),
       false,
       e20 + done,
       {"1992-07-29 12:00:02|\r1\r", "1992-07-29 18:00:04|\r", "1992-07-29 18:00:10|\r20\r\r",
        week2, week3},
       missed(m5, at_12_04, "1992-07-29 (" + WED + ") 18:00:04") +
           missed(m12, at_12_04, "1992-07-29 (" + WED + ") 18:00:04")},
      {"3 hours and a second",
       0,
       jst(1992, 7, 29, 12, 0, 5),
       jst(1992, 7, 29, 15, 0, 6),
       false,
       e5 + " \n" + e20 + done,
       {"1992-07-29 12:00:02|\r1\r\r", "1992-07-29 18:00:10|\r20\r\r", week2, week3},
       missed(m5, at_12_05, "1992-07-29 (" + WED + ") 15:00:06") +
           missed(m12, at_12_05, "1992-07-29 (" + WED + ") 15:00:06")},
      {"exactly 3 hours fires what it passed over",
       0,
       jst(1992, 7, 29, 12, 0, 5),
       jst(1992, 7, 29, 15, 0, 5),
       false,
       e5 + done + e12 + done + e20 + done,
       {"1992-07-29 12:00:02|\r1\r\r", "1992-07-29 15:00:05|\r5\r\r\r12\r\r",
        "1992-07-29 18:00:10|\r20\r\r", week2, week3},
       ""},
      {"6 hours stopped is no step",
       0,
       jst(1992, 7, 29, 12, 0, 5),
       jst(1992, 7, 29, 18, 0, 5),
       true,
       e5 + done + e12 + done + e20 + done,
       {"1992-07-29 12:00:02|\r1\r\r", "1992-07-29 18:00:05|\r5\r\r\r12\r\r",
        "1992-07-29 18:00:10|\r20\r\r", week2, week3},
       ""},
      // Past the next week: the weekly entry's second week lies behind the
      // new time too and is reported when the next pass skips it.
      {"10 days",
       0,
       jst(1992, 7, 29, 12, 0, 5),
       jst(1992, 8, 8, 12, 0, 5),
       false,
       e5 + " \n",
       {"1992-07-29 12:00:02|\r1\r\r", week3},
       missed(m5, at_12_05, "1992-08-08 (" + SAT + ") 12:00:05") +
           missed(m12, at_12_05, "1992-08-08 (" + SAT + ") 12:00:05") +
           missed(m20, at_12_05, "1992-08-08 (" + SAT + ") 12:00:05") +
           missed("1992-08-05 (" + WED + ") 14:00:00 12 Lights", at_12_05,
                  "1992-08-08 (" + SAT + ") 12:00:05")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clock.set(jst(1992, 7, 29, 12, 0, 0));
    line.clear();
    console.out.clear();
    console.err.clear();
    real_prog_num = 0;
    add(0x00, c.first_wait, jst(1992, 7, 29, 12, 0, 2), "1");
    add(0x00, 0, jst(1992, 7, 29, 13, 0, 0), "5");
    add(0x08, 0, jst(1992, 7, 29, 14, 0, 0), "12");
    add(0x00, 0, jst(1992, 7, 29, 18, 0, 10), "20");
    bool moved = false;
    clock.on_idle = [&] {
      if (moved || clock.now() != c.at) return;
      moved = true;
      if (c.time_passed)
        clock.advance(c.to - c.at);
      else
        clock.set(c.to);
    };
    EXPECT_EQ(-2, run(jst(1992, 8, 12, 15, 0, 0)));
    EXPECT_EQ(c.sent, sent());
    EXPECT_EQ(c.err, console.err);
    const std::string pass_one = e1_done(c.first_wait) + c.pass_one;
    const std::string listed = last_sorted("1992-07-29 (" + WED + ") 12:00:00", 1);
    std::size_t from = console.out.find(listed);
    ASSERT_NE(std::string::npos, from);
    from += listed.size();
    EXPECT_EQ(pass_one, console.out.substr(from, console.out.find(HEADER, from) - from));
  }
}

// In the journal each line is an entry: an entry's line is written whole
// once it fired, and a missed one leaves no line open for the next message
// to join (its own line on the error stream names it). The same step as
// above, 6 hours while waiting for 5.
TEST_F(timer_test, in_the_journal_an_entry_line_is_written_whole) {
  console.journal = true;
  add(0x00, 0, jst(1992, 7, 29, 12, 0, 2), "1");
  add(0x00, 0, jst(1992, 7, 29, 13, 0, 0), "5");
  add(0x00, 0, jst(1992, 7, 29, 18, 0, 10), "20");
  bool moved = false;
  clock.on_idle = [&] {
    if (moved || clock.now() != jst(1992, 7, 29, 12, 0, 5)) return;
    moved = true;
    clock.set(jst(1992, 7, 29, 18, 0, 5));
  };
  EXPECT_EQ(1, run());
  const std::string listed = last_sorted("1992-07-29 (" + WED + ") 12:00:00", 1);
  std::size_t from = console.both.find(listed);
  ASSERT_NE(std::string::npos, from);
  EXPECT_EQ("1992-07-29 (" + WED + ") 12:00:02  0sec. 1  ...Done\a\n" +
                "run_schedule: 1992-07-29 (" + WED +
                ") 13:00:00 5 5 missed: the clock stepped from 1992-07-29 (" + WED +
                ") 12:00:05 to 1992-07-29 (" + WED + ") 18:00:05\a\n" + "1992-07-29 (" + WED +
                ") 18:00:10  0sec. 20  ...Done\a\n",
            console.both.substr(from + listed.size()));
}

// The edges of what a large step passed over: an entry due in the second
// the clock left is due (it fires late, at once), one due in the second the
// clock went to fires on it, the ones between are missed.
TEST_F(timer_test, a_large_step_misses_only_what_lies_between_its_ends) {
  add(0x00, 0, jst(1992, 7, 29, 12, 0, 5), "1");
  add(0x00, 0, jst(1992, 7, 29, 12, 0, 6), "2");
  add(0x00, 0, jst(1992, 7, 29, 18, 0, 4), "3");
  add(0x00, 0, jst(1992, 7, 29, 18, 0, 5), "4");
  clock.on_idle = [&] {
    if (clock.now() == jst(1992, 7, 29, 12, 0, 5)) clock.set(jst(1992, 7, 29, 18, 0, 5));
  };
  EXPECT_EQ(1, run());
  EXPECT_EQ(std::vector<std::string>({"1992-07-29 18:00:05|\r1\r\r\r4\r\r"}), sent());
  const std::string step = " missed: the clock stepped from 1992-07-29 (" + WED +
                           ") 12:00:05 to 1992-07-29 (" + WED + ") 18:00:05\a\n";
  EXPECT_EQ("run_schedule: 1992-07-29 (" + WED + ") 12:00:06 2 2" + step +
                "run_schedule: 1992-07-29 (" + WED + ") 18:00:04 3 3" + step,
            console.err);
}

// With -test the entries come due by the program clock, the system clock
// plus the offset.
// A single date left for a later pass that a large step passes over while
// an earlier pass waits out its week is reported once, by the pass that
// finds it behind its start; what lies after the step fires.
TEST_F(timer_test, a_large_step_over_a_date_left_for_a_later_pass_reports_it) {
  add(0x00, 0, jst(1992, 8, 19, 13, 0, 0), "2");
  add(0x00, 0, jst(1992, 8, 25, 10, 0, 0), "3");
  clock.on_idle = [&] {
    if (clock.now() == jst(1992, 8, 10, 12, 0, 0)) clock.set(jst(1992, 8, 20, 12, 0, 0));
  };
  EXPECT_EQ(1, run());
  EXPECT_EQ(std::vector<std::string>({"1992-08-25 10:00:00|\r3\r\r"}), sent());
  EXPECT_EQ("run_schedule: 1992-08-19 (" + WED +
                ") 13:00:00 2 2 missed: the clock stepped from 1992-08-10 (" + MON +
                ") 12:00:00 to 1992-08-20 (" + THU + ") 12:00:00\a\n",
            console.err);
}

// A Ctrl-C left unanswered holds no firing: the entries fire on their
// seconds while "Abort (Y/N)?" waits, and the answer, when it comes, is
// taken as ever: "y" ends the timer with the abort status.
TEST_F(timer_test, an_unanswered_prompt_holds_no_firing) {
  struct {
    const char* name;
    std::int64_t answer_at;  // the answer "y" comes then; 0: none
    int status;
    std::vector<std::string> sent;
  } cases[] = {
      {"no answer: the run goes to its end",
       0,
       1,
       {"1992-07-29 12:00:05|\r12\r\r", "1992-07-29 12:00:10|\r5\r\r"}},
      {"y between the two entries",
       jst(1992, 7, 29, 12, 0, 7),
       0,
       {"1992-07-29 12:00:05|\r12\r\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.set(jst(1992, 7, 29, 12, 0, 0));
    real_prog_num = 0;
    line.clear();
    console.out.clear();
    console.input.clear();
    console.input_pos = 0;
    add(0x00, 0, jst(1992, 7, 29, 12, 0, 5), "12");
    add(0x00, 0, jst(1992, 7, 29, 12, 0, 10), "5");
    console.input_open = true;  // a terminal: the answer is still to come
    bool asked = false;
    clock.on_idle = [&] {
      if (!asked) clock.signals = {SIGINT};  // Ctrl-C at the first idle
      asked = true;
      if (c.answer_at && clock.now() == c.answer_at) console.input += "y\n";
    };
    EXPECT_EQ(c.status, run());
    EXPECT_EQ(c.sent, sent());
    EXPECT_NE(std::string::npos, console.out.find("\nAbort (Y/N)? ")) << console.out;
    EXPECT_EQ("", console.err);
    platform::close_prompt();
    clock.on_idle = nullptr;
  }
}

// A reload that takes a while: the new week runs from the moment it began,
// so what fell due while the files were read fires once they are in, late
// and said so; what lies behind the reload's start does not fire again.
TEST_F(timer_test, what_falls_due_while_a_reload_reads_fires_then_with_a_line) {
  add(0x00, 0, jst(1992, 7, 29, 12, 0, 1), "7", "before");
  add(0x00, 0, jst(1992, 7, 29, 12, 0, 30), "12", "old");
  bool asked = false;
  clock.on_idle = [&] {
    if (!asked && clock.now() == jst(1992, 7, 29, 12, 0, 1)) clock.signals = {SIGUSR1};
    asked = asked || clock.now() == jst(1992, 7, 29, 12, 0, 1);
  };
  set_reload_handler([this] {
    const std::int64_t began = program_clock();
    // The new schedule, read in four seconds: from 12:00:01 to 12:00:05.
    real_prog_num = 0;
    add(0x00, 0, jst(1992, 7, 29, 12, 0, 1), "7", "before");
    add(0x00, 0, jst(1992, 7, 29, 12, 0, 3), "5", "during");
    add(0x00, 0, jst(1992, 7, 29, 12, 0, 4), "5", "during too");
    add(0x00, 0, jst(1992, 7, 29, 12, 0, 20), "12", "after");
    clock.set(clock.now() + 4);
    note_schedule_replaced(began);
    return 0;
  });
  EXPECT_EQ(1, run());
  set_reload_handler(nullptr);
  clock.on_idle = nullptr;
  EXPECT_EQ(
      std::vector<std::string>({"1992-07-29 12:00:01|\r7\r\r", "1992-07-29 12:00:05|\r5\r\r\r5\r\r",
                                "1992-07-29 12:00:20|\r12\r\r"}),
      sent());
  EXPECT_EQ("run_schedule: 1992-07-29 (" + WED +
                ") 12:00:03 5 5 fired 2 seconds late: it fell due while the schedule was read "
                "again\n"
                "run_schedule: 1992-07-29 (" +
                WED +
                ") 12:00:04 5 5 fired 1 second late: it fell due while the schedule was read "
                "again\n",
            console.err);
}

// A reload puts a week of its own in place: the timer walks the week it
// had until its wait ends, takes the new one for its next pass, and the old
// one, which nothing holds any more, is freed then.
TEST_F(timer_test, a_reload_hands_the_timer_a_new_week_and_the_old_one_goes) {
  add(0x00, 0, jst(1992, 7, 29, 12, 0, 30), "12", "old");
  prog_entry fresh[1] = {prog_entry{0x00, 0, jst(1992, 7, 29, 12, 0, 10), "5", "new"}};
  std::int16_t fresh_order[1];
  clock.steps_told = false;  // the wait looks every second, and takes the reload then
  std::weak_ptr<week> old;
  bool old_walked_after_the_reload = false, old_gone_before_the_firing = false;
  bool asked = false;
  clock.on_idle = [&] {
    if (!asked && clock.now() == jst(1992, 7, 29, 12, 0, 2)) clock.signals = {SIGUSR1};
    asked = asked || clock.now() == jst(1992, 7, 29, 12, 0, 2);
    if (clock.now() == jst(1992, 7, 29, 12, 0, 9)) old_gone_before_the_firing = old.expired();
  };
  set_reload_handler([&] {
    const std::int64_t began = program_clock();
    old = current_week();
    put_week(week::over(fresh, 1, fresh_order, dictionary));
    old_walked_after_the_reload = !old.expired();
    note_schedule_replaced(began);
    return 0;
  });
  EXPECT_EQ(1, run());
  set_reload_handler(nullptr);
  clock.on_idle = nullptr;
  EXPECT_TRUE(old_walked_after_the_reload);
  EXPECT_TRUE(old_gone_before_the_firing);
  EXPECT_EQ(std::vector<std::string>({"1992-07-29 12:00:10|\r5\r\r"}), sent());
  EXPECT_EQ(fresh, prog);  // the views show the new week
  EXPECT_EQ("", console.err);
}

TEST_F(timer_test, entries_come_due_by_the_program_clock) {
  settings_at_start_up().clock_offset = 3600;
  add(0x80, 1, jst(1992, 7, 29, 13, 0, 2), "12");
  EXPECT_EQ(1, run());
  EXPECT_EQ(2 + 1, clock.idles);
  EXPECT_EQ(std::vector<std::string>({"1992-07-29 12:00:02|\r12\r", "1992-07-29 12:00:03|\r"}),
            sent());
  EXPECT_NE(std::string::npos,
            console.out.find(last_sorted("1992-07-29 (" + WED + ") 13:00:00", 1)));
}

// The wait for a synchronised host clock, on the fake clock with a probe:
// synchronised at once (no wait, no line), after 2 s (the line once), never
// within the bound (the line, then the one that says it goes on); while it
// waits --status hears how long it waits at most still.
int sync_after = 0;  // the probe's answer turns true on this many calls
int sync_calls = 0;
bool sync_probe() {
  return sync_after >= 0 && ++sync_calls > sync_after;
}

TEST_F(timer_test, the_wait_for_a_synchronised_clock_ends_with_it_or_at_its_bound) {
  struct {
    const char* what;
    int after;  // -1: never
    int bound;
    bool waited;
    std::int64_t seconds;
    std::vector<std::int64_t> left;  // clock_wait_left at each second of the wait
    std::string out, err;
  } cases[] = {
      {"no wait asked", -1, 0, false, 0, {}, "", ""},
      {"synchronised at once", 0, 300, false, 0, {}, "", ""},
      {"synchronised after 2 s",
       2,
       300,
       true,
       2,
       {299, 298},
       "main: waiting for the clock to be synchronised (at most 300 seconds)\n",
       ""},
      {"never within the bound",
       -1,
       5,
       true,
       5,
       {4, 3, 2, 1, 0},
       "main: waiting for the clock to be synchronised (at most 5 seconds)\n",
       "main: the clock is not synchronised after 5 seconds; going on with it as it is\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    console.out.clear();
    console.err.clear();
    const std::int64_t idles = clock.idles;
    const std::int64_t began = clock.now();
    std::vector<std::int64_t> left;
    clock.on_idle = [&] { left.push_back(clock_wait_left()); };
    sync_after = c.after;
    sync_calls = 0;
    platform::set_clock_sync_probe(sync_probe);
    const clock_wait w = wait_for_clock_sync(c.bound);
    platform::set_clock_sync_probe(nullptr);
    clock.on_idle = nullptr;
    EXPECT_EQ(c.waited, w.waited);
    EXPECT_EQ(c.waited ? began : RUN_NOW, w.began);
    EXPECT_FALSE(w.stepped);
    EXPECT_EQ(-1, clock_wait_left());
    EXPECT_EQ(c.seconds, clock.idles - idles);
    EXPECT_EQ(c.left, left);
    EXPECT_EQ(c.out, console.out);
    EXPECT_EQ(c.err, console.err);
  }
}

// What falls due while the timer waits for the clock fires once when the
// wait ends, in order, each with a line that says so; what fell due while
// the program started, and what was caught up, keep their own lines; what
// comes after the wait fires on its second.
TEST_F(timer_test, entries_due_while_the_clock_was_not_synchronised_fire_when_the_wait_ends) {
  const std::int64_t started = clock.now();  // 12:00:00
  add(0x00, 0, started - 60, "9", "caught up");
  add(0x00, 0, started + 1, "1", "while starting");
  add(0x00, 0, started + 4, "2", "while waiting");
  add(0x00, 0, started + 9, "12", "at the wait's end");
  add(0x00, 0, started + 20, "3", "after the wait");
  clock.advance(2);  // the connection and the files
  sync_after = 8;    // synchronised at 12:00:10
  sync_calls = 0;
  platform::set_clock_sync_probe(sync_probe);
  const clock_wait w = wait_for_clock_sync(300);
  platform::set_clock_sync_probe(nullptr);
  EXPECT_TRUE(w.waited);
  EXPECT_EQ(started + 2, w.began);
  EXPECT_EQ(started + 10, clock.now());
  EXPECT_TRUE(sent().empty());  // nothing fired meanwhile
  console.err.clear();
  std::int16_t status = -1;
  EXPECT_EQ(-1, exit_status_of([&] { status = run_schedule(started, started - 120, w.began); }));
  EXPECT_EQ(1, status);
  EXPECT_EQ(std::vector<std::string>({"1992-07-29 12:00:10|\r9\r\r\r1\r\r\r2\r\r\r12\r\r",
                                      "1992-07-29 12:00:20|\r3\r\r"}),
            sent());
  const std::string wed = "run_schedule: 1992-07-29 (" + WED + ") ";
  EXPECT_EQ(wed +
                "11:59:00 9 9 fired 70 seconds late: it fell due before the program started "
                "(caught up)\n" +
                wed +
                "12:00:01 1 1 fired 9 seconds late: it fell due while the program was starting\n" +
                wed +
                "12:00:04 2 2 fired 6 seconds late: it fell due while the clock was not yet "
                "synchronised\n" +
                wed +
                "12:00:09 12 Lights fired 1 second late: it fell due while the clock was not yet "
                "synchronised\n",
            console.err);
  // The timer runs since the wait began.
  EXPECT_EQ(started + 2, timer_state().started);
}

// A step of the clock by more than 3 hours while it waits (a board that
// booted with an old time): what lay before it is no time the timer waited.
// The weekly entries move on to the week of the clock as set, as if the
// schedule had been read then; single dates stay; a small step is time the
// timer waited.
TEST_F(timer_test, a_large_step_while_waiting_for_the_clock_moves_the_week_on) {
  const std::int64_t now = clock.now();  // Wednesday 1992-07-29 12:00:00
  for (bool large : {true, false}) {
    SCOPED_TRACE(large ? "a step of 20 days" : "a step of 2 hours");
    real_prog_num = 0;
    clock.set(now);
    add(0x08, 0, jst(1992, 7, 29, 7, 0, 0), "12", "Wednesday 07:00");  // today, already past
    add(0x10, 0, jst(1992, 7, 30, 7, 0, 0), "1", "Thursday 07:00");
    add(0x04, 0, jst(1992, 8, 4, 7, 0, 0), "2", "Tuesday 07:00");
    add(0x00, 0, jst(1992, 8, 1, 7, 0, 0), "3", "a single date");
    const std::int64_t to = large ? now + 20 * 86400 : now + 2 * 3600;  // Tuesday 18 August
    clock.on_idle = [&] {
      if (clock.now() < to) clock.set(to);
    };
    sync_after = 1;
    sync_calls = 0;
    platform::set_clock_sync_probe(sync_probe);
    const clock_wait w = wait_for_clock_sync(300);
    platform::set_clock_sync_probe(nullptr);
    clock.on_idle = nullptr;
    EXPECT_TRUE(w.waited);
    EXPECT_EQ(large, w.stepped);
    std::vector<std::string> times;
    for (std::int16_t i = 0; i < real_prog_num; ++i) times.push_back(stamp(table[i].time_value));
    if (large)
      EXPECT_EQ(std::vector<std::string>({"1992-08-19 07:00:00", "1992-08-20 07:00:00",
                                          "1992-08-18 07:00:00", "1992-08-01 07:00:00"}),
                times);
    else
      EXPECT_EQ(std::vector<std::string>({"1992-07-29 07:00:00", "1992-07-30 07:00:00",
                                          "1992-08-04 07:00:00", "1992-08-01 07:00:00"}),
                times);
  }
}

}  // namespace
}  // namespace keytimer
