#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "files/line_file.h"
#include "files/schedule.h"
#include "platform/console.h"
#include "settings/run_settings.h"
#include "testing/test_support.h"
#include "timer/listing.h"

namespace keytimer {
namespace {

class DicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_at_start_up() = run_settings_t{};
    std::memset(table_, 'z', sizeof table_);  // what an earlier owner left
  }
  void TearDown() override {
    std::remove(path_.c_str());
    settings_at_start_up() = run_settings_t{};
  }
  // 1, the status the run ends with, for a file the reader refused
  // (DIC_FILE_BAD), else -1 (the result in loaded_). The reader never ends
  // the program.
  int load(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary) << bytes;
    console_.out.clear();
    console_.err.clear();
    int ended = testing::exit_status_of(
        [&] { loaded_ = read_dic_file(path_.c_str(), table_, "keytimer"); });
    if (ended >= 0) return 1000 + ended;  // never expected
    return loaded_ == DIC_FILE_BAD ? 1 : -1;
  }
  std::string header() const { return "Crossam2 dictionary file = " + path_ + "\n"; }
  std::string note(int n, const std::string& text) const {
    return "read_dic_file: " + path_ + ", line " + std::to_string(n) + ": " + text + "\n";
  }

  std::string path_ = ::testing::TempDir() + "dic_file_test." + std::to_string(::getpid());
  dic_entry table_[DIC_NUM];
  int loaded_ = -99;
  testing::capture_console console_;
};

