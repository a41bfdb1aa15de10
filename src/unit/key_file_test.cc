#include "unit/key_file.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "settings/sizes.h"

namespace keytimer {
namespace {

TEST(KeyFile, DataLineCheck) {
  struct {
    const char* line;
    int n;
  } cases[] = {
      {"00\n", 0},
      {"00", 0},  // the last line of a file without its line end
      {"03A1B23F\n", 3},
      {"0aA1b2c3d4e5f60718293a\n", 10},
      {"0AA1b2c3d4e5f60718293a\n", 10},
      {"01ff\n", 1},
      // The items are taken as they stand, and what follows them is ignored.
      {"01zz\n", 1},
      {"01 ~\n", 1},
      {"02A1B2C\n", 2},
      {"01AB\n\n", 1},
      {"01AB\r\n", 1},  // a CR left over (CR CR LF in the file)
      {"00 a comment\n", 0},
      {"03A1B23F", 3},
      // Refused: the length field is not two hexadecimal digits.
      {"", -1},
      {"\n", -1},
      {"0\n", -1},
      {"Ng\n", -1},
      {" 1AB\n", -1},
      {"G0\n", -1},
      // Refused: fewer than 2 x n characters, or a byte a record cannot hold.
      {"02A1B\n", -1},
      {"02A1B", -1},
      {"01A\n", -1},
      {"01\x01"
       "A\n",
       -1},
      {"01A\r\n", -1},
      {"01A\x7f\n", -1},
      {"01A\xb1\n", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.n, check_data_line(c.line));
  }
  std::string longest = "FF" + std::string(510, 'e') + "\n";
  EXPECT_EQ(255, check_data_line(longest.c_str()));
  longest[300] = '\t';
  EXPECT_EQ(-1, check_data_line(longest.c_str()));
}

TEST(KeyFile, KeyLineOfAKey) {
  struct {
    const char* line;
    const char* key;
    bool is;
  } cases[] = {
      {"/r 0,0\n", "0,0", true},   {"/r 0,0", "0,0", true},     {"/r 5,40\n", "5,40", true},
      {"/r 0,1\n", "0,0", false},  {"/r 0,0 \n", "0,0", false}, {"/r 0,00\n", "0,0", false},
      {"/r  0,0\n", "0,0", false}, {"/w 0,0\n", "0,0", false},  {"/r 0,4\n", "0,40", false},
      {"", "0,0", false},          {"\n", "0,0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " " + c.key);
    EXPECT_EQ(c.is, is_key_line_of(c.line, c.key));
  }
}

TEST(KeyFile, KeyNumbersInFileOrder) {
  char keynum[8];
  struct {
    int k;
    const char* text;
  } cases[] = {{0, "0,0"}, {1, "0,1"}, {40, "0,40"}, {41, "1,0"}, {122, "2,40"}, {245, "5,40"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    key_number_of(c.k, keynum);
    EXPECT_STREQ(c.text, keynum);
  }
}

TEST(KeyFile, ARecordIsItsKeyLineAndItsDataLineEachEndedWithLf) {
  struct {
    const char* keynum;
    std::string data_line;
    std::string record;
  } cases[] = {
      {"0,0", "03A1B23F", "/r 0,0\n03A1B23F\n"},
      {"0,1", "00", "/r 0,1\n00\n"},
      {"5,40", "0aA1b2c3d4e5f60718293a", "/r 5,40\n0aA1b2c3d4e5f60718293a\n"},
      {"2,17", "02 ~!\"", "/r 2,17\n02 ~!\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keynum);
    EXPECT_EQ(std::string("/r ") + c.keynum, key_line(c.keynum));
    EXPECT_EQ(c.record, key_record(c.keynum, c.data_line));
  }
}

class KeyFileReader : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "key_file_test_" + std::to_string(::getpid()) + ".txt";
  }
  void TearDown() override { std::remove(path_.c_str()); }
  void write(const std::string& content) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  std::string path_;
  char line_[DATA_LEN];
};

TEST_F(KeyFileReader, RecordsWithEitherLineEndAndTheirLineNumbers) {
  write("/r 0,0\r\n03A1B23F\r\n/r 0,1\n00\n/r anything\n0102");
  key_file_reader r;
  ASSERT_TRUE(r.open(path_.c_str()));
  ASSERT_EQ(key_file_reader::record, r.next(line_));
  EXPECT_STREQ("03A1B23F\n", line_);
  EXPECT_EQ("/r 0,0\n", r.key_line());
  EXPECT_EQ(2, r.line_number());
  ASSERT_EQ(key_file_reader::record, r.next(line_));
  EXPECT_STREQ("00\n", line_);
  EXPECT_EQ(4, r.line_number());
  ASSERT_EQ(key_file_reader::record, r.next(line_));
  EXPECT_STREQ("0102", line_);
  EXPECT_EQ(6, r.line_number());
  EXPECT_EQ(key_file_reader::ended, r.next(line_));
}

TEST_F(KeyFileReader, EndsBeforeADataLine) {
  struct {
    const char* content;
    int records;
  } cases[] = {
      {"", 0},
      {"/r 0,0\n", 0},
      {"/r 0,0\n00\n/r 0,1\n", 1},
      {"/r 0,0\n00\n\x1a/r 0,1\n00\n", 1},  // Ctrl-Z ends the file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write(c.content);
    key_file_reader r;
    ASSERT_TRUE(r.open(path_.c_str()));
    for (int i = 0; i < c.records; ++i) ASSERT_EQ(key_file_reader::record, r.next(line_));
    EXPECT_EQ(key_file_reader::ended, r.next(line_));
  }
}

TEST_F(KeyFileReader, ALineLongerThanTheBufferIsCutAndTheRestIsALineOfItsOwn) {
  // 1023 characters fit; the rest is read as the next line, which an
  // all-keys load then finds where the next key line belongs.
  write("/r 0,0\n01" + std::string(1100, 'A') + "\n");
  key_file_reader r;
  ASSERT_TRUE(r.open(path_.c_str()));
  ASSERT_EQ(key_file_reader::record, r.next(line_));
  EXPECT_EQ(1023u, std::string(line_).size());
  EXPECT_EQ(key_file_reader::ended, r.next(line_));
  EXPECT_EQ(std::string(79, 'A') + "\n", r.key_line());
}

TEST_F(KeyFileReader, AByteOrderMarkAtTheStartIsSkipped) {
  write(
      "\xEF\xBB\xBF/r 0,0\r\n\xEF\xBB\xBF"
      "00\r\n");
  key_file_reader r;
  ASSERT_TRUE(r.open(path_.c_str()));
  ASSERT_EQ(key_file_reader::record, r.next(line_));
  EXPECT_EQ("/r 0,0\n", r.key_line());
  EXPECT_STREQ(
      "\xEF\xBB\xBF"
      "00\n",
      line_);  // only at the start of the file
  EXPECT_EQ(2, r.line_number());
}

TEST_F(KeyFileReader, AFolderCannotBeRead) {
  key_file_reader r;
  ASSERT_TRUE(r.open(::testing::TempDir().c_str()));
  EXPECT_EQ(key_file_reader::read_error, r.next(line_));
  EXPECT_FALSE(r.open((path_ + ".missing").c_str()));
}

// What the one writer of the format writes, the reader reads back as it
// stands: every record of an all-keys file, in key order, byte for byte.
TEST_F(KeyFileReader, AllKeysWrittenThroughTheRecordAreReadBackByteForByte) {
  std::string content;
  std::vector<std::string> data_lines;
  char keynum[8];
  for (int k = 0; k < 246; ++k) {
    std::string data;
    switch (k % 4) {
      case 0:
        data = "00";
        break;
      case 1:
        data = "03A1B23F";
        break;
      case 2:  // the length field as the unit sent it, lower case
        data = "0a" + std::string(20, static_cast<char>(' ' + k % 95));
        break;
      default:  // the most items, every record byte
        data = "FF";
        for (int i = 0; i < 510; ++i) data += static_cast<char>(0x20 + (i + k) % 95);
    }
    data_lines.push_back(data);
    key_number_of(k, keynum);
    content += key_record(keynum, data);
  }
  write(content);
  key_file_reader r;
  ASSERT_TRUE(r.open(path_.c_str()));
  std::string again;
  for (int k = 0; k < 246; ++k) {
    SCOPED_TRACE(k);
    key_number_of(k, keynum);
    ASSERT_EQ(key_file_reader::record, r.next(line_));
    EXPECT_TRUE(is_key_line_of(r.key_line().c_str(), keynum));
    EXPECT_EQ(key_line(keynum) + "\n", r.key_line());
    EXPECT_EQ(data_lines[k] + "\n", line_);
    EXPECT_EQ(static_cast<int>(data_lines[k].size() - 2) / 2, check_data_line(line_));
    std::string data = line_;
    data.pop_back();
    again += key_record(keynum, data);
  }
  EXPECT_EQ(key_file_reader::ended, r.next(line_));
  r.close();
  EXPECT_EQ(content, again);
}

}  // namespace
}  // namespace keytimer
