/*
 * Checks the ordering, the text routines and the printed listing against exact expected results.
 * The sort and number tests need no set-up; the ListingTest cases point the schedule's globals at
 * storage the fixture owns, fill it through add and name, and then compare return values, buffers
 * or the whole console output. Two times matter in a listing: the reading passed to
 * print_sorted_database decides which entries are still to come, while the program clock dates the
 * last line. Each listing raises week_count, so a second one in the same test shows the next week
 * number.
 */
#include "timer/listing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "settings/run_settings.h"
#include "testing/test_support.h"

namespace keytimer {
namespace {

using testing::jst;

// The buffers the start-up and the run sequence allocate in the program, and
// the globals the listing reads, set up afresh for each test.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the sizing because run_settings.prog_num gives the length of both
    // tables.
    settings_at_start_up() = run_settings_t{};
    entries_.assign(run_settings.prog_num, prog_entry{});
    order_.assign(run_settings.prog_num, -1);
    // prog and sort_table point into the vectors' storage, so a test must not resize entries_ or
    // order_ after this.
    prog = entries_.data();
    sort_table = order_.data();
    // A zeroed table has an empty key code in each slot, which ends the search in key_name_of at
    // once: until name fills a slot, a listing shows the code itself.
    std::memset(dictionary_, 0, sizeof dictionary_);
    code = dictionary_;
    real_prog_num = 0;
    week_count = 1;
  }
  void TearDown() override {
    // The globals outlive the fixture, so they are cleared before the vectors they point into are
    // destroyed.
    prog = nullptr;
    sort_table = nullptr;
    code = nullptr;
    real_prog_num = 0;
    settings_at_start_up() = run_settings_t{};
  }

  // Appends at real_prog_num and raises it, so table order is the order of the calls, which is
  // what decides between equal times. There is room for run_settings.prog_num entries.
  void add(std::int64_t t, const char* key, const char* comment, std::uint8_t wait = 0,
           std::uint8_t flags = SHORT_LIST_MARK) {
    prog_entry& e = entries_[real_prog_num++];
    e.time_value = t;
    e.code = key;
    e.comment = comment;
    e.wait_sec = wait;
    e.flags = flags;
  }
  // Both texts must fit the slot's arrays with their terminators. Slots need filling from 0
  // without a gap, since the search stops at the first empty key code.
  void name(int slot, const char* key, const char* key_name) {
    std::strcpy(dictionary_[slot].key_code, key);
    std::strcpy(dictionary_[slot].key_name, key_name);
  }

  testing::date_time_buffers date_time_;
  std::vector<prog_entry> entries_;
  std::vector<std::int16_t> order_;
  dic_entry dictionary_[DIC_NUM];
  testing::capture_console console_;
};

const char kHeader[] =
    "\n---------------- print sorted database ----------------------------------------\n";

// The stable bubble sort the order must match.
std::vector<std::int16_t> bubble_order(const std::vector<prog_entry>& table) {
  const int n = static_cast<int>(table.size());
  std::vector<std::int16_t> order(n);
  for (int k = 0; k < n; ++k) order[k] = static_cast<std::int16_t>(k);
  // Pass i carries the smallest time left up to position i - 1. The strict comparison never swaps
  // equal times, so ties keep table order: times 5, 3, 5 give 1, 0, 2.
  for (int i = 1; i < n; ++i)
    for (int j = n - 1; j >= i; --j)
      if (table[order[j]].time_value < table[order[j - 1]].time_value)
        std::swap(order[j], order[j - 1]);
  return order;
}

