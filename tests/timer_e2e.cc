// The built program's timer run: entries a few seconds ahead fire their key
// codes on their seconds, through the connection step, the listing and the
// waits, to the normal end with status 1.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const std::string BIN = KEYTIMER_BIN;
const std::string HEADER =
    "\n---------------- print sorted database ----------------------------------------\n";
const char* WEEKDAYS[] = {"\x93\xfa", "\x8c\x8e", "\x89\xce", "\x90\x85",
                          "\x96\xd8", "\x8b\xe0", "\x93\x79"};

// A schedule entry at a time value, as a data line and as the listing shows
// it (without the dictionary: the code stands for its name).
struct entry {
  time_t at;
  std::string code;
  int wait;
  std::string comment;

  std::tm local() const {
    time_t shifted = at + 9 * 3600;
    std::tm x{};
    gmtime_r(&shifted, &x);
    return x;
  }
  std::string data_line() const {
    std::tm x = local();
    char line[160];
    std::snprintf(line, sizeof line,
                  "0000000\\%04d\\%02d\\%02d\\%02d\\%02d\\%02d\\%s\\%d\\%s\\1\\\n",
                  x.tm_year + 1900, x.tm_mon + 1, x.tm_mday, x.tm_hour, x.tm_min, x.tm_sec,
                  code.c_str(), wait, comment.c_str());
    return line;
  }
  std::string listed(const std::string& name) const {
    std::tm x = local();
    char line[160];
    std::snprintf(line, sizeof line, "%04d-%02d-%02d (%s) %02d:%02d:%02d  %dsec. %s %s",
                  x.tm_year + 1900, x.tm_mon + 1, x.tm_mday, WEEKDAYS[x.tm_wday], x.tm_hour,
                  x.tm_min, x.tm_sec, wait, name.c_str(), comment.c_str());
    return line;
  }
};

std::string schedule_of(const std::vector<entry>& entries) {
  std::string text = "# written by the end-to-end test\n";
  for (const auto& e : entries) text += e.data_line();
  return text;
}

// The "Last sorted date" line of the first pass, whatever second it shows.
bool is_last_sorted_line_of_pass_one(const std::string& line) {
  const std::string tail = "  <------------------ Last sorted date (     1 week) ";
  return line.size() == 24 + tail.size() && line.compare(24, std::string::npos, tail) == 0 &&
         line[4] == '-' && line[10] == ' ' && line[11] == '(';
}

// Splits the standard output at the "Last sorted date" line: what comes
// before it, and after it.
void split_at_last_sorted(const std::string& out, std::string& before, std::string& line,
                          std::string& after) {
  std::size_t mark = out.find("  <------------------ Last sorted date");
  ASSERT_NE(std::string::npos, mark) << out;
  std::size_t start = out.rfind('\n', mark) + 1;
  std::size_t end = out.find('\n', mark);
  before = out.substr(0, start);
  line = out.substr(start, end - start);
  after = out.substr(end + 1);
}

TEST(TimerE2E, TestModeRunsItsWholeCourseWithoutAUnit) {
  e2e::temp_dir dir;
  time_t now = time(nullptr);
  std::vector<entry> entries = {{now + 2, "12", 1, "first"}, {now + 3, "5", 0, "second"}};
  dir.write("t.dat", schedule_of(entries));
  const std::string tty = dir.file("no-such-device");
  e2e::result r =
      e2e::run({BIN, "-T", "-tty", tty, "-file", dir.file("t.dat"), "-dic", dir.file("none.dic")},
               "", 15, {"LC_ALL=C"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Test Mode(not send data to tty device)\n", r.err);
  std::string before, line, after;
  split_at_last_sorted(r.out, before, line, after);
  EXPECT_EQ("ttydev = " + tty + "\nCrossam2 data file = " + dir.file("t.dat") + "\n" + HEADER +
                entries[0].listed("12") + "\n" + entries[1].listed("5") + "\n",
            before);
  EXPECT_TRUE(is_last_sorted_line_of_pass_one(line)) << line;
  EXPECT_EQ(entries[0].listed("12") + " ...Done\a\n" + entries[1].listed("5") + " ...Done\a\n",
            after);
}

}  // namespace
