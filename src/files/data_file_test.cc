#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "files/line_file.h"
#include "files/schedule.h"
#include "settings/run_settings.h"
#include "testing/test_support.h"

namespace keytimer {
namespace {

using testing::jst;

const std::string kLineError1 = "read_data_file: Data file error! Line no. = 1\a\n";

// A schedule file of its own per process, a table of prog_num entries, a
// console and a clock standing for "today" (Wednesday 1992-07-29, noon).
class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_at_start_up() = run_settings_t{};
    resize(run_settings.prog_num);
  }
  void TearDown() override {
    free_entry_texts(table_.data(), static_cast<int>(table_.size()));
    std::remove(path_.c_str());
    settings_at_start_up() = run_settings_t{};
    last_firing_warnings() = firing_warnings{};
  }
  void resize(int prog_num) {
    free_entry_texts(table_.data(), static_cast<int>(table_.size()));
    settings_at_start_up().prog_num = static_cast<std::int16_t>(prog_num);
    table_.assign(static_cast<std::size_t>(prog_num > 0 ? prog_num : 1), prog_entry{});
  }
  // Writes the bytes as the file and reads it; 1, the status the run then
  // ends with, when the reader refused the file (-1), or -1 when the run goes
  // on (the reader's result in loaded_). The reader never ends the program.
  int load(const std::string& bytes) {
    free_entry_texts(table_.data(), static_cast<int>(table_.size()));
    std::ofstream(path_, std::ios::binary) << bytes;
    console_.out.clear();
    console_.err.clear();
    int ended = testing::exit_status_of(
        [&] { loaded_ = read_data_file(path_.c_str(), table_.data(), "keytimer"); });
    if (ended >= 0) return 1000 + ended;  // never expected
    return loaded_ < 0 ? 1 : -1;
  }
  std::string header() const { return "Crossam2 data file = " + path_ + "\n"; }
  // One line of help or warning about line n of the file.
  std::string note(int n, const std::string& text) const {
    return "read_data_file: " + path_ + ", line " + std::to_string(n) + ": " + text + "\n";
  }

  std::string path_ = ::testing::TempDir() + "data_file_test." + std::to_string(::getpid());
  std::vector<prog_entry> table_;
  int loaded_ = -99;
  testing::capture_console console_;
  testing::fake_clock clock_{jst(1992, 7, 29, 12, 0, 0)};
};

TEST_F(DataFileTest, WorkedExample) {
  // The program clock is 100 days on (Friday 1992-11-06): the weekly dates
  // come from it, as a rehearsal with -test dates them.
  settings_at_start_up().clock_offset = 86400 * 100;
  ASSERT_EQ(-1, load("0100010\\1992\\01\\01\\07\\00\\00\\12\\3\\Wake up\\1\\\n"
                     "0000000\\1992\\08\\01\\21\\30\\00\\5\\0\\\\0\\\n"));
  EXPECT_EQ(3, loaded_);
  EXPECT_EQ(header(), console_.out);
  // The program clock is 100 days on: the single date lies behind it.
  EXPECT_EQ(note(2, "the date 1992-08-01 21:30:00 has passed; the entry will never fire"),
            console_.err);
  struct {
    std::uint8_t flags, wait;
    std::int64_t time;
    const char *code, *comment;
  } expected[] = {{0xA2, 3, 721000800, "12", "Wake up"},
                  {0xA2, 3, 721260000, "12", "Wake up"},
                  {0x00, 0, 712672200, "5", ""}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].flags, table_[i].flags);
    EXPECT_EQ(expected[i].wait, table_[i].wait_sec);
    EXPECT_EQ(expected[i].time, table_[i].time_value);
    EXPECT_STREQ(expected[i].code, table_[i].code);
    EXPECT_STREQ(expected[i].comment, table_[i].comment);
  }
  EXPECT_NE(table_[0].code, table_[1].code);  // each entry owns its texts
  EXPECT_NE(table_[0].comment, table_[1].comment);
  EXPECT_EQ(empty_comment, table_[2].comment);
  EXPECT_EQ(nullptr, table_[3].code);  // the slots after the last are not touched
}

