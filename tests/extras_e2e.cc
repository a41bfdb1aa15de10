// The built program's long options against the simulated unit: --check (no
// device, the next firings), --send (one code, as the timer fires it) and
// --verify (the unit's keys against a file, nothing written), with their
// output, their statuses and what the unit heard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

const std::string BIN = KEYTIMER_BIN;
const std::string EXAMPLES = EXAMPLES_DIR;
const std::string THU = "\x96\xd8", FRI = "\x8b\xe0", SAT = "\x93\x79";
// The comment of the weekend line of examples/c2.dat, in Shift-JIS.
const std::string WEEKEND = "\x8b\x4e\x8f\xb0 (\x8b\x78\x93\xfa)";

// Runs keytimer with the words after "-tty LINK" and waits until the unit has
// seen the line closed again (when it was opened at all).
// The bytes of the program's texts are compared as they stand (LC_ALL=C)
// unless `locale` says otherwise.
e2e::result run_with(e2e::unit_sim& unit, const std::vector<std::string>& words,
                     const std::string& locale = "C") {
  std::vector<std::string> argv{BIN, "-tty", unit.link()};
  argv.insert(argv.end(), words.begin(), words.end());
  e2e::result r = e2e::run(argv, "", 15, {"LC_ALL=" + locale});
  EXPECT_TRUE(unit.wait_closed());
  return r;
}

// What the unit heard since its event number `from`: the opening and
// closing of the line left out.
std::vector<std::string> heard_since(const e2e::unit_sim& unit, std::size_t from) {
  std::vector<std::string> all = unit.events();
  std::vector<std::string> heard;
  for (std::size_t i = from; i < all.size(); ++i)
    if (all[i] != "open" && all[i] != "close") heard.push_back(all[i]);
  return heard;
}

const std::vector<std::string> CONNECTION = {"probe c", "probe /c", "phrase ok"};