TEST(SortEntries, MatchesTheStableBubbleSort) {
  std::mt19937 rng(20260101);
  for (int n : {0, 1, 2, 3, 17, 200, 1000}) {
    // With one distinct time the whole table is ties and the order must stay 0 to n - 1; larger
    // values make ties rarer.
    for (int distinct : {1, 3, 50, 100000}) {
      SCOPED_TRACE("n " + std::to_string(n) + ", distinct times " + std::to_string(distinct));
      std::vector<prog_entry> table(n);
      std::uniform_int_distribution<int> pick(0, distinct - 1);
      // An odd second draw takes the time below zero, so negative times are sorted too: draws of 3
      // and 1 give 712000180 - 800000000 = -87999820.
      for (auto& e : table) e.time_value = 712000000 + pick(rng) * 60 - (pick(rng) % 2) * 800000000;
      // The slot past n goes in as 999 and must come out so. With n 0 it is the whole array.
      std::vector<std::int16_t> order(n + 1, 999);
      sort_entries(table.data(), order.data(), static_cast<std::int16_t>(n));
      std::vector<std::int16_t> expected = bubble_order(table);
      expected.push_back(999);  // nothing written past count
      EXPECT_EQ(expected, order);
    }
  }
}

TEST(SortEntries, StartsAgainFromTableOrderEachCall) {
  std::vector<prog_entry> table(4);
  for (auto& e : table) e.time_value = 100;
  std::int16_t order[4] = {3, 2, 1, 0};
  sort_entries(table.data(), order, 4);
  EXPECT_EQ((std::vector<std::int16_t>{0, 1, 2, 3}), std::vector<std::int16_t>(order, order + 4));
  // Only entry 0 now differs, so it goes last and the three ties stay in table order, whatever the
  // first call left in the array.
  table[0].time_value = 200;
  sort_entries(table.data(), order, 4);
  EXPECT_EQ((std::vector<std::int16_t>{1, 2, 3, 0}), std::vector<std::int16_t>(order, order + 4));
}

TEST(TextRoutines, TwoDigitsAndWeekdays) {
  // From 0 to 9999 the digits are written directly; the rest go through snprintf, cut to five
  // characters. Negative numbers count as below 10 and get the leading 0, so -32768 becomes
  // "0-32768" and then "0-327".
  struct {
    std::int16_t n;
    const char* text;
  } numbers[] = {{0, "00"},        {7, "07"},      {9, "09"},      {10, "10"},
                 {59, "59"},       {99, "99"},     {100, "100"},   {999, "999"},
                 {1000, "1000"},   {1992, "1992"}, {9999, "9999"}, {10000, "10000"},
                 {32767, "32767"}, {-1, "0-1"},    {-10, "0-10"},  {-32768, "0-327"}};
  for (const auto& c : numbers) {
    SCOPED_TRACE(c.n);
    EXPECT_STREQ(c.text, two_digits(c.n));
  }
  const char* names[] = {"\x93\xfa", "\x8c\x8e", "\x89\xce", "\x90\x85",
                         "\x96\xd8", "\x8b\xe0", "\x93\x79"};
  for (int w = 0; w < 7; ++w) EXPECT_STREQ(names[w], weekday_text(w)) << w;
  EXPECT_STREQ("", weekday_text(7));
  EXPECT_STREQ("", weekday_text(-1));
}

