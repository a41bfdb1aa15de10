/*
 * Runs read_dic_file on files written to a temporary path and checks the table, the count and the
 * console text. Loading goes through exit_status_of, so a test sees either -1 with loaded_ set, or
 * the status of a reader that ended the program. Lookups through key_name_of then show what the
 * table means to the listing: a key that is not found comes back as its own code.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "schedule/schedule.h"
#include "scheduler/listing.h"
#include "settings/run_settings.h"
#include "testing/test_support.h"

namespace keytimer {
namespace {

class DicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_settings = run_settings_t{};
    std::memset(table_, 'z', sizeof table_);  // what an earlier owner left
  }
  void TearDown() override {
    std::remove(path_.c_str());
    run_settings = run_settings_t{};
  }
  int load(const std::string& bytes) {
    // Binary mode keeps the line ends and the 0x1A byte just as the test gives them.
    std::ofstream(path_, std::ios::binary) << bytes;
    console_.out.clear();
    console_.err.clear();
    return testing::exit_status_of(
        [&] { loaded_ = read_dic_file(path_.c_str(), table_, "keytimer"); });
  }
  std::string header() const { return "Crossam2 dictionary file = " + path_ + "\n"; }

  std::string path_ = ::testing::TempDir() + "dic_file_test." + std::to_string(::getpid());
  dic_entry table_[DIC_NUM];
  // The reader returns -1 or 0 to 80, so -99 shows that it never returned.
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
  EXPECT_EQ("", console_.err);
  // Seven bytes of code are cut to six, and the 18 bytes of name to 17, leaving room for the
  // terminator.
  EXPECT_STREQ("123456", table_[1].key_code);
  EXPECT_STREQ("A name of twenty ", table_[1].key_name);
  EXPECT_STREQ("", table_[4].key_code);  // the slot after the last is emptied
  // Of the two entries for "12" the first wins; "1" does not match as a prefix, nor "1234567" by
  // its first six bytes.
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
  // The entry with the empty code is counted and fills slot 1, so "5" in slot 2 is loaded but not
  // found.
  EXPECT_EQ(3, loaded_);
  EXPECT_STREQ("Lights", key_name_of("12", table_));
  EXPECT_STREQ("5", key_name_of("5", table_));
}

TEST_F(DicFileTest, EightyEntriesAtMost) {
  std::string file;
  for (int i = 1; i <= 85; ++i) file += std::to_string(i) + "\\key " + std::to_string(i) + "\\\n";
  // This line would end the program with status 1 if read; the loop stops at 80 entries before it.
  file += "bad line\n";
  ASSERT_EQ(-1, load(file));
  EXPECT_EQ(80, loaded_);
  EXPECT_EQ("", console_.err);
  EXPECT_STREQ("key 80", key_name_of("80", table_));
  EXPECT_STREQ("81", key_name_of("81", table_));
}

TEST_F(DicFileTest, BadLines) {
  struct {
    const char* file;
    int line_no;
  } cases[] = {
      {"# names\n\n12\\Lights\n5\\Five\\\n", 3},
      {"12\\Lights\\\nno separator\n", 2},
      {"   \n", 1},
      {"12\\Lights\\\n\x1a"
       "bad after Ctrl-Z\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A line_no of 0 marks the file that loads: reading ends at the 0x1A byte, so the bad text
    // after it is not seen.
    if (c.line_no == 0) {
      EXPECT_EQ(-1, load(c.file));
      EXPECT_EQ(1, loaded_);
      continue;
    }
    EXPECT_EQ(1, load(c.file));
    EXPECT_EQ(header(), console_.out);
    EXPECT_EQ(
        "read_dic_file: Dictionary file error! Line no. = " + std::to_string(c.line_no) + "\a\n",
        console_.err);
  }
}

TEST_F(DicFileTest, AMissingFileLeavesAnEmptyTable) {
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    run_settings.debug_mode = debug;
    // Filled again each round, so the empty key_code below must come from this call.
    std::memset(table_, 'z', sizeof table_);
    console_.err.clear();
    EXPECT_EQ(-1, read_dic_file(path_.c_str(), table_, "keytimer"));
    EXPECT_STREQ("", table_[0].key_code);
    EXPECT_EQ("", console_.out);
    EXPECT_EQ(debug ? "keytimer: can't open \"" + path_ + "\"\n" : "", console_.err);
    EXPECT_STREQ("12", key_name_of("12", table_));
  }
}

}  // namespace
}  // namespace keytimer