// The texts of many entries lie side by side, each its length and a
// terminator; once the table is freed, every block that held them is given
// back, and a table read again reads the same.
TEST_F(DataFileTest, EntryTextsAreKeptInBlocksGivenBackWithTheTable) {
  resize(9000);
  std::string file;
  for (int i = 0; i < 9000; ++i)
    file += "0000000\\1992\\08\\01\\21\\30\\00\\" + std::to_string(i % 500) + "\\0\\entry " +
            std::to_string(i) + "\\0\\\n";
  const std::size_t blocks_before = entry_text_blocks();
  ASSERT_EQ(-1, load(file));
  ASSERT_EQ(9000, loaded_);
  // About 16 bytes an entry: three blocks of 64 KB, not one heap chunk a text.
  EXPECT_GE(entry_text_blocks(), blocks_before + 2);
  EXPECT_LE(entry_text_blocks(), blocks_before + 3);
  for (int i : {0, 1, 4567, 8999}) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(std::to_string(i % 500).c_str(), table_[i].code);
    EXPECT_STREQ(("entry " + std::to_string(i)).c_str(), table_[i].comment);
  }
  // The code and the comment of an entry, one after the other.
  EXPECT_EQ(table_[4567].code + std::strlen(table_[4567].code) + 1, table_[4567].comment);
  free_entry_texts(table_.data(), loaded_);
  EXPECT_EQ(blocks_before, entry_text_blocks());
  EXPECT_EQ(nullptr, table_[0].code);
  ASSERT_EQ(-1, load(file));
  EXPECT_STREQ("67", table_[4567].code);
}

