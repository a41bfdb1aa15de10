#include "key_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace unitsim {
namespace {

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
    if (c.index >= 0) {
      EXPECT_EQ(c.text, key_name(c.index));
    }
  }
}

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
  EXPECT_FALSE(keys[41].used);

  std::string text = keys.text();
  std::istringstream in(text);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) ++lines;
  EXPECT_EQ(492, lines);
  EXPECT_EQ(0u, text.find("/r 0,0\n00\n/r 0,1\n0aA1A2A3A4A5A6A7A8A9AA\n/r 0,2\n00\n"));
  EXPECT_NE(std::string::npos, text.find("/r 0,40\n00\n/r 1,0\n00\n/r 1,1\n"));
  EXPECT_EQ(text.size() - 17, text.find("/r 5,40\n03A1b23F\n"));

  // What was written reads back the same.
  key_store again;
  ASSERT_TRUE(again.load_text(text, "k2", &error)) << error;
  EXPECT_EQ(text, again.text());
}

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
    ASSERT_TRUE(keys.load_text("/r 0,0\n01ZZ\n", "ok", &error));
    EXPECT_FALSE(keys.load_text(c.text, "f", &error));
    EXPECT_EQ(c.error, error);
    EXPECT_EQ("ZZ", keys[0].data);
    EXPECT_FALSE(keys[1].used);
  }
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
    std::ofstream f(path);
    f << "/r 2,3\n01Cd\n";
  }
  ASSERT_TRUE(keys.load(path, &error)) << error;
  EXPECT_EQ("Cd", keys[85].data);
  ASSERT_TRUE(keys.save(path, &error)) << error;
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(keys.text(), s.str());
  EXPECT_FALSE(keys.save(std::string(dir) + "/none/keys.txt", &error));
  EXPECT_EQ(std::string(dir) + "/none/keys.txt: No such file or directory", error);
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace unitsim