// --help and --version answer on the standard output with status 0; the
// system's -help and -version keep their streams and status 1.
TEST(ExtrasE2E, HelpAndVersion) {
  struct {
    const char* word;
    int status;
    std::string out_start, err;
  } cases[] = {
      {"--help", 0, "Usage: " + BIN + " [OPTION]...\n", ""},
      {"--version", 0, "keytimer 1.26\n", ""},
      {"-version", 1, "Version no. = 1.26\n", ""},
      {"-help", 1, "", "Usage: " + BIN + "\n  [-file filename]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    e2e::result r = e2e::run({BIN, c.word}, "", 5, {"LC_ALL=C"});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out_start, r.out.substr(0, c.out_start.size()));
    EXPECT_EQ(c.err, r.err.substr(0, c.err.size()));
    EXPECT_EQ(c.err.empty(), r.err.empty());
  }
}

// --check reads the files as a run does and lists what the timer will fire;
// the unit on the line never hears of it.
TEST(ExtrasE2E, CheckListsTheNextFiringsAndOpensNoDevice) {
  e2e::temp_dir dir;
  dir.write("bad.dat", "# a comment\n0111110\\0000\\00\n");
  dir.write("cut.dat", "0111110\\0000\\00\\00\\07\\00\\00\\12\\300\\Wake\\1\\\n");
  dir.write("once.dat", "0000000\\2027\\01\\01\\00\\00\\00\\20\\10\\\\1\\\n");
  const std::string dat = EXAMPLES + "/c2.dat", dic = EXAMPLES + "/c2.dic";
  const std::string files =
      "Crossam2 data file = " + dat + "\nCrossam2 dictionary file = " + dic + "\n";
  // Wednesday 2030-01-02 12:00:00 (JST): the weekly lines have come round to
  // that week.
  const std::string wed_noon = "20300102120000";
  // The example's single date lies behind that moment.
  const std::string PASSED = "read_data_file: " + dat +
                             ", line 32: the date 2027-01-01 00:00:00 has passed; the entry will "
                             "never fire\n";
  // The example from Monday 2026-12-21 06:59:00 for 20 firings: every day
  // of the two weeks, the 1 January date not before them. (The -test clock
  // runs on from its moment: a second before the first entry, a start
  // under load had already passed it.)
  std::string two_weeks;
  {
    const char* const names[7] = {"\x93\xfa", "\x8c\x8e", "\x89\xce", "\x90\x85",
                                  "\x96\xd8", "\x8b\xe0", "\x93\x79"};
    for (int d = 21; d <= 30; ++d) {
      const int w = (d - 20) % 7;  // 2026-12-20 is a Sunday
      const std::string date = "2026-12-" + std::to_string(d) + " (" + names[w] + ") ";
      two_weeks += w == 0 || w == 6 ? date + "09:30:00  3sec. Lights " + WEEKEND + "\n"
                                    : date + "07:00:00  3sec. Lights Wake up\n";
      two_weeks += date + "23:00:00  0sec. Power Power off\n";
    }
  }
  struct {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string out, err;
  } cases[] = {
      {"the example schedule, two weeks before its single date",
       {"-file", dat, "-dic", dic, "-test", "20261221065900", "--check", "--next", "20"},
       0,
       files + two_weeks,
       ""},
      // A warning that changes no firing (a date that has passed) gives 2.
      {"the example schedule, four firings",
       {"-file", dat, "-dic", dic, "-test", wed_noon, "--check", "--next", "4"},
       2,
       files + "2030-01-02 (\x90\x85) 23:00:00  0sec. Power Power off\n" + "2030-01-03 (" + THU +
           ") 07:00:00  3sec. Lights Wake up\n" + "2030-01-03 (" + THU +
           ") 23:00:00  0sec. Power Power off\n" + "2030-01-04 (" + FRI +
           ") 07:00:00  3sec. Lights Wake up\n",
       PASSED},
      {"short mode leaves out the unmarked power-off",
       {"-file", dat, "-dic", dic, "-test", wed_noon, "-short", "--check", "--next=3"},
       2,
       "Short list Mode\n" + files + "2030-01-03 (" + THU + ") 07:00:00  3sec. Lights Wake up\n" +
           "2030-01-04 (" + FRI + ") 07:00:00  3sec. Lights Wake up\n" + "2030-01-05 (" + SAT +
           ") 09:30:00  3sec. Lights " + WEEKEND + "\n",
       PASSED},
      {"a single date: the timer ends after it",
       {"-file", dir.file("once.dat"), "-dic", dic, "-test", "20261231120000", "--check"},
       0,
       "Crossam2 data file = " + dir.file("once.dat") + "\nCrossam2 dictionary file = " + dic +
           "\n2027-01-01 (\x8b\xe0) 00:00:00  10sec. \x98\x5e\x89\xe6 \n" + BIN +
           ": no more firings: the timer ends\n",
       ""},
      // The readers' warnings come as in a run; the files still load. A
      // field cut changes what the line fires: 3, and the line named last.
      {"a warning, and a dictionary that is not there",
       {"-file", dir.file("cut.dat"), "-dic", dir.file("none.dic"), "-test", wed_noon, "--check",
        "--next", "1"},
       3,
       "Crossam2 data file = " + dir.file("cut.dat") + "\n2030-01-03 (" + THU +
           ") 07:00:00  30sec. 12 Wake\n",
       "read_data_file: " + dir.file("cut.dat") +
           ", line 1: the wait field (3 bytes) is cut to its first 2 bytes: \"30\"\n"
           "read_dic_file: can't open " +
           dir.file("none.dic") + ": No such file or directory; the listing shows the key codes\n" +
           BIN + ": --check: " + dir.file("cut.dat") +
           ", line 1: what the line fires or when is not what it says\n"},
      {"a dictionary that is not there: a warning alone",
       {"-file", dir.file("once.dat"), "-dic", dir.file("none.dic"), "-test", "20261231120000",
        "--check", "--next", "1"},
       2,
       "Crossam2 data file = " + dir.file("once.dat") +
           "\n2027-01-01 (\x8b\xe0) 00:00:00  10sec. 20 \n",
       "read_dic_file: can't open " + dir.file("none.dic") +
           ": No such file or directory; the listing shows the key codes\n"},
      {"a schedule that cannot be opened",
       {"-file", dir.file("none.dat"), "--check"},
       1,
       "",
       BIN + ": can't open \"" + dir.file("none.dat") +
           "\"\nread_data_file: " + dir.file("none.dat") + ": No such file or directory\n"},
      {"a bad line",
       {"-file", dir.file("bad.dat"), "-dic", dic, "--check"},
       1,
       "Crossam2 data file = " + dir.file("bad.dat") + "\n",
       "read_data_file: Data file error! Line no. = 2\a\nread_data_file: " + dir.file("bad.dat") +
           ", line 2: 2 fields, 11 expected; each field ends with a backslash (the month field "
           "has none)\n"},
  };
  e2e::unit_sim unit(std::vector<std::string>{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{BIN, "-tty", unit.link()};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    e2e::result r = e2e::run(argv, "", 10, {"LC_ALL=C"});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("ttydev = " + unit.link() + "\n" + c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }
  EXPECT_EQ(std::vector<std::string>{"start " + unit.link()}, unit.events());
}

// A listing that cannot be written (a full disk) checked nothing for its
// reader: --check ends with 1 and says so on the error stream; the files
// themselves are good.
TEST(ExtrasE2E, CheckToAFullDiskIsAnError) {
  e2e::temp_dir dir;
  dir.write("t.dat", "0111110\\0000\\00\\00\\07\\00\\00\\12\\3\\Wake\\1\\\n");
  dir.write("t.dic", "12\\Lights\\\n");
  const std::vector<std::string> check = {
      BIN,     "-file",          dir.file("t.dat"), "-dic", dir.file("t.dic"),
      "-test", "20261225120000", "--check"};
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
  argv.insert(argv.end(), check.begin(), check.end());
  e2e::result r = e2e::run(argv, "", 10, {"LC_ALL=C"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(BIN +
                ": --check: the listing could not be written to the standard output: No space "
                "left on device\n",
            r.err);
  // The same check to a pipe that takes it.
  e2e::result good = e2e::run(check, "", 10, {"LC_ALL=C"});
  EXPECT_EQ(0, good.status) << good.err;
}

// --send connects as a run does and sends CR, the code, CR: the unit logs
// an empty line and the code. A code that a schedule could not hold is
// refused before anything is sent.
TEST(ExtrasE2E, SendFiresOneCode) {
  const std::string dic = EXAMPLES + "/c2.dic";
  const std::string dic_line = "Crossam2 dictionary file = " + dic + "\n";
  struct {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string out, err;
    std::vector<std::string> heard;
    std::string locale = "C";
  } cases[] = {
      {"a key code", {"--send", "12"}, 0, "", "", {"cr", "key 12", "cr"}},
      {"a name from the dictionary",
       {"-dic", dic, "--send", "Lights"},
       0,
       dic_line,
       "",
       {"cr", "key 12", "cr"}},
      {"a name as a UTF-8 terminal shows it",
       {"-dic", dic, "--send", "\xe9\x8c\xb2\xe7\x94\xbb"},
       0,
       dic_line,
       "",
       {"cr", "key 20", "cr"},
       "C.UTF-8"},
      {"a Shift-JIS name",
       {"-dic", dic, "--send=\x98\x5e\x89\xe6"},
       0,
       dic_line,
       "",
       {"cr", "key 20", "cr"}},
      {"a code of the dictionary is sent as it stands",
       {"-dic", dic, "--send", "5"},
       0,
       dic_line,
       "",
       {"cr", "key 5", "cr"}},
      {"a number the dictionary does not know goes as it stands",
       {"-dic", dic, "--send", "77"},
       0,
       dic_line,
       BIN + ": --send: 77 is neither a key code nor a name in " + dic +
           "; it is sent as it stands\n",
       {"cr", "key 77", "cr"}},
      {"a word the dictionary does not know is refused",
       {"-dic", dic, "--send", "Lightz"},
       1,
       dic_line,
       BIN + ": --send Lightz: not a number, nor a key code or a name in " + dic +
           "; nothing was sent (the nearest names: Lights (12), Power (5), \x98\x5e\x89\xe6 "
           "(20))\n",
       {}},
      {"seven bytes",
       {"-dic", dic, "--send", "1234567"},
       1,
       dic_line,
       BIN + ": --send 1234567: no name in " + dic + ", and longer than a key code (6 bytes)\n",
       {}},
      {"a backslash",
       {"--send", "1\\2"},
       1,
       "",
       BIN + ": --send: a key code holds no backslash and no control character\n",
       {}},
      {"a line end",
       {"--send", "1\r2"},
       1,
       "",
       BIN + ": --send: a key code holds no backslash and no control character\n",
       {}},
      {"a blank: no number, and no dictionary to name it",
       {"--send", "1 2"},
       1,
       "",
       BIN + ": --send 1 2: not a number, and c2.dic could not be read to name it; nothing was "
             "sent\n",
       {}},
      {"empty", {"--send", ""}, 1, "", BIN + ": --send: the key code is empty\n", {}},
      {"test mode sends nothing",
       {"-T", "--send", "12"},
       0,
       BIN + ": --send: test mode: nothing was sent; a run sends CR, 12, CR, CR\n",
       "Test Mode(not send data to tty device)\n",
       {}},
  };
  e2e::unit_sim unit(std::vector<std::string>{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = unit.events().size();
    e2e::result r = run_with(unit, c.words, c.locale);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("ttydev = " + unit.link() + "\n" + c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    std::vector<std::string> heard;
    if (!c.heard.empty()) {
      heard = CONNECTION;
      heard.insert(heard.end(), c.heard.begin(), c.heard.end());
    }
    EXPECT_EQ(heard, heard_since(unit, before));
  }
}

// The text of the file at `path`.
// Replaces the data line of key `key` ("/r KEY" line, then the data line).
std::string with_data(std::string file, const std::string& key, const std::string& data) {
  std::size_t at = file.find("/r " + key + "\n");
  at += 4 + key.size();
  std::size_t end = file.find('\n', at);
  return file.replace(at, end - at, data);
}

// --verify reads the unit's keys as a save does and compares them with the
// file; neither the unit nor the file is written.
// A unit that drops the line at the first byte of the code: --send waits
// until the bytes have left and the line is still there, so it ends with 1
// and says the code did not reach the unit, every time.
TEST(ExtrasE2E, SendToAUnitThatHangsUpEndsWith1) {
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    e2e::unit_sim unit({"--fail", "hangup"});
    e2e::result r = e2e::run({BIN, "-tty", unit.link(), "--send", "12"}, "", 15, {"LC_ALL=C"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ttydev = " + unit.link() + "\n", r.out);
    const std::string tail =
        BIN + ": --send: the line went away; the code did not reach the unit\n";
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    EXPECT_EQ(tail, r.err.substr(r.err.size() - tail.size()));
    EXPECT_NE(std::string::npos, r.err.find("tty device " + unit.link() + " went away")) << r.err;
  }
}

TEST(ExtrasE2E, VerifyComparesTheUnitWithAFile) {
  const std::string example = e2e::read_file(EXAMPLES + "/keys.txt");
  e2e::temp_dir dir;
  dir.write("same.txt", example);
  // 0,0 holds other items, 0,3 (not used in the unit) data; after the
  // items of 2,17 stands text that a load ignores.
  const std::string other = with_data(
      with_data(with_data(example, "0,0", "03A1B240"), "0,3", "01FF"), "2,17", "05C0FFEE0123 ok");
  dir.write("other.txt", other);
  dir.write("bad.txt", with_data(example, "5,40", "0Z"));
  dir.write("one.txt", "/r 2,17\n05C0FFEE0123\n");
  dir.write("one_other.txt", "/r 4,4\n05A1B2C3D4E5\n");
  dir.write("short.txt", example.substr(0, example.find("/r 0,3\n")));
  e2e::unit_sim unit;
  unit.start({"--keys", EXAMPLES + "/keys.txt", "--save-keys", unit.file("at_end.txt")});
  struct {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string out, err_end;  // err_end: the end of the error stream
    std::size_t reads;         // read commands the unit heard
  } cases[] = {
      {"all keys match",
       {"--verify", dir.file("same.txt")},
       0,
       "verify_data_all: the unit holds what " + dir.file("same.txt") + " holds (246 keys)\n",
       "Key 5,40 (data number = 1)\n",
       246},
      {"two keys differ",
       {"--verify", dir.file("other.txt")},
       1,
       "key 0,0: file 03A1B240, unit 03A1B23F\nkey 0,3: file 01FF, unit 00\n"
       "verify_data_all: 2 of 246 keys differ from " +
           dir.file("other.txt") + "\n",
       "Key 5,40 (data number = 1)\n",
       246},
      {"a record that a load refuses",
       {"--verify", dir.file("bad.txt")},
       1,
       "",
       "verify_data_all: " + dir.file("bad.txt") +
           ", line 492: bad data line for key 5,40 (expected two hexadecimal digits n, then at "
           "least 2 x n printable characters); nothing was sent\n",
       0},
      {"one key",
       {"--verify", dir.file("one.txt"), "-key", "2,17"},
       0,
       "verify_data: the unit holds what " + dir.file("one.txt") + " holds (1 key)\n",
       "Key 2,17 (data number = 5)\n",
       1},
      {"one key that differs",
       {"--verify", dir.file("one_other.txt"), "-key", "2,17"},
       1,
       "key 2,17: file 05A1B2C3D4E5, unit 05C0FFEE0123\nverify_data: 1 of 1 keys differ from " +
           dir.file("one_other.txt") + "\n",
       "Key 2,17 (data number = 5)\n",
       1},
      {"a file that ends early",
       {"--verify", dir.file("short.txt")},
       1,
       "",
       dir.file("short.txt") + " is somthing wrong !\nverify_data_all: " + dir.file("short.txt") +
           ", line 7: the file ends after 3 records, key 0,3 expected; nothing was sent (a file "
           "of one key is loaded with -key KEY)\n",
       0},
      {"a file that is not there",
       {"--verify", dir.file("none.txt")},
       1,
       "",
       "Can't open " + dir.file("none.txt") + "\nverify_data_all: " + dir.file("none.txt") +
           ": No such file or directory\n",
       0},
      {"a key that is not one",
       {"--verify", dir.file("one.txt"), "-key", "6,0"},
       1,
       "",
       "verify_data: -key 6,0 is not a key number of crossam2 (two numbers joined by a comma, "
       "0 to 5 and 0 to 40, such as 2,17)\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = unit.events().size();
    e2e::result r = run_with(unit, c.words);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("ttydev = " + unit.link() + "\n" + c.out, r.out) << r.err;
    // The per-key lines of a reading, or the whole of a refusal.
    ASSERT_GE(r.err.size(), c.err_end.size());
    EXPECT_EQ(c.err_end, c.reads ? r.err.substr(r.err.size() - c.err_end.size()) : r.err);
    std::size_t reads = 0, writes = 0;
    for (const std::string& e : heard_since(unit, before)) {
      reads += e.rfind("read ", 0) == 0;
      writes += e.rfind("write", 0) == 0;
    }
    EXPECT_EQ(c.reads, reads);
    EXPECT_EQ(0u, writes);
  }
  EXPECT_EQ(example, dir.read("same.txt"));
  EXPECT_EQ(0, unit.stop().status);
  EXPECT_EQ(example, e2e::read_file(unit.file("at_end.txt")));
}

}  // namespace