// Each field counts up to its limit, numbers by atoi rules; what the loader
// changes without a word of its own is warned about, and the load goes on.
TEST_F(DataFileTest, FieldsAndTheirLimits) {
  struct {
    const char* line;
    std::uint8_t flags, wait;
    std::int64_t time;
    const char *code, *comment;
    std::vector<std::string> warnings;
  } cases[] = {
      {"0000000\\1992\\08\\01\\21\\30\\00\\1234567\\-"
       "1\\12345678901234567890123456789012345678901234"
       "567890\\\\",
       0x80,
       255,
       jst(1992, 8, 1, 21, 30, 0),
       "123456",
       "123456789012345678901234567890123456789",
       {"the key code field (7 bytes) is cut to its first 6 bytes: \"123456\"",
        "the comment field (50 bytes) is cut to its first 39 bytes: "
        "\"123456789012345678901234567890123456789\""}},
      {"0000000\\1992\\01\\32\\07\\00\\00\\1\\-9\\day 32 of January\\0\\",
       0x00,
       247,
       jst(1992, 2, 1, 7, 0, 0),
       "1",
       "day 32 of January",
       {"the date and time 1992-01-32 07:00:00 are out of range; they become 1992-02-01 "
        "07:00:00",
        "the date 1992-02-01 07:00:00 has passed; the entry will never fire"}},
      // Only the first bytes of a field count: " 25" is hour 2, "300" waits 30.
      {"0000000\\1992x\\+8\\1\\ 25\\-1\\75\\AB\\300\\  \\00\\trailing text\n",
       0x00,
       30,
       jst(1992, 8, 1, 2, 0, 15),
       "AB",
       "  ",
       {"the year field (5 bytes) is cut to its first 4 bytes: \"1992\"",
        "the hour field (3 bytes) is cut to its first 2 bytes: \" 2\"",
        "the wait field (3 bytes) is cut to its first 2 bytes: \"30\"",
        "the short field (2 bytes) is cut to its first byte: \"0\"",
        "the month field \"+8\" is not a number; it is read as 8",
        "the hour field \" 2\" is not a number; it is read as 2",
        "the date and time 1992-08-01 02:-1:75 are out of range; they become 1992-08-01 "
        "02:00:15"}},
      // Empty fields: year 0 is too old and never comes due.
      {"0000000\\\\\\\\\\\\\\\\\\\\x\\",
       0x80,
       0,
       -32401,
       "",
       "",
       {"ttime: year(0) too old", "the year field is empty; it is read as 0",
        "the month field is empty; it is read as 0", "the day field is empty; it is read as 0",
        "the hour field is empty; it is read as 0", "the minute field is empty; it is read as 0",
        "the second field is empty; it is read as 0", "the wait field is empty; it is read as 0",
        "the key code field is empty; the unit receives only the carriage returns",
        "the year 0 is before 1970; the entry never comes due"}},
      {"0000000\\1992\\08\\01\\21\\30\\00\\5\\0\\\x95\\1\\",
       0x80,
       0,
       jst(1992, 8, 1, 21, 30, 0),
       "5",
       "\x95",
       {"the comment field ends in the first byte of a Shift-JIS character whose second byte is "
        "the backslash (\x95\\): the field was split inside the character"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(-1, load(c.line));
    ASSERT_EQ(1, loaded_);
    EXPECT_EQ(c.flags, table_[0].flags);
    EXPECT_EQ(c.wait, table_[0].wait_sec);
    EXPECT_EQ(c.time, table_[0].time_value);
    EXPECT_STREQ(c.code, table_[0].code);
    EXPECT_STREQ(c.comment, table_[0].comment);
    std::string warnings;
    for (const auto& w : c.warnings) warnings += w.rfind("ttime:", 0) == 0 ? w + "\n" : note(1, w);
    EXPECT_EQ(warnings, console_.err);
  }
}

// A bad file: the system's line first, then the line that names the file,
// the line, the field without its backslash and the likely cause.
TEST_F(DataFileTest, BadFilesSayWhatIsWrong) {
  const std::string good = "0111110\\0000\\00\\00\\07\\00\\00\\12\\3\\Wake up\\1\\\n";
  const std::string each = ", 11 expected; each field ends with a backslash";
  struct {
    std::string file;
    int line_no;
    std::string help;
  } cases[] = {
      {"# wake up\n" + good + "0111110\\0000\\00\\00\\07\\00\\00\\12\\3\\Wake up\\1\n", 3,
       "10 fields" + each + " (the short field has none)"},
      {"0111110\t0000\t00\t00\t07\t00\t00\t12\t3\tWake up\t1\t\n", 1,
       "0 fields" + each +
           " (the weekdays field has none); a tab stands where a backslash belongs"},
      {"0111110\\0000\\00\\00\\07\\00\\00\\12\\3\tWake up\t1\t\n", 1,
       "8 fields" + each + " (the wait field has none); a tab stands where a backslash belongs"},
      {"0111110 0000 00 00 07 00 00 12 3 Wake up 1\n", 1,
       "0 fields" + each +
           " (the weekdays field has none); a blank stands where a backslash belongs"},
      {"0111110\\0000\\00\\00\\07\\00\\00\\12\\3\\Wake up\n", 1,
       "9 fields" + each + " (the comment field has none)"},
      {"0111110\xC2\xA5"
       "0000\xC2\xA5"
       "00\xC2\xA5"
       "00\xC2\xA5"
       "07\xC2\xA5"
       "00\xC2\xA5"
       "00\xC2\xA5"
       "12\xC2\xA5"
       "3\xC2\xA5"
       "Wake up\xC2\xA5"
       "1\xC2\xA5\n",
       1,
       "0 fields" + each +
           " (the weekdays field has none); the yen sign is written as the character U+00A5 (bytes "
           "C2 A5), the separator is the byte 0x5C"},
      {"0111110\\0000\\00\\00\\07:00:00\\12\\3\\Wake up\\1\\\n", 1,
       "9 fields" + each +
           " (the comment field has none); the time 07:00:00 is written in one field: hour, minute "
           "and second are fields of their own"},
      {"   \r\n", 1, "0 fields" + each + " (the weekdays field has none)"},
      // A time in the comment is no mistake.
      {"0111110\\0000\\00\\00\\07\\00\\00\\12\\3\\up at 7:00\\1\n", 1,
       "10 fields" + each + " (the short field has none)"},
      // XON and XOFF would stop and start the line instead of reaching the
      // unit; other control bytes of stored schedules load as before.
      {good + "0000000\\1992\\08\\01\\07\\00\\00\\1\x13\\0\\\\1\\\n", 2,
       "the key code holds XON or XOFF (0x11, 0x13), which the unit takes as flow control"},
      {"1000000\\0000\\00\\00\\07\\00\\00\\\x11\\0\\\\1\\\n", 1,
       "the key code holds XON or XOFF (0x11, 0x13), which the unit takes as flow control"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(1, load(c.file));
    EXPECT_EQ(header(), console_.out);
    EXPECT_EQ("read_data_file: Data file error! Line no. = " + std::to_string(c.line_no) + "\a\n" +
                  note(c.line_no, c.help),
              console_.err);
  }
}

// Files that load as before, with a warning for each thing the loader
// changes without a word: one line each, naming the file and the line.
TEST_F(DataFileTest, FilesThatLoadWithAWarning) {
  const std::string time = "\\1970\\1\\1\\07\\00\\00\\12\\3\\Wake up\\1\\\n";
  struct {
    std::string file;
    int loaded;
    bool moves;                         // a warning changes when or what the line fires
    std::vector<std::string> warnings;  // for line 1
    bool utf8 = false;
  } cases[] = {
      {"0100010" + time, 2, false, {}},
      {"01000000" + time,
       1,
       true,
       {"the weekdays field \"01000000\" is not seven characters of 0 and 1; it is read as "
        "0100000"}},
      {"x0000y0" + time,
       2,
       true,
       {"the weekdays field \"x0000y0\" is not seven characters of 0 and 1; it is read as "
        "1000010"}},
      {"00" + time,
       1,
       true,
       {"the weekdays field \"00\" is not seven characters of 0 and 1; it is read as 0010000"}},
      // A weekly line does not use its year, month and day.
      {"0001000\\19920\\123\\456\\07\\00\\00\\12\\3\\\\1\\", 1, false, {}},
      {"0001000\\0000\\00\\00\\07\\00\\00\\12\\120\\\\1\\",
       1,
       true,
       {"the wait field (3 bytes) is cut to its first 2 bytes: \"12\""}},
      {"0000000\\1993\\02\\30\\07\\00\\00\\12\\3\\\\1\\",
       1,
       true,
       {"the date and time 1993-02-30 07:00:00 are out of range; they become 1993-03-02 "
        "07:00:00"}},
      {"0000000\\1992\\12\\31\\25\\00\\00\\12\\3\\\\1\\",
       1,
       true,
       {"the date and time 1992-12-31 25:00:00 are out of range; they become 1993-01-01 "
        "01:00:00"}},
      {"0001000\\0000\\00\\00\\25\\00\\00\\12\\3\\\\1\\",
       1,
       true,
       {"the time 25:00:00 is out of range; it becomes 01:00:00 the next day"}},
      {"0001000\\0000\\00\\00\\07\\-1\\00\\12\\3\\\\1\\",
       1,
       true,
       {"the time 07:-1:00 is out of range; it becomes 06:59:00 the same day"}},
      {"0001000\\0000\\00\\00\\-1\\00\\00\\12\\3\\\\1\\",
       1,
       true,
       {"the time -1:00:00 is out of range; it becomes 23:00:00 the day before"}},
      {"0001000\\0000\\00\\00\\99\\00\\00\\12\\3\\\\1\\",
       1,
       true,
       {"the time 99:00:00 is out of range; it becomes 03:00:00 4 days later"}},
      {"0001000\\0000\\00\\00\\07\\00\\00\\12 \\3\\\\1\\",
       1,
       false,
       {"the key code \"12 \" has a blank in it; the unit receives it as it stands"}},
      // 表 is 0x95 0x5C in Shift-JIS: its second byte ends the comment, and
      // what follows becomes the short field.
      {"0001000\\0000\\00\\00\\07\\00\\00\\12\\3\\\x95\\\x8e\xa6\\1\\",
       1,
       false,
       {"the comment field ends in the first byte of a Shift-JIS character whose second byte is "
        "the backslash (表): the field was split inside the character",
        "the short field (2 bytes) is cut to its first byte: \"\xef\xbf\xbd\""},  // no lone byte
       true},
      // A UTF-8 comment cut at its limit is shown without its broken last
      // character; the stored bytes are the first 39.
      {"0001000\\0000\\00\\00\\07\\00\\00\\12\\3\\A平日の朝に照明をつけて起床する\\1\\",
       1,
       false,
       {"the comment field (46 bytes) is cut to its first 39 bytes: \"A平日の朝に照明をつけて起\""},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    console_.utf8 = c.utf8;
    ASSERT_EQ(-1, load(c.file));
    EXPECT_EQ(c.loaded, loaded_);
    EXPECT_EQ(header(), console_.out);
    std::string warnings;
    for (const auto& w : c.warnings) warnings += note(1, w);
    EXPECT_EQ(warnings, console_.err);
    EXPECT_EQ(c.moves ? std::vector<int>{1} : std::vector<int>{}, last_firing_warnings().lines);
    EXPECT_EQ(path_, last_firing_warnings().file_name);
  }
  EXPECT_EQ(std::string("A平日の朝に照明をつけて起床する").substr(0, 39), table_[0].comment);
}

// Modern editors begin a file with a UTF-8 byte order mark: it is no part of
// the first line.
TEST_F(DataFileTest, AByteOrderMarkIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string line = "0111110\\0000\\00\\00\\07\\00\\00\\12\\3\\Wake up\\1\\";
  const std::string longest = line + std::string(1022 - line.size(), ' ');
  struct {
    std::string file;
    int loaded;
  } cases[] = {
      {bom + line + "\n", 5},
      {bom + "# Monday to Friday\r\n" + line + "\r\n", 5},
      {bom, 0},
      {bom + "\n", 0},
      // The longest line that fits the buffer fits it after the mark too.
      {bom + longest + "\n" + line, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loaded);
    ASSERT_EQ(-1, load(c.file));
    EXPECT_EQ(c.loaded, loaded_);
    EXPECT_EQ("", console_.err);
    if (c.loaded > 0) {
      EXPECT_EQ(0x3E | SHORT_LIST_MARK, table_[0].flags);
    }
  }
}

TEST_F(DataFileTest, WeeklyLinesMakeOneEntryPerWeekdayOfTheComingWeek) {
  struct {
    const char* weekdays;
    std::int64_t today;
    std::vector<std::int64_t> times;
    std::uint8_t mask;
  } cases[] = {
      // Wednesday the 29th, 12:00: today's 07:00 is included though past.
      {"1111111",
       jst(1992, 7, 29, 12),
       {jst(1992, 7, 29, 7), jst(1992, 7, 30, 7), jst(1992, 7, 31, 7), jst(1992, 8, 1, 7),
        jst(1992, 8, 2, 7), jst(1992, 8, 3, 7), jst(1992, 8, 4, 7)},
       0x7F},
      {"0001000", jst(1992, 7, 29, 12), {jst(1992, 7, 29, 7)}, 0x08},
      {"0010000", jst(1992, 7, 29, 12), {jst(1992, 8, 4, 7)}, 0x04},
      {"01000000", jst(1992, 7, 29, 12), {jst(1992, 8, 3, 7)}, 0x02},  // eighth byte ignored
      {"x0000y0", jst(1992, 7, 29, 12), {jst(1992, 7, 31, 7), jst(1992, 8, 2, 7)}, 0x21},
      // Tuesday 1992-12-29: the week runs into the next year.
      {"1000001", jst(1992, 12, 29, 23, 59, 59), {jst(1993, 1, 2, 7), jst(1993, 1, 3, 7)}, 0x41},
      // A short field: the separator's position selects, later ones do not.
      {"00", jst(1992, 7, 29, 12), {jst(1992, 8, 4, 7)}, 0x04},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.weekdays);
    clock_.set(c.today);
    ASSERT_EQ(-1,
              load(std::string(c.weekdays) + "\\1970\\1\\1\\07\\00\\00\\12\\3\\Wake up\\1\\\n"));
    ASSERT_EQ(static_cast<int>(c.times.size()), loaded_);
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      EXPECT_EQ(c.times[i], table_[i].time_value) << i;
      EXPECT_EQ(c.mask | 0x80, table_[i].flags) << i;
      EXPECT_STREQ("Wake up", table_[i].comment);
    }
  }
}

TEST_F(DataFileTest, BadLinesStopTheProgramWithTheirNumber) {
  const std::string good = "0000000\\1992\\08\\01\\21\\30\\00\\5\\0\\x\\0\\\n";
  struct {
    std::string file;
    int line_no;
  } cases[] = {
      {"# one\n\n" + good + "0000000\\1992\\08\\01\\21\\30\\00\\5\\0\\x\\0\n" + good, 4},
      {"\r\n# two\r\n" + good + "   \n", 4},
      {good + "0100010\\1992\\08\\01\\21\\30\\00\\5\\0\\x\n", 2},
      {std::string("0000000\\1992\\08\\01\\21\\30\\00\\5\0\\0\\x\\0\\\n", 35), 1},
      {"\n\x1a", 0},                             // Ctrl-Z ends the file: nothing bad is read
      {"#" + std::string(1100, 'x') + "\n", 2},  // the rest of a long line is a line of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line_no);
    if (c.line_no == 0) {
      EXPECT_EQ(-1, load(c.file + "garbage\n"));
      EXPECT_EQ(0, loaded_);
      continue;
    }
    EXPECT_EQ(1, load(c.file));
    EXPECT_EQ(header(), console_.out);
    EXPECT_EQ(0u, console_.err.find("read_data_file: Data file error! Line no. = " +
                                    std::to_string(c.line_no) + "\a\n" + "read_data_file: "))
        << console_.err;
  }
  // A line that ends before any one of its eleven separators.
  const std::string line = "0100010\\1992\\01\\01\\07\\00\\00\\12\\3\\Wake up\\1\\";
  for (std::size_t cut = line.find('\\'); cut != std::string::npos;
       cut = line.find('\\', cut + 1)) {
    if (cut + 1 == line.size()) break;
    SCOPED_TRACE(cut);
    EXPECT_EQ(1, load(line.substr(0, cut) + "\r\n"));
    const int fields = static_cast<int>(std::count(line.begin(), line.begin() + cut, '\\'));
    const char* names[] = {"weekdays", "year",     "month", "day",     "hour", "minute",
                           "second",   "key code", "wait",  "comment", "short"};
    EXPECT_EQ(kLineError1 + note(1, std::to_string(fields) + (fields == 1 ? " field" : " fields") +
                                        ", 11 expected; each field ends with a backslash (the " +
                                        names[fields] + " field has none)"),
              console_.err);
  }
}

TEST_F(DataFileTest, DosTextFiles) {
  const std::string line = "0000000\\1992\\08\\01\\21\\30\\00\\5\\0\\x\\0\\";
  // The longest line that fits the buffer: 1022 bytes and the line end.
  std::string longest = line + std::string(1022 - line.size(), ' ');
  struct {
    std::string file;
    int count;
  } cases[] = {
      {line + "\r\n" + line + "\r\n\x1a" + "0\\\n", 2},
      {"#\r\n" + line, 1},  // the last line needs no line end
      {longest + "\n" + longest + "\r\n", 2},
      // One byte longer: the line end is read as an empty line of its own.
      {longest + " \n" + longest + " \r\n", 2},
      {line + "\n\r\n\r\r\n" + line + "\r\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    ASSERT_EQ(-1, load(c.file));
    EXPECT_EQ(c.count, loaded_);
    EXPECT_EQ("", console_.err);
    EXPECT_EQ(jst(1992, 8, 1, 21, 30, 0), table_[c.count - 1].time_value);
  }
}

TEST_F(DataFileTest, TableFull) {
  const std::string single = "0000000\\1992\\08\\01\\21\\30\\00\\5\\0\\x\\0\\\n";
  const std::string lost = "the lines from 3 on are not read (-prog_num raises the capacity)";
  // No room for the fourth weekday: both messages, for line 1, and why.
  resize(3);
  EXPECT_EQ(1, load("0101011\\1992\\01\\01\\07\\00\\00\\12\\3\\Wake up\\1\\\n"));
  EXPECT_EQ("read_data_file: Data file too large(3)\a\n" + kLineError1 +
                note(1,
                     "the weekly line makes 4 entries, the table of 3 has room for 3 more "
                     "(-prog_num raises the capacity)"),
            console_.err);
  // Full after the second line: the third, bad as it is, is not read; the
  // user is told from which line on.
  resize(2);
  EXPECT_EQ(-1, load(single + single + "bad\n"));
  EXPECT_EQ(2, loaded_);
  EXPECT_EQ(note(3, "the table is full with 2 entries; " + lost), console_.err);
  // Only comments after it: nothing is lost, nothing said.
  EXPECT_EQ(-1, load(single + single + "# the end\n\n"));
  EXPECT_EQ("", console_.err);
  // A weekly line that fills the table exactly; the first data line after
  // the comments is named.
  resize(4);
  EXPECT_EQ(-1, load("0101011\\1992\\01\\01\\07\\00\\00\\12\\3\\Wake up\\1\\\n#\nbad\n"));
  EXPECT_EQ(4, loaded_);
  EXPECT_EQ(note(3, "the table is full with 4 entries; " + lost), console_.err);
  resize(0);
  EXPECT_EQ(-1, load("\nbad\n"));
  EXPECT_EQ(0, loaded_);
  EXPECT_EQ(header(), console_.out);
  EXPECT_EQ(note(2,
                 "the table is full with 0 entries; the lines from 2 on are not read (-prog_num "
                 "raises the capacity)"),
            console_.err);
}

TEST_F(DataFileTest, OnlyCommentsAndAMissingFile) {
  EXPECT_EQ(-1, load("# nothing\n\n\r\n#\\\\\\\n"));
  EXPECT_EQ(0, loaded_);
  EXPECT_EQ(header(), console_.out);
  EXPECT_EQ("", console_.err);

  std::remove(path_.c_str());
  console_.out.clear();
  console_.err.clear();
  EXPECT_EQ(-1, testing::exit_status_of(
                    [&] { loaded_ = read_data_file(path_.c_str(), table_.data(), "keytimer"); }));
  EXPECT_EQ(-1, loaded_);
  EXPECT_EQ("", console_.out);
  EXPECT_EQ("keytimer: can't open \"" + path_ + "\"\nread_data_file: " + path_ +
                ": No such file or directory\n",
            console_.err);
}

// A folder named as the schedule is refused with the reason, not read as
// an empty schedule.
TEST_F(DataFileTest, AFolderIsRefused) {
  ASSERT_EQ(0, ::mkdir(path_.c_str(), 0700));
  console_.out.clear();
  console_.err.clear();
  EXPECT_EQ(-1, testing::exit_status_of(
                    [&] { loaded_ = read_data_file(path_.c_str(), table_.data(), "keytimer"); }));
  ::rmdir(path_.c_str());
  EXPECT_EQ(-1, loaded_);
  EXPECT_EQ(header(), console_.out);
  EXPECT_EQ("read_data_file: Can't read " + path_ + ": Is a directory\n", console_.err);
}

}  // namespace
}  // namespace keytimer