TEST_F(ListingTest, KeyNames) {
  name(0, "12", "Lights");
  name(1, "123456", "A name of 17 byte");
  name(2, "12", "Second Lights");
  name(3, "", "ends the table");
  name(4, "7", "Seven");
  // Only a whole match counts, so "1" and "123" miss "12", and the first of two equal codes wins.
  // The empty code in slot 3 hides "7" behind it, and an empty key gives "" rather than that
  // slot's name.
  struct {
    const char* key;
    const char* shown;
  } cases[] = {{"12", "Lights"}, {"1", "1"}, {"123", "123"}, {"123456", "A name of 17 byte"},
               {"7", "7"},       {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_STREQ(c.shown, key_name_of(c.key, code));
  }
  EXPECT_STREQ("12", key_name_of("12", nullptr));
}

TEST_F(ListingTest, KeyNamesInAFullTable) {
  for (int i = 0; i < DIC_NUM; ++i) {
    std::snprintf(dictionary_[i].key_code, sizeof dictionary_[i].key_code, "%d", i);
    std::snprintf(dictionary_[i].key_name, sizeof dictionary_[i].key_name, "key %d", i);
  }
  // No slot is empty here, so the search for "80" is ended by DIC_NUM alone; 79 is the last slot.
  EXPECT_STREQ("key 79", key_name_of("79", code));
  EXPECT_STREQ("80", key_name_of("80", code));
}

TEST_F(ListingTest, DateTimeText) {
  struct {
    std::int64_t t;
    const char* text;
    int wday;
  } cases[] = {
      {jst(1992, 7, 29, 7, 5, 9), "1992-07-29 07:05:09", 3},
      {jst(2000, 1, 1), "2000-01-01 00:00:00", 6},
      {jst(1969, 12, 31, 23, 59, 59), "1969-12-31 23:59:59", 3},
      {jst(10000, 3, 1, 12, 0, 0), "1000-03-01 12:00:00", 3},  // cut, not overrun
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The weekday is taken from the broken-down time, not from the text, so the year 10000 keeps
    // its own weekday though it shows as 1000.
    int w = set_date_time_text(c.t);
    EXPECT_EQ(c.wday, w);
    EXPECT_EQ(c.text,
              std::string(year) + "-" + mon + "-" + day + " " + hour + ":" + min + ":" + sec);
  }
}

TEST_F(ListingTest, ListsTheEntriesStillToComeInTimeOrder) {
  const std::int64_t t0 = jst(1992, 7, 29, 7, 0, 0);
  testing::fake_clock clock(t0 + 2);
  name(0, "12", "Lights");
  add(jst(1992, 8, 1, 21, 30, 0), "5", "", 0, 0);
  add(jst(1992, 7, 29, 7, 5, 9), "12", "Wake up", 3);
  add(t0, "12", "due now: not listed");
  add(t0 - 60, "12", "past");
  add(jst(1992, 8, 1, 21, 30, 0), "1", "same time, later line", 255);

  // Sorted, the entry a minute past and the one due at t0 take positions 0 and 1, so the first one
  // later than t0 is at 2. The last line shows 07:00:02 because the clock runs two seconds ahead
  // of the reading.
  EXPECT_EQ(2, print_sorted_database(t0));
  EXPECT_EQ(
      std::string(kHeader) +
          "1992-07-29 (\x90\x85) 07:05:09  3sec. Lights Wake up\n"
          "1992-08-01 (\x93\x79) 21:30:00  0sec. 5 \n"
          "1992-08-01 (\x93\x79) 21:30:00  255sec. 1 same time, later line\n"
          "1992-07-29 (\x90\x85) 07:00:02  <------------------ Last sorted date (     1 week) \n",
      console_.out);
  EXPECT_EQ("", console_.err);
  EXPECT_EQ((std::vector<std::int16_t>{3, 2, 1, 0, 4}),
            std::vector<std::int16_t>(order_.begin(), order_.begin() + 5));
  EXPECT_EQ(2, week_count);

  // The next pass: the clock has moved past the first entry.
  console_.out.clear();
  clock.set(jst(1992, 7, 29, 7, 5, 9));
  // The reading equals the time of the entry at position 2, which therefore no longer counts as to
  // come.
  EXPECT_EQ(3, print_sorted_database(jst(1992, 7, 29, 7, 5, 9)));
  EXPECT_EQ(
      std::string(kHeader) +
          "1992-08-01 (\x93\x79) 21:30:00  0sec. 5 \n"
          "1992-08-01 (\x93\x79) 21:30:00  255sec. 1 same time, later line\n"
          "1992-07-29 (\x90\x85) 07:05:09  <------------------ Last sorted date (     2 weeks)\n",
      console_.out);
  EXPECT_EQ(3, week_count);
}

TEST_F(ListingTest, NothingToComeListsOnlyTheFrame) {
  testing::fake_clock clock(jst(1992, 7, 29, 12, 0, 0));
  add(jst(1992, 7, 29, 7, 0, 0), "12", "past");
  add(jst(1992, 7, 29, 12, 0, 0), "12", "now");
  week_count = 12345;
  EXPECT_EQ(2, print_sorted_database(jst(1992, 7, 29, 12, 0, 0)));
  EXPECT_EQ(
      std::string(kHeader) +
          "1992-07-29 (\x90\x85) 12:00:00  <------------------ Last sorted date ( 12345 weeks)\n",
      console_.out);
  console_.out.clear();
  real_prog_num = 0;
  // With no entries the sort returns at once and the result is real_prog_num, here 0.
  EXPECT_EQ(0, print_sorted_database(0));
}

TEST_F(ListingTest, LastSortedDateReadsTheProgramClock) {
  testing::fake_clock clock(jst(1992, 7, 29, 12, 0, 0));
  // Three days and one second take 29 July 12:00:00 to 1 August 12:00:01; the reading of 0 has no
  // part in that line.
  settings_at_start_up().clock_offset = 86400 * 3 + 1;
  print_sorted_database(0);
  EXPECT_EQ(
      std::string(kHeader) +
          "1992-08-01 (\x93\x79) 12:00:01  <------------------ Last sorted date (     1 week) \n",
      console_.out);
}

TEST_F(ListingTest, ShortModeHidesUnmarkedEntriesButCountsThem) {
  testing::fake_clock clock(jst(1992, 7, 29, 0, 0, 0));
  settings_at_start_up().short_mode = true;
  add(jst(1992, 7, 30, 8, 0, 0), "2", "marked");
  add(jst(1992, 7, 30, 7, 0, 0), "1", "unmarked", 0, 0x22);
  add(jst(1992, 7, 28, 7, 0, 0), "3", "past");
  // The order is past, unmarked, marked. The hidden entry at position 1 is still the first due, so
  // the result is 1 and not 2.
  EXPECT_EQ(1, print_sorted_database(jst(1992, 7, 29, 0, 0, 0)));
  EXPECT_EQ(
      std::string(kHeader) +
          "1992-07-30 (\x96\xd8) 08:00:00  0sec. 2 marked\n"
          "1992-07-29 (\x90\x85) 00:00:00  <------------------ Last sorted date (     1 week) \n",
      console_.out);
}

TEST_F(ListingTest, ShiftJisFieldsShownOnAUtf8Terminal) {
  testing::fake_clock clock(jst(1992, 7, 29, 0, 0, 0));
  name(0, "12", "\x8f\xc6\x96\xbe");                         // 照明
  add(jst(1992, 7, 29, 7, 5, 9), "12", "\x8b\x4e\x8f\xb0");  // 起床
  add(jst(1992, 7, 30, 7, 5, 9), "99", "already UTF-8: \xe6\xb0\xb4");
  add(jst(1992, 7, 31, 7, 5, 9), "98", "neither: \xff\xfe");
  console_.utf8 = true;
  print_sorted_database(jst(1992, 7, 29, 0, 0, 0));
  EXPECT_EQ(std::string(kHeader) +
                "1992-07-29 (水) 07:05:09  0sec. 照明 起床\n"
                "1992-07-30 (木) 07:05:09  0sec. 99 already UTF-8: 水\n"
                "1992-07-31 (金) 07:05:09  0sec. 98 neither: \xff\xfe\n"
                "1992-07-29 (水) 00:00:00  <------------------ Last sorted date (     1 week) \n",
            console_.out);
  console_.out.clear();
  // Weekday names are kept separately for each display mode, so the name converted for the UTF-8
  // listing must not turn up in this one.
  console_.utf8 = false;
  real_prog_num = 1;
  print_sorted_database(jst(1992, 7, 29, 0, 0, 0));
  EXPECT_EQ(
      std::string(kHeader) +
          "1992-07-29 (\x90\x85) 07:05:09  0sec. \x8f\xc6\x96\xbe \x8b\x4e\x8f\xb0\n"
          "1992-07-29 (\x90\x85) 00:00:00  <------------------ Last sorted date (     2 weeks)\n",
      console_.out);
}

}  // namespace
}  // namespace keytimer
