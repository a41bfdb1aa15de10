// The timer under steps of the host clock, run by the built program against
// the simulated unit, with the program's realtime clock moved by libfaketime
// (FAKETIME_TIMESTAMP_FILE, read again at each reading) and its monotonic
// and boot clocks left alone. The unit is not faked: its log has real times.
//
// Entries: a first one 2 s ahead, one that the step passes over, and one a
// few seconds after where the step lands. The step is made once the first
// entry's "...Done" has been printed, while the timer waits for the second.
#include <glob.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

const std::string BIN = KEYTIMER_BIN;
const char* WEEKDAYS[] = {"\x93\xfa", "\x8c\x8e", "\x89\xce", "\x90\x85",
                          "\x96\xd8", "\x8b\xe0", "\x93\x79"};

// The multi-threaded libfaketime of the Debian package faketime, or "".
std::string libfaketime() {
  glob_t g;
  std::string found;
  if (glob("/usr/lib/*/faketime/libfaketimeMT.so.1", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
    found = g.gl_pathv[0];
  globfree(&g);
  return found;
}

// "1992-07-29 (水) 07:05:09" of a time value, JST.
std::string shown_at(time_t t) {
  return e2e::shown_jst(t, WEEKDAYS);
}

// The time value of a shown_at text, or -1.
time_t parse_shown(const std::string& text) {
  std::tm x{};
  char weekday[8];
  if (std::sscanf(text.c_str(), "%d-%d-%d (%7[^)]) %d:%d:%d", &x.tm_year, &x.tm_mon, &x.tm_mday,
                  weekday, &x.tm_hour, &x.tm_min, &x.tm_sec) != 7)
    return -1;
  x.tm_year -= 1900;
  x.tm_mon -= 1;
  return timegm(&x) - 9 * 3600;
}

// The entry's line as the program writes it with a dictionary that names no key.
std::string entry_line(time_t t, const std::string& code) {
  return shown_at(t) + "  0sec. " + code + "  ";
}

// One clock fault: the step, the entries, what must hold after.
struct clock_fault {
  const char* what;
  long step;                      // seconds the realtime clock moves
  long passed_over;               // the second entry, seconds from the start (0: none)
  long after;                     // the last entry, seconds from the start
  bool missed;                    // the second entry is reported, not sent
  std::vector<std::string> keys;  // what the unit gets, in order
};

const clock_fault CLOCK_FAULTS[] = {
    {"forward6h_missed", 6 * 3600, 1800, 6 * 3600 + 4, true, {"key 12", "key 20"}},
    {"forward1h_fired_at_once", 3600, 1800, 3600 + 4, false, {"key 12", "key 5", "key 20"}},
    {"back2s_nothing_twice", -2, 0, 3, false, {"key 12", "key 20"}},
};

class ClockFaultE2E : public ::testing::TestWithParam<clock_fault> {};

// The run with the host clock moved (scripts/test with TEST_CLOCK) leaves
// this test out: it moves the timer's clock with libfaketime itself, and a
// process has one faked clock; the moved run's FAKETIME, inherited, would
// win over the test's timestamp file.
TEST_P(ClockFaultE2E, StepOfTheHostClockWhileTheTimerWaits) {
  const clock_fault& c = GetParam();
  const std::string lib = libfaketime();
  if (lib.empty())
    GTEST_SKIP() << "libfaketime is not installed (Debian package faketime): "
                    "the clock steps cannot be made";
  e2e::unit_sim unit(std::vector<std::string>{});
  e2e::temp_dir dir;
  dir.write("stamp", "+0\n");
  const time_t start = time(nullptr);
  const time_t first = start + 2, second = start + c.passed_over, last = start + c.after;
  std::string schedule = "# written by the end-to-end test\n" + e2e::dated_line(first, "12");
  if (c.passed_over) schedule += e2e::dated_line(second, "5");
  schedule += e2e::dated_line(last, "20");
  dir.write("t.dat", schedule);
  dir.write("empty.dic", "# names no key: the lines show the codes\n");

  const char* asan = std::getenv("ASAN_OPTIONS");
  e2e::process p(
      {BIN, "-tty", unit.link(), "-file", dir.file("t.dat"), "-dic", dir.file("empty.dic")},
      {"LC_ALL=C", "LD_PRELOAD=" + lib, "FAKETIME_TIMESTAMP_FILE=" + dir.file("stamp"),
       "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1",
       // libfaketime comes before the sanitizer's runtime.
       std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"});
  const std::string first_done = entry_line(first, "12") + "...Done\a\n";
  // The step comes while the timer waits for the next entry: once its line is
  // out (a loaded machine may take a while to get there after the first).
  const std::string waiting =
      first_done + (c.passed_over ? entry_line(second, "5") : entry_line(last, "20"));
  ASSERT_TRUE(p.wait_for_output(waiting, 8)) << p.out();
  // Whole, as the clock reads it: a rename, never a half-written file.
  dir.write("stamp.new", (c.step >= 0 ? "+" : "") + std::to_string(c.step) + "\n");
  ASSERT_EQ(0, std::rename(dir.file("stamp.new").c_str(), dir.file("stamp").c_str()));
  e2e::result r = p.finish(12);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(1, r.status);
  unit.stop();

  std::vector<e2e::unit_event> keys;
  std::vector<std::string> key_names;
  for (const auto& e : unit.entries())
    if (e.event.rfind("key ", 0) == 0) {
      keys.push_back(e);
      key_names.push_back(e.event);
    }
  EXPECT_EQ(c.keys, key_names) << unit.log();
  // The last entry on its second of the moved clock.
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(last - c.step, keys.back().us / 1000000) << unit.log();

  std::string second_line;
  if (c.passed_over) second_line = entry_line(second, "5") + (c.missed ? "\n" : "...Done\a\n");
  std::size_t at = r.out.find(first_done);
  ASSERT_NE(std::string::npos, at) << r.out;
  EXPECT_EQ(first_done + second_line + entry_line(last, "20") + "...Done\a\n", r.out.substr(at));

  if (!c.missed) {
    EXPECT_EQ("", r.err);
    return;
  }
  // One line: the entry, then the step from where the clock was to where it
  // went.
  const std::string head =
      "run_schedule: " + shown_at(second) + " 5 5 missed: the clock stepped from ";
  ASSERT_EQ(head, r.err.substr(0, head.size())) << r.err;
  const std::size_t to_at = r.err.find(" to ", head.size());
  ASSERT_NE(std::string::npos, to_at) << r.err;
  const time_t from = parse_shown(r.err.substr(head.size(), to_at - head.size()));
  const time_t to = parse_shown(r.err.substr(to_at + 4));
  EXPECT_EQ(head + shown_at(from) + " to " + shown_at(to) + "\a\n", r.err);
  EXPECT_GE(from, first);
  EXPECT_LE(from, first + 2);
  EXPECT_GE(to - from, c.step - 1);
  EXPECT_LE(to - from, c.step + 1);
}

INSTANTIATE_TEST_SUITE_P(Table, ClockFaultE2E, ::testing::ValuesIn(CLOCK_FAULTS),
                         [](const ::testing::TestParamInfo<clock_fault>& info) {
                           return std::string(info.param.what);
                         });

// The correction at the day change under the host's clock: with
// -correct_sec -3 the clock goes from 00:00:00 to 00:00:03 at the day change,
// and an entry at 00:00:03 fires then, two seconds after a start at
// 23:59:58, not at the next whole second of the moved clock.
TEST(ClockFaultE2E, AnEntryInTheCorrectedSecondFiresInIt) {
  const std::string lib = libfaketime();
  if (lib.empty())
    GTEST_SKIP() << "libfaketime is not installed (Debian package faketime): "
                    "the program's clock cannot start before midnight";
  e2e::unit_sim unit(std::vector<std::string>{});
  e2e::temp_dir dir;
  // 2026-12-20 23:59:58 JST is 14:59:58 UTC.
  const time_t before_midnight = 1797778800 - 2;
  ASSERT_EQ("2026-12-20 (\x93\xfa) 23:59:58", shown_at(before_midnight));
  dir.write("t.dat",
            "# written by the end-to-end test\n" + e2e::dated_line(before_midnight + 5, "12"));
  dir.write("empty.dic", "# names no key: the lines show the codes\n");
  const char* asan = std::getenv("ASAN_OPTIONS");
  const double started = e2e::now_s();
  timespec real;
  clock_gettime(CLOCK_REALTIME, &real);
  const std::int64_t started_us =
      static_cast<std::int64_t>(real.tv_sec) * 1000000 + real.tv_nsec / 1000;
  e2e::process p({BIN, "-tty", unit.link(), "-file", dir.file("t.dat"), "-dic",
                  dir.file("empty.dic"), "-correct_sec", "-3"},
                 {"LC_ALL=C", "TZ=UTC", "LD_PRELOAD=" + lib, "FAKETIME=@2026-12-20 14:59:58",
                  "FAKETIME_DONT_FAKE_MONOTONIC=1",
                  std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"});
  e2e::result r = p.finish(10);
  const double took = e2e::now_s() - started;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_NE(std::string::npos, r.out.find(entry_line(before_midnight + 5, "12") + "...Done\a\n"))
      << r.out;
  // Two seconds to midnight, then at once: not three (the next second of
  // the moved clock), not five (no correction).
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 2.9);
  unit.stop();
  std::vector<std::string> keys;
  for (const auto& e : unit.entries())
    if (e.event.rfind("key ", 0) == 0) {
      keys.push_back(e.event);
      EXPECT_GE(e.us - started_us, 1900000) << unit.log();
      EXPECT_LT(e.us - started_us, 2900000) << unit.log();
    }
  EXPECT_EQ(std::vector<std::string>{"key 12"}, keys) << unit.log();
}

}  // namespace
