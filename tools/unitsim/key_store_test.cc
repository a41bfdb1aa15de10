/*
 * Exercises the key table at three levels: key numbers to indexes and back, the record text it
 * reads and writes, and the files it loads and saves. Text tests pass strings straight to
 * load_text and compare with text(), while file tests read the saved bytes back with plain
 * streams, so save is not checked by load. Line splitting is held against keytimer's own
 * text_reader, which serves as the reference for CR, LF, Ctrl-Z and long lines. Files live in
 * fresh folders under /tmp, so the tests leave no state for one another.
 */
#include "key_store.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text_file.h"

namespace unitsim {
namespace {

// The index is the first number times 41 plus the second: "3,17" is 3 * 41 + 17 = 140, and "5,40"
// is 245, the last of 246 keys. Leading zeros, signs, spaces and a third number give -1, which
// leaves one spelling per key.
TEST(KeyIndex, OnlyCanonicalKeyNumbersOfTheUnit) {
  struct {
    const char* text;
    int index;
  } cases[] = {
      {"0,0", 0},   {"0,40", 40}, {"1,0", 41},   {"3,17", 140}, {"5,40", 245},
      {"0,41", -1}, {"6,0", -1},  {"01,0", -1},  {"0,00", -1},  {"", -1},
      {",", -1},    {"0,", -1},   {",0", -1},    {"a,b", -1},   {"0,0 ", -1},
      {" 0,0", -1}, {"-1,0", -1}, {"0,0,0", -1}, {"100,0", -1}, {"0;0", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.index, key_index(c.text));
    // An index of -1 has no name to turn back into; for the others the way back must give the very
    // same text.
    if (c.index >= 0) {
      EXPECT_EQ(c.text, key_name(c.index));
    }
  }
}

// The length field is hexadecimal and counts items of two characters, so "0a" announces 10 items
// and 20 characters. The records come out of order, with mixed line ends and an empty last line,
// and must load all the same.
TEST(KeyStore, KeepsTheLengthFieldAsStoredAndWritesAllKeysInOrder) {
  key_store keys;
  std::string error;
  ASSERT_TRUE(keys.load_text(
      "/r 0,1\r\n0aA1A2A3A4A5A6A7A8A9AA\r\n/r 5,40\n03A1b23F\n/r 1,0\n00\n\n", "k", &error))
      << error;
  EXPECT_TRUE(keys[1].used);
  EXPECT_EQ("0a", keys[1].length);
  EXPECT_EQ(10, keys[1].items());
  EXPECT_EQ("A1b23F", keys[245].data);
  // Key 1,0 was loaded with length 00, which leaves it as unused as a key the text never named.
  EXPECT_FALSE(keys[41].used);

  std::string text = keys.text();
  std::istringstream in(text);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) ++lines;
  // Two lines for each of the 246 keys, used or not.
  EXPECT_EQ(492, lines);
  EXPECT_EQ(0u, text.find("/r 0,0\n00\n/r 0,1\n0aA1A2A3A4A5A6A7A8A9AA\n/r 0,2\n00\n"));
  // The order runs from 0,40 straight on to 1,0, because the second number ends at 40.
  EXPECT_NE(std::string::npos, text.find("/r 0,40\n00\n/r 1,0\n00\n/r 1,1\n"));
  // The last record is 8 bytes of key line and 9 of data line, line ends included, so it must
  // start 17 bytes before the end.
  EXPECT_EQ(text.size() - 17, text.find("/r 5,40\n03A1b23F\n"));