TEST_F(DicFileTest, LoadsNamesForTheListing) {
  ASSERT_EQ(-1, load("# key names\r\n"
                     "12\\Lights\\\r\n"
                     "\r\n"
                     "1234567\\A name of twenty b\\ignored\r\n"
                     "12\\Second Lights\\\n"
                     "5\\\x8f\xc6\x96\xbe\\"));  // no line end at the last line
  EXPECT_EQ(4, loaded_);
  EXPECT_EQ(header(), console_.out);
  EXPECT_EQ(note(4, "the key code field (7 bytes) is cut to its first 6 bytes: \"123456\"") +
                note(4,
                     "the name field (18 bytes) is cut to its first 17 bytes: \"A name of "
                     "twenty \""),
            console_.err);
  EXPECT_STREQ("123456", table_[1].key_code);
  EXPECT_STREQ("A name of twenty ", table_[1].key_name);
  EXPECT_STREQ("", table_[4].key_code);  // the slot after the last is emptied
  struct {
    const char *key, *name;
  } cases[] = {{"12", "Lights"},
               {"1", "1"},
               {"123456", "A name of twenty "},
               {"5", "\x8f\xc6\x96\xbe"},
               {"1234567", "1234567"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_STREQ(c.name, key_name_of(c.key, table_));
  }
}

TEST_F(DicFileTest, AnEmptyCodeEndsTheTableForLookups) {
  ASSERT_EQ(-1, load("12\\Lights\\\n\\nothing\\\n5\\Five\\\n"));
  EXPECT_EQ(3, loaded_);
  EXPECT_STREQ("Lights", key_name_of("12", table_));
  EXPECT_STREQ("5", key_name_of("5", table_));
}

TEST_F(DicFileTest, EightyEntriesAtMost) {
  std::string file;
  for (int i = 1; i <= 85; ++i) file += std::to_string(i) + "\\key " + std::to_string(i) + "\\\n";
  file += "bad line\n";
  ASSERT_EQ(-1, load(file));
  EXPECT_EQ(80, loaded_);
  EXPECT_EQ(note(81, "the table is full with 80 entries; the lines from 81 on are not read"),
            console_.err);
  EXPECT_STREQ("key 80", key_name_of("80", table_));
  EXPECT_STREQ("81", key_name_of("81", table_));
}

// A bad line: the system's line, then what is wrong with it, then the end.
TEST_F(DicFileTest, BadLines) {
  const std::string each = " expected; each field ends with a backslash";
  struct {
    const char* file;
    int line_no;
    std::string help;
  } cases[] = {
      {"# names\n\n12\\Lights\n5\\Five\\\n", 3, "1 field, 2" + each + " (the name field has none)"},
      {"12\\Lights\\\nno_separator\n", 2, "0 fields, 2" + each + " (the key code field has none)"},
      {"   \n", 1, "0 fields, 2" + each + " (the key code field has none)"},
      {"12 Lights\n", 1,
       "0 fields, 2" + each +
           " (the key code field has none); a blank stands where a backslash belongs"},
      {"12\\My Lights\n", 1, "1 field, 2" + each + " (the name field has none)"},
      {"12\tLights\t\n", 1,
       "0 fields, 2" + each +
           " (the key code field has none); a tab stands where a backslash belongs"},
      {"12\xC2\xA5Lights\xC2\xA5\r\n", 1,
       "0 fields, 2" + each +
           " (the key code field has none); the yen sign is written as the character U+00A5 "
           "(bytes C2 A5), the separator is the byte 0x5C"},
      {"12\xEF\xBF\xA5Lights\xEF\xBF\xA5\n", 1,
       "0 fields, 2" + each +
           " (the key code field has none); the yen sign is written as the full-width character "
           "U+FFE5 (bytes EF BF A5), the separator is the byte 0x5C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(1, load(c.file));
    EXPECT_EQ(header(), console_.out);
    EXPECT_EQ("read_dic_file: Dictionary file error! Line no. = " + std::to_string(c.line_no) +
                  "\a\n" + note(c.line_no, c.help),
              console_.err);
  }
  // A bad line after Ctrl-Z is not read.
  EXPECT_EQ(-1, load("12\\Lights\\\n\x1a"
                     "bad after Ctrl-Z\n"));
  EXPECT_EQ(1, loaded_);
  EXPECT_EQ("", console_.err);
}

// A missing dictionary leaves an empty table and the run goes on; the
// default c2.dic may be missing without a word, a file the user named with
// -dic may not, and a folder is never read as an empty dictionary.
TEST_F(DicFileTest, AMissingFileLeavesAnEmptyTable) {
  const std::string system = "keytimer: can't open \"" + path_ + "\"\n";
  const std::string missing = "read_dic_file: can't open " + path_ +
                              ": No such file or directory; the listing shows the key codes\n";
  struct {
    bool debug, named;
    std::string err;
  } cases[] = {
      {false, false, ""},
      {true, false, system},
      {false, true, missing},
      {true, true, system + missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    platform::set_debug_mode(c.debug);
    std::memset(table_, 'z', sizeof table_);
    console_.err.clear();
    EXPECT_EQ(-1, read_dic_file(path_.c_str(), table_, "keytimer", c.named));
    EXPECT_STREQ("", table_[0].key_code);
    EXPECT_EQ("", console_.out);
    EXPECT_EQ(c.err, console_.err);
    EXPECT_STREQ("12", key_name_of("12", table_));
  }

  ASSERT_EQ(0, ::mkdir(path_.c_str(), 0700));
  std::memset(table_, 'z', sizeof table_);
  console_.err.clear();
  EXPECT_EQ(-1, testing::exit_status_of(
                    [&] { loaded_ = read_dic_file(path_.c_str(), table_, "keytimer"); }));
  ::rmdir(path_.c_str());
  EXPECT_EQ(-1, loaded_);
  EXPECT_STREQ("", table_[0].key_code);
  EXPECT_EQ(header(), console_.out);
  EXPECT_EQ(
      "read_dic_file: Can't read " + path_ + ": Is a directory; the listing shows the key codes\n",
      console_.err);
}

// A byte order mark does not become part of the first key code.
TEST_F(DicFileTest, AByteOrderMarkIsSkipped) {
  ASSERT_EQ(-1, load("\xEF\xBB\xBF"
                     "12\\Lights\\\r\n"));
  EXPECT_EQ(1, loaded_);
  EXPECT_EQ("", console_.err);
  EXPECT_STREQ("Lights", key_name_of("12", table_));
}

// A schedule that names a key by its name, not its code: the listing would
// show it as if it were right, but the unit receives the name. One warning
// per schedule line, naming it; a text that is a code as well is a code.
TEST_F(DicFileTest, ANameUsedAsAKeyCodeIsWarnedAbout) {
  const std::string schedule = path_ + ".dat";
  std::ofstream(schedule, std::ios::binary)
      << "# lights on weekdays, the power at night\n"
         "0111110\\0000\\00\\00\\07\\00\\00\\Lights\\3\\Wake up\\1\\\n"
         "1111111\\0000\\00\\00\\23\\00\\00\\Power\\0\\Power off\\0\\\n"
         "0000000\\2027\\01\\01\\00\\00\\00\\12\\10\\\\1\\\n";
  testing::fake_clock clock(testing::jst(2026, 12, 30, 8));
  std::vector<prog_entry> entries(static_cast<std::size_t>(run_settings.prog_num));
  std::int16_t scheduled = -2;
  ASSERT_EQ(-1, testing::exit_status_of([&] {
    scheduled = read_data_file(schedule.c_str(), entries.data(), "keytimer");
  }));
  ASSERT_EQ(5 + 7 + 1, scheduled);
  prog = entries.data();
  real_prog_num = scheduled;
  EXPECT_EQ(3u, last_loaded_codes().lines.size());  // one a line of the schedule

  const int status = load("12\\Lights\\\nPower\\Power\\\n");
  // What was kept for the check goes once the dictionary is read.
  EXPECT_TRUE(last_loaded_codes().lines.empty());
  EXPECT_EQ(nullptr, last_loaded_codes().table);
  prog = nullptr;
  real_prog_num = 0;
  free_entry_texts(entries.data(), scheduled);
  std::remove(schedule.c_str());
  EXPECT_EQ(-1, status);
  EXPECT_EQ("read_dic_file: " + schedule + ", line 2: the key code \"Lights\" is a name in " +
                path_ +
                ", not a code; the unit receives \"Lights\" as it stands (its code is \"12\")\n",
            console_.err);
}

}  // namespace
}  // namespace keytimer