  // What was written reads back the same.
  key_store again;
  ASSERT_TRUE(again.load_text(text, "k2", &error)) << error;
  EXPECT_EQ(text, again.text());
}

// A load is all or nothing: the first two cases hold a good record for 0,0 ahead of the bad line,
// and even that one must not be taken. Line numbers in the messages count from 1.
TEST(KeyStore, BadFilesNameTheLineAndChangeNoKey) {
  struct {
    std::string text, error;
  } cases[] = {
      {"/r 0,0\n01AA\n03A1\n", "f:3: expected a key line \"/r K\""},
      {"/r 0,0\n01AA\n/r 6,1\n00\n", "f:3: \"6,1\" is not a key number (0,0 to 5,40)"},
      {"/r 0,1\nXYAA\n", "f:2: the length field is not two hexadecimal digits"},
      {"/r 0,1\n0\n", "f:2: the length field is not two hexadecimal digits"},
      {"/r 0,1\n02AA\n", "f:2: the length field gives 2 items (4 characters) but 2 follow it"},
      {"/r 0,1\n01AAB\n", "f:2: the length field gives 1 items (2 characters) but 3 follow it"},
      {"/r 0,1\n00AA\n", "f:2: the length field gives 0 items (0 characters) but 2 follow it"},
      {"/r 0,1\n", "f:1: the file ends after a key line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    key_store keys;
    std::string error;
    // ZZ differs from the AA in the bad texts, so a half-done load would show. It also shows that
    // only the length field has to be hexadecimal, not the data.
    ASSERT_TRUE(keys.load_text("/r 0,0\n01ZZ\n", "ok", &error));
    EXPECT_FALSE(keys.load_text(c.text, "f", &error));
    EXPECT_EQ(c.error, error);
    EXPECT_EQ("ZZ", keys[0].data);
    EXPECT_FALSE(keys[1].used);
  }
}

// A fresh folder for the test's files, removed with them at the end.
class key_dir {
 public:
  key_dir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/unitsim-keys-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~key_dir() {
    // rmdir takes only an empty folder, so the files have to go first.
    for (const std::string& name : names()) std::remove(file(name).c_str());
    rmdir(path_.c_str());
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before a
    // caller opens the file again.
    std::ofstream(file(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream f(file(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    DIR* d = opendir(path_.c_str());
    // A folder that cannot be opened gives an empty list. The order is whatever readdir returns,
    // so callers should not rely on it.
    while (dirent* e = d ? readdir(d) : nullptr)
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    if (d) closedir(d);
    return out;
  }

 private:
  std::string path_;
};

// The unit reads a file's lines exactly as keytimer's text reader gives them.
TEST(DosLines, TheLinesKeytimerReads) {
  const std::string cases[] = {
      "/r 0,0\r\n01C3\r\n\x1a",  // CR LF, then the Ctrl-Z of an old editor
      "a\nb\r\nc",               // a last line without its end
      "a\rb\r\r\nc\r",           // a lone CR is an ordinary byte
      "a\r\x1a"
      "b\n",                             // a CR before the Ctrl-Z
      "one\n\x1atwo\nthree\n",           // nothing after the Ctrl-Z
      "\n\n\r\n",                        // empty lines
      std::string(1500, 'x') + "\ny\n",  // a line longer than the buffer
      std::string(1022, 'x') + "\r\nz",  // 1023 bytes with its LF
      std::string(1023, 'x') + "\nz",    // 1024: its LF comes alone
      "",
  };
  key_dir dir;
  for (const std::string& text : cases) {
    // PrintToString makes the control characters visible, and the cut at 40 keeps the 1500-byte
    // line out of the trace.
    SCOPED_TRACE(::testing::PrintToString(text.substr(0, 40)));
    dir.write("f", text);
    keytimer::platform::text_reader reader;
    ASSERT_TRUE(reader.open(dir.file("f").c_str()));
    std::vector<std::string> want;
    // The size matters: one byte goes to the terminating null, so a line is handed out in pieces
    // of at most 1023 bytes. The 1500 x's arrive as 1023 and 477, and dos_lines must cut at the
    // same place.
    char buf[1024];
    while (reader.read_line(buf, sizeof buf)) {
      std::string line = buf;
      // Only a piece that reached its line end carries an LF; a cut piece or an unfinished last
      // line does not.
      if (!line.empty() && line.back() == '\n') line.pop_back();
      want.push_back(line);
    }
    EXPECT_EQ(want, dos_lines(text));
  }
}

TEST(KeyStore, ReadsWhatKeytimerReads) {
  key_store keys;
  std::string error;
  ASSERT_TRUE(keys.load_text("/r 0,0\r\n01C3\r\n\x1a", "k", &error)) << error;
  EXPECT_EQ("C3", keys[0].data);
  // The text after the Ctrl-Z would fail the load if it were read, since "not read" has no valid
  // length field.
  ASSERT_TRUE(keys.load_text("/r 0,1\n02A1B2\n\x1a/r 0,2\nnot read\n", "k", &error)) << error;
  EXPECT_EQ("A1B2", keys[1].data);
  // A CR that ends no line is part of the line, as keytimer reads it.
  EXPECT_FALSE(keys.load_text("/r 0,3\n01C3\r", "k", &error));
  EXPECT_EQ("k:2: the length field gives 1 items (2 characters) but 3 follow it", error);
}

// A save writes as keytimer's does: the whole file or nothing, with the mode
// fopen gives a new file, a replaced file's own mode kept.
TEST(KeyStore, SavesWholeWithTheModeFopenGives) {
  key_dir dir;
  key_store keys;
  std::string error;
  ASSERT_TRUE(keys.load_text("/r 2,3\n01Cd\n", "k", &error));
  // fopen asks for 0666, and a mask of 027 leaves 0640, a mode that the common mask 022 would not
  // give.
  mode_t old_mask = umask(027);
  bool saved = keys.save(dir.file("new.txt"), &error);
  // Restored before the assertion, which may leave the test early; the mask belongs to the whole
  // process.
  umask(old_mask);
  ASSERT_TRUE(saved) << error;
  struct stat st;
  ASSERT_EQ(0, stat(dir.file("new.txt").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ(keys.text(), dir.read("new.txt"));

  dir.write("old.txt", "an older file\n");
  // chmod ignores the mask, and 0604 is unlike what a new file would get here, so a mode that was
  // not carried over shows.
  ASSERT_EQ(0, chmod(dir.file("old.txt").c_str(), 0604));
  ASSERT_TRUE(keys.save(dir.file("old.txt"), &error)) << error;
  ASSERT_EQ(0, stat(dir.file("old.txt").c_str(), &st));
  EXPECT_EQ(0604u, st.st_mode & 07777);
  EXPECT_EQ(keys.text(), dir.read("old.txt"));
  EXPECT_EQ(2u, dir.names().size());  // no temporary file left

  // A full disk is an error, never a success.
  EXPECT_FALSE(keys.save("/dev/full", &error));
  // The device opens normally and refuses the bytes, so this message can come only from a write or
  // a flush.
  EXPECT_EQ("/dev/full: No space left on device", error);
}

TEST(KeyStore, FilesOnDisk) {
  char dir[] = "/tmp/unitsim-keys-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  std::string path = std::string(dir) + "/keys.txt";
  key_store keys;
  std::string error;
  EXPECT_FALSE(keys.load(path, &error));
  EXPECT_EQ(path + ": No such file or directory", error);
  {
    // The inner block closes the stream, so the record is on disk before load reads it.
    std::ofstream f(path);
    f << "/r 2,3\n01Cd\n";
  }
  ASSERT_TRUE(keys.load(path, &error)) << error;
  // Key 2,3 is 2 * 41 + 3 = 85.
  EXPECT_EQ("Cd", keys[85].data);
  ASSERT_TRUE(keys.save(path, &error)) << error;
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  // Saving over the loaded file replaces its single record with the full table.
  EXPECT_EQ(keys.text(), s.str());
  EXPECT_FALSE(keys.save(std::string(dir) + "/none/keys.txt", &error));
  EXPECT_EQ(std::string(dir) + "/none/keys.txt: No such file or directory", error);
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace unitsim
