// What people type, against the built program and the simulated unit: a
// command line on which one option would undo another is refused before the
// line is opened, unknown words and missing values are named, numbers that
// are not numbers are said, and --send refuses a mistyped name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

const std::string BIN = KEYTIMER_BIN;
const std::string EXAMPLES = EXAMPLES_DIR;

std::string usage() {
  return "Usage: " + BIN +
         "\n"
         "  [-file filename] [-dic filename] [-tty device_filename] [-no_rsinit] [-help]\n"
         "  [-init] [-T(est mode)] [-D(ebug message mode)] [-version] [-short]\n"
         "  [-correct_sec sec] [-correct_sec_week sec] [-correct_sec_month sec]\n"
         "  [-prog_num number] [-slow] [-key key_number] [-load filename] [-save filename]\n"
         "  [-test YYYYMMDDHHMMSS]\n";
}

// What the unit heard since its event number `from`, the opening and
// closing of the line left out.
std::vector<std::string> heard_since(const e2e::unit_sim& unit, std::size_t from) {
  std::vector<std::string> all = unit.events();
  std::vector<std::string> heard;
  for (std::size_t i = from; i < all.size(); ++i)
    if (all[i] != "open" && all[i] != "close") heard.push_back(all[i]);
  return heard;
}

const std::string SCHEDULE = "0111110\\0000\\00\\00\\07\\00\\00\\12\\3\\Wake up\\1\\\n";
const std::string ONE_KEY = "/r 2,17\n05C0FFEE0123\n";

// Replaces every "FOLDER" by the folder's path.
std::string in_folder(std::string text, const std::string& dir) {
  for (std::size_t at = 0; (at = text.find("FOLDER", at)) != std::string::npos; at += dir.size())
    text.replace(at, 6, dir);
  return text;
}

// One file name for -file, -save and -load: a command line on which the
// last one would turn the job onto another file, or on which two jobs are
// given, is refused before the line is opened; the files stay as they were.
// The job's file given last works as it always did.
TEST(TypedE2E, OneFileNameForThreeOptionsCannotDestroyAFile) {
  struct {
    const char* name;
    std::vector<std::string> words;  // after -tty LINK; files in the test's folder
    int status;
    std::string out, err;  // FOLDER/ stands for the test's folder
    std::vector<std::string> heard;
    std::string k_txt;  // what k.txt holds afterwards ("" when it is not there)
  } cases[] = {
      {"a save, then -file",
       {"-save", "k.txt", "-file", "week.dat"},
       1,
       "",
       ": -file week.dat after -save k.txt: the key data would be saved to week.dat, not k.txt "
       "(-file, -save and -load name one file, the last one given)\n",
       {},
       ""},
      {"a load, then -file",
       {"-load", "b.txt", "-file", "week.dat"},
       1,
       "",
       ": -file week.dat after -load b.txt: the key data would be loaded from week.dat, not b.txt "
       "(-file, -save and -load name one file, the last one given)\n",
       {},
       ""},
      {"a save, then a load",
       {"-save", "k.txt", "-load", "b.txt"},
       1,
       "",
       ": -save k.txt and -load b.txt cannot be used together: only the save would run, and it "
       "would overwrite b.txt, the file to load\n",
       {},
       ""},
      {"a load, then a save",
       {"-load", "b.txt", "-save", "k.txt"},
       1,
       "",
       ": -load b.txt and -save k.txt cannot be used together: only the save would run, writing "
       "k.txt, and nothing would be loaded from b.txt\n",
       {},
       ""},
      {"-init with a save",
       {"-init", "-save", "k.txt"},
       1,
       "Initialize crossam2\n",
       ": -init and -save k.txt cannot be used together: the unit would only be initialised, and "
       "nothing saved to k.txt\n",
       {},
       ""},
      {"a load with -init after it",
       {"-load", "b.txt", "-init"},
       1,
       "Initialize crossam2\n",
       ": -load b.txt and -init cannot be used together: the unit would only be initialised, and "
       "nothing loaded from b.txt\n",
       {},
       ""},
      {"-file, then the save's own file: the save",
       {"-file", "week.dat", "-save", "k.txt", "-key", "2,17"},
       0,
       "save_data: key 2,17 saved to FOLDER/k.txt\n",
       "",
       {"probe c", "probe /c", "phrase ok", "read 2,17 05"},
       ONE_KEY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::unit_sim unit;
    unit.dir().write("week.dat", SCHEDULE);
    unit.dir().write("b.txt", "/r 0,0\n00\n");
    unit.dir().write("keys.txt", ONE_KEY);
    unit.start({"--keys", unit.file("keys.txt")});
    std::vector<std::string> argv{BIN, "-tty", unit.link()};
    for (const std::string& w : c.words)
      argv.push_back(w.find('.') != std::string::npos ? unit.file(w) : w);
    e2e::result r = e2e::run(argv, "", 10, {"LC_ALL=C"});
    std::string err = c.err;
    // The file names in the messages are the paths given.
    for (const char* f : {"week.dat", "k.txt", "b.txt"})
      for (std::size_t at = 0; (at = err.find(f, at)) != std::string::npos;) {
        err.replace(at, std::strlen(f), unit.file(f));
        at += unit.file(f).size();
      }
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("ttydev = " + unit.link() + "\n" + in_folder(c.out, unit.dir().path()), r.out);
    if (c.err.empty())
      EXPECT_EQ("", r.err.substr(0, r.err.find("Key 2,17")));
    else
      EXPECT_EQ(BIN + err, r.err);
    EXPECT_TRUE(unit.wait_closed());
    EXPECT_EQ(c.heard, heard_since(unit, 1));
    EXPECT_EQ(SCHEDULE, unit.dir().read("week.dat"));
    EXPECT_EQ("/r 0,0\n00\n", unit.dir().read("b.txt"));
    EXPECT_EQ(c.k_txt, unit.dir().read("k.txt"));
  }
}

// A word that is no option, and a value option at the end of the line, are
// named before the system's usage text; the status stays 1 and nothing is
// opened.
TEST(TypedE2E, UnknownWordsAndMissingValuesAreNamed) {
  const std::string tryit = "Try '" + BIN + " --help'.\n";
  struct {
    std::vector<std::string> words;
    std::string out, err;
  } cases[] = {
      {{"--chek"}, "", BIN + ": unrecognized option '--chek'\n" + tryit + usage()},
      {{"-fil", "x"}, "", BIN + ": unrecognized option '-fil'\n" + tryit + usage()},
      {{"-T", "-file"},
       "",
       "Test Mode(not send data to tty device)\n" + BIN + ": option '-file' needs a value\n" +
           tryit + usage()},
      {{"--send"}, "", BIN + ": option '--send' needs a value\n" + tryit + usage()},
      {{"-short", "week.dat", "-T"},
       "Short list Mode\n",
       BIN + ": 'week.dat' is not an option (files are named with -file, -dic, -save, -load)\n" +
           tryit + usage()},
      // A clock correction that 16 bits cannot hold is refused, not wrapped
      // (40000 would set the clock forward by 25536 seconds); the line is
      // not opened.
      {{"-correct_sec", "40000", "-T"},
       "",
       "Test Mode(not send data to tty device)\n" + BIN +
           ": -correct_sec 40000 does not fit from -32768 to 32767 seconds\n"},
      // The system's own ends stay as they were.
      {{"-help"}, "", usage()},
  };
  e2e::unit_sim unit(std::vector<std::string>{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    std::vector<std::string> argv{BIN, "-tty", unit.link()};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    e2e::result r = e2e::run(argv, "", 10, {"LC_ALL=C"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ttydev = " + unit.link() + "\n" + c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }
  EXPECT_EQ(std::vector<std::string>{"start " + unit.link()}, unit.events());
}

bool fs_exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Replaces every "{D}" by the folder's path.
std::string in_dir(std::string text, const std::string& dir) {
  for (std::size_t at = 0; (at = text.find("{D}", at)) != std::string::npos; at += dir.size())
    text.replace(at, 3, dir);
  return text;
}

// A number field that is not a number, a dated line behind the clock, an
// empty key code, a year before 1970 and a month above 12 are said by the
// readers, one line each after the system's own, and the files still load;
// a number option that is not one is said after the walk, with the value as
// read. --check (which prints what a run prints) lists what the timer will
// fire; a timer run against the unit sends what was read.
TEST(TypedE2E, NumbersThatAreNotNumbersAreSaid) {
  const std::string W = "0111110\\0000\\00\\00\\";  // a weekly line's first four fields
  const std::string MON = "2026-12-28 (\x8c\x8e) ";
  const std::string xmas = "20261225120000";  // a Friday noon (JST)
  struct {
    const char* name;
    std::string dat, dic;
    std::vector<std::string> words;  // {D} is the folder
    int status;            // 2: --check warned; 3: a warning moves a firing, the line named last
    std::string out, err;  // after "ttydev = LINK" and "Crossam2 data file = {D}/t.dat"
  } cases[] = {
      {"the letter O as hour",
       W + "O7\\00\\00\\12\\3\\Wake\\1\\\n",
       "",
       {"-test", xmas, "--check", "--next", "1"},
       3,
       MON + "00:00:00  3sec. 12 Wake\n",
       "read_data_file: {D}/t.dat, line 1: the hour field \"O7\" is not a number; it is read as "
       "0\n"},
      {"a leading blank in the weekdays: Sunday too",
       " 111110\\0000\\00\\00\\07\\00\\00\\12\\3\\Wake\\1\\\n",
       "",
       {"-test", xmas, "--check", "--next", "1"},
       3,
       "2026-12-27 (\x93\xfa) 07:00:00  3sec. 12 Wake\n",
       "read_data_file: {D}/t.dat, line 1: the weekdays field \" 111110\" is not seven characters "
       "of 0 and 1; it is read as 1111110\n"},
      {"an empty hour",
       W + "\\00\\00\\12\\3\\Wake\\1\\\n",
       "",
       {"-test", xmas, "--check", "--next", "1"},
       3,
       MON + "00:00:00  3sec. 12 Wake\n",
       "read_data_file: {D}/t.dat, line 1: the hour field is empty; it is read as 0\n"},
      {"7a as hour",
       W + "7a\\00\\00\\12\\3\\Wake\\1\\\n",
       "",
       {"-test", xmas, "--check", "--next", "1"},
       3,
       MON + "07:00:00  3sec. 12 Wake\n",
       "read_data_file: {D}/t.dat, line 1: the hour field \"7a\" is not a number; it is read as "
       "7\n"},
      {"x as wait",
       W + "07\\00\\00\\12\\x\\Wake\\1\\\n",
       "",
       {"-test", xmas, "--check", "--next", "1"},
       3,
       MON + "07:00:00  0sec. 12 Wake\n",
       "read_data_file: {D}/t.dat, line 1: the wait field \"x\" is not a number; it is read as "
       "0\n"},
      {"a date that has passed",
       "0000000\\2020\\01\\01\\07\\00\\00\\12\\3\\Old\\1\\\n",
       "",
       {"-test", xmas, "--check"},
       2,
       BIN + ": no more firings: the timer ends\n",
       "read_data_file: {D}/t.dat, line 1: the date 2020-01-01 07:00:00 has passed; the entry will "
       "never fire\n"},
      {"an empty key code",
       W + "07\\00\\00\\\\3\\Wake\\1\\\n",
       "",
       {"-test", xmas, "--check", "--next", "1"},
       3,
       MON + "07:00:00  3sec.  Wake\n",
       "read_data_file: {D}/t.dat, line 1: the key code field is empty; the unit receives only the "
       "carriage returns\n"},
      {"the year 27",
       "0000000\\27\\01\\01\\07\\00\\00\\12\\3\\Y\\1\\\n",
       "",
       {"-test", xmas, "--check"},
       3,
       BIN + ": no more firings: the timer ends\n",
       "ttime: year(27) too old\nread_data_file: {D}/t.dat, line 1: the year 27 is before 1970; "
       "the "
       "entry never comes due\n"},
      {"the month 13",
       "0000000\\2027\\13\\01\\07\\00\\00\\12\\3\\M\\1\\\n",
       "",
       {"-test", xmas, "--check"},
       3,
       "2027-12-01 (\x90\x85) 07:00:00  3sec. 12 M\n" + BIN + ": no more firings: the timer ends\n",
       "read_data_file: {D}/t.dat, line 1: the date and time 2027-13-01 07:00:00 are out of range "
       "(the month 13 counts as 12); they become 2027-12-01 07:00:00\n"},
      {"an empty key code in the dictionary",
       W + "07\\00\\00\\5\\3\\Wake\\1\\\n",
       "12\\Lights\\\n\\Nothing\\\n5\\Power\\\n",
       {"-dic", "{D}/t.dic", "-test", xmas, "--check", "--next", "1"},
       2,
       "Crossam2 dictionary file = {D}/t.dic\n" + MON + "07:00:00  3sec. 5 Wake\n",
       "read_dic_file: {D}/t.dic, line 2: the key code field is empty; no code is named by this "
       "line or the lines after it\n"},
      {"options that are not numbers",
       W + "07\\00\\00\\12\\3\\Wake\\1\\\n",
       "",
       {"-prog_num", "abc", "-correct_sec", "1x", "-test", "2026122512", "--check"},
       3,
       BIN + ": no more firings: the timer ends\n",
       BIN +
           ": -prog_num \"abc\" is not a number; it is read as 0 (the schedule has room for no "
           "entry: nothing loads)\n" +
           BIN + ": -correct_sec \"1x\" is not a number; it is read as 1\n" + BIN +
           ": -test \"2026122512\" is not 14 digits YYYYMMDDHHMMSS; it is read as 2026-12-25 "
           "12:00:00\n"
           "read_data_file: {D}/t.dat, line 1: the table is full with 0 entries; the lines from 1 "
           "on are not read (-prog_num raises the capacity)\n"},
      {"a -test moment that does not exist",
       W + "07\\00\\00\\12\\3\\Wake\\1\\\n",
       "",
       {"-correct_sec_week", "70s", "-test", "20261232120000", "--check", "--next", "1"},
       2,
       "2027-01-04 (\x8c\x8e) 07:00:00  3sec. 12 Wake\n",
       BIN + ": -correct_sec_week \"70s\" is not a number; it is read as 70\n" + BIN +
           ": -test 20261232120000 names no real moment (day 32); it is read as 2027-01-01 "
           "12:00:00\n"},
  };
  e2e::unit_sim unit(std::vector<std::string>{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::temp_dir dir;
    dir.write("t.dat", c.dat);
    if (!c.dic.empty()) dir.write("t.dic", c.dic);
    std::vector<std::string> argv{BIN, "-tty", unit.link(), "-file", dir.file("t.dat")};
    for (const std::string& w : c.words) argv.push_back(in_dir(w, dir.path()));
    e2e::result r = e2e::run(argv, "", 10, {"LC_ALL=C"});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("ttydev = " + unit.link() + "\nCrossam2 data file = " + dir.file("t.dat") + "\n" +
                  in_dir(c.out, dir.path()),
              r.out);
    const std::string named =
        c.status == 3 ? BIN +
                            ": --check: {D}/t.dat, line 1: what the line fires or when is not "
                            "what it says\n"
                      : "";
    EXPECT_EQ(in_dir(c.err + named, dir.path()), r.err);
  }
  EXPECT_EQ(std::vector<std::string>{"start " + unit.link()}, unit.events());

  // A timer run prints the same line and sends what was read: a wait of "x"
  // is no wait.
  e2e::temp_dir dir;
  const time_t due = time(nullptr) + 2;
  std::string line = e2e::dated_line(due, "12", 7, "soon");
  line.replace(line.find("\\7\\soon"), 2, "\\x");
  dir.write("t.dat", line);
  e2e::result r =
      e2e::run({BIN, "-tty", unit.link(), "-file", dir.file("t.dat")}, "", 10, {"LC_ALL=C"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("read_data_file: " + dir.file("t.dat") +
                ", line 1: the wait field \"x\" is not a number; it is read as 0\n",
            r.err);
  EXPECT_NE(std::string::npos, r.out.find(" 0sec. 12 soon ...Done\a\n"));
  EXPECT_TRUE(unit.wait_closed());
  EXPECT_EQ(std::vector<std::string>({"probe c", "probe /c", "phrase ok", "cr", "key 12", "cr"}),
            heard_since(unit, 1));
}

// The lines of `text` that begin with `prefix`.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
    at = end + 1;
  }
  return found;
}

// A full load leaves the keys that the file marks not used as the unit
// holds them, and its last line says how many and how to see them; a
// restore writes them too and ends with 0 only when the unit then equals the
// file.
TEST(TypedE2E, ARestoreMakesTheUnitACopy) {
  // The example keys, with 0,0 and 0,1 marked not used: the unit holds data
  // in both.
  std::string example;
  {
    e2e::result r = e2e::run({"/bin/cat", EXAMPLES + "/keys.txt"});
    example = r.out;
  }
  std::string backup = example;
  backup.replace(backup.find("03A1B23F"), 8, "00");
  backup.replace(backup.find("0412345678"), 10, "00");
  const std::string F = "{D}/backup.txt";
  const std::string left =
      "load_data_all: the 246 records of " + F +
      " went to the unit; the 242 keys it marks not used (00) were left as the unit holds them "
      "(not checked; --verify " +
      F + " shows them, --restore " + F + " writes them)\n";
  const std::string restored = "restore_data_all: the 246 records of " + F +
                               " went to the unit, those marked not used (00) too; the unit is "
                               "read back and compared\n"
                               "verify_data_all: the unit holds what " +
                               F + " holds (246 keys)\n";
  struct {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string out;
    std::string err_last;             // the last line of the error stream
    std::vector<std::string> writes;  // the writes the unit logged
    bool unit_is_backup;              // what the unit holds at the end
  } cases[] = {
      {"a load leaves the keys marked not used, and says so",
       {"-load", F},
       0,
       left,
       "Key 5,40 (data number = 1)",
       {"write 0,2 10 00112233445566778899", "write 1,5 10 1F2E3D4C5B6A79880796",
        "write 2,17 5 C0FFEE0123", "write 5,40 1 FF"},
       false},
      {"a restore writes them too, then verifies",
       {"--restore", F},
       0,
       restored,
       "Key 5,40 (data number = 1)",
       {},  // all 246: counted below
       true},
      {"a test-mode load checks and sends nothing",
       {"-T", "-load", F},
       0,
       "load_data_all: the 246 records of " + F +
           " were checked (test mode: nothing was sent); the 242 keys it marks not used (00) "
           "were left as the unit holds them (not checked; --verify " +
           F + " shows them, --restore " + F + " writes them)\n",
       "Key 5,40 (data number = 1)",
       {},
       false},
      {"a restore of one key is refused",
       {"--restore", F, "-key", "2,17"},
       1,
       "",
       BIN + ": --restore writes every key of the unit; -key 2,17 is for -load and --verify",
       {},
       false},
      {"a restore of a file that is not good sends nothing",
       {"--restore", "{D}/one.txt"},
       1,
       "",
       "restore_data_all: {D}/one.txt, line 3: the file ends after 1 record, key 0,1 expected; "
       "nothing was sent (a file of one key is loaded with -key KEY)",
       {},
       false},
      {"a restore is a job of its own",
       {"--restore", F, "-load", F},
       1,
       "",
       BIN + ": --restore cannot be used with -load",
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::unit_sim unit;
    unit.dir().write("backup.txt", backup);
    unit.dir().write("one.txt", "/r 0,0\n03A1B23F\n");
    unit.start({"--keys", EXAMPLES + "/keys.txt", "--save-keys", unit.file("at_end.txt")});
    std::vector<std::string> argv{BIN, "-tty", unit.link()};
    for (const std::string& w : c.words) argv.push_back(in_dir(w, unit.dir().path()));
    e2e::result r = e2e::run(argv, "", 15, {"LC_ALL=C"});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("ttydev = " + unit.link() + "\n" + in_dir(c.out, unit.dir().path()), r.out);
    std::string err = r.err;
    if (!err.empty() && err.back() == '\n') err.pop_back();
    EXPECT_EQ(in_dir(c.err_last, unit.dir().path()), err.substr(err.rfind('\n') + 1));
    EXPECT_TRUE(unit.wait_closed());
    unit.stop();
    std::vector<std::string> writes = lines_with(
        [&] {
          std::string events;
          for (const std::string& e : unit.events()) events += e + "\n";
          return events;
        }(),
        "write ");
    if (std::string(c.words[0]) == "--restore" && c.status == 0) {
      EXPECT_EQ(246u, writes.size());
      EXPECT_EQ("write 0,0 0", writes[0]);
    } else {
      EXPECT_EQ(c.writes, writes);
    }
    EXPECT_EQ(c.unit_is_backup ? backup : example, unit.dir().read("at_end.txt"));
  }
}

// The README's first command on a machine without the build tools: one line
// says which Debian packages to install, and nothing is built. (Run as root
// with apt it installs them, as .ci/run does; DEMO_NO_INSTALL=1 keeps a test
// from doing that.)
TEST(TypedE2E, TheDemoSaysWhichPackagesAreMissing) {
  e2e::temp_dir bin;
  // The few programs the script runs before it builds; stand-ins for the
  // build tools the row has.
  for (const char* tool : {"bash", "dirname", "id"}) {
    const std::string found = e2e::run({"/bin/sh", "-c", std::string("command -v ") + tool}).out;
    ASSERT_FALSE(found.empty()) << tool;
    ASSERT_EQ(0, symlink(found.substr(0, found.size() - 1).c_str(), bin.file(tool).c_str()));
  }
  struct {
    std::vector<std::string> present;
    std::string err;
  } cases[] = {
      {{},
       "demo: missing cmake ninja-build g++: install with: sudo apt-get install cmake ninja-build "
       "g++\n"},
      {{"cmake", "g++"},
       "demo: missing ninja-build: install with: sudo apt-get install ninja-build\n"},
  };
  for (const auto& c : cases) {
    e2e::temp_dir tools;
    for (const char* tool : {"bash", "dirname", "id"})
      ASSERT_EQ(0, symlink(bin.file(tool).c_str(), tools.file(tool).c_str()));
    for (const std::string& tool : c.present) {
      tools.write(tool, "#!/bin/sh\necho \"$0 should not run\" >&2\nexit 3\n");
      ASSERT_EQ(0, chmod(tools.file(tool).c_str(), 0755));
    }
    SCOPED_TRACE(c.err);
    e2e::result r = e2e::run({"/bin/bash", SOURCE_DIR "/scripts/demo"}, "", 10,
                             {"PATH=" + tools.path(), "DEMO_NO_INSTALL=1"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.err, r.err);
  }
}

// Text that reaches people clean: a comment cut by the Shift-JIS separator
// trap shows no lone byte on a UTF-8 terminal, a UTF-16 file is refused with
// how to convert it, a save ends with one summary line, -T -save says what
// it did not do, and the man pages describe the dialogue themselves.
TEST(TypedE2E, TextThatReachesPeopleClean) {
  const std::string W = "0111110\\0000\\00\\00\\07\\00\\00\\12\\3\\";
  const std::string FFFD = "\xef\xbf\xbd";
  struct {
    const char* name;
    std::string dat, dic;  // "" for none
    std::vector<std::string> words;
    std::string locale;
    int status;
    std::string out, err;  // {D} is the folder; out after "ttydev = LINK"
  } cases[] = {
      {"a comment that begins with the trap, on a UTF-8 terminal",
       W + "\x95\\\x8e\xa6\\1\\\n",
       "",
       {"-file", "{D}/t.dat", "-test", "20261225120000", "--check", "--next", "1"},
       "C.UTF-8",
       2,  // a split comment fires as it did: a warning alone
       "Crossam2 data file = {D}/t.dat\n2026-12-28 (\xe6\x9c\x88) 07:00:00  3sec. 12 " + FFFD +
           "\n",
       "read_data_file: {D}/t.dat, line 1: the comment field ends in the first byte of a Shift-JIS "
       "character whose second byte is the backslash (\xe8\xa1\xa8): the field was split inside "
       "the character\nread_data_file: {D}/t.dat, line 1: the short field (2 bytes) is cut to its "
       "first byte: \"" +
           FFFD + "\"\n"},
      {"the same in the C locale: the bytes as they stand",
       W + "\x95\\\x8e\xa6\\1\\\n",
       "",
       {"-file", "{D}/t.dat", "-test", "20261225120000", "--check", "--next", "1"},
       "C",
       2,  // a split comment fires as it did: a warning alone
       "Crossam2 data file = {D}/t.dat\n2026-12-28 (\x8c\x8e) 07:00:00  3sec. 12 \x95\n",
       "read_data_file: {D}/t.dat, line 1: the comment field ends in the first byte of a Shift-JIS "
       "character whose second byte is the backslash (\x95\\): the field was split inside the "
       "character\nread_data_file: {D}/t.dat, line 1: the short field (2 bytes) is cut to its "
       "first byte: \"\x8e\"\n"},
      {"a UTF-16 schedule with its byte order mark",
       std::string("\xff\xfe") + std::string("0\0"
                                             "1\0"
                                             "\\\0",
                                             6),
       "",
       {"-file", "{D}/t.dat", "--check"},
       "C",
       1,
       "Crossam2 data file = {D}/t.dat\n",
       "read_data_file: {D}/t.dat is UTF-16 (it begins with a UTF-16 byte order mark); keytimer "
       "reads ASCII, Shift-JIS or UTF-8 text: convert it with iconv -f UTF-16 -t UTF-8 {D}/t.dat > "
       "NEW_FILE\n"},
      {"a UTF-16 dictionary without one",
       W + "Wake\\1\\\n",
       std::string("1\0\x32\0\\\0L\0\\\0\n\0", 12),
       {"-file", "{D}/t.dat", "-dic", "{D}/t.dic", "-test", "20261225120000", "--check"},
       "C",
       1,
       "Crossam2 data file = {D}/t.dat\nCrossam2 dictionary file = {D}/t.dic\n",
       "read_dic_file: {D}/t.dic is UTF-16 (every second byte is NUL); keytimer reads ASCII, "
       "Shift-JIS or UTF-8 text: convert it with iconv -f UTF-16LE -t UTF-8 {D}/t.dic > "
       "NEW_FILE\n"},
      {"a whole save: one summary line",
       "",
       "",
       {"-save", "{D}/k.txt"},
       "C",
       0,
       "save_data_all: 246 keys saved to {D}/k.txt (240 of them not used)\n",
       "Key 5,40 (data number = 1)\n"},
      {"-T -save: nothing read, no file written",
       "",
       "",
       {"-T", "-save", "{D}/k.txt"},
       "C",
       1,
       "",
       "Test Mode(not send data to tty device)\nKey 0,0 (data number = -48)\nsave_data_all: test "
       "mode reads nothing from the unit; no file was written to {D}/k.txt\n"},
  };
  e2e::unit_sim unit({"--keys", EXAMPLES + "/keys.txt"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::temp_dir dir;
    if (!c.dat.empty()) dir.write("t.dat", c.dat);
    if (!c.dic.empty()) dir.write("t.dic", c.dic);
    std::vector<std::string> argv{BIN, "-tty", unit.link()};
    for (const std::string& w : c.words) argv.push_back(in_dir(w, dir.path()));
    e2e::result r = e2e::run(argv, "", 15, {"LC_ALL=" + c.locale});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("ttydev = " + unit.link() + "\n" + in_dir(c.out, dir.path()), r.out);
    const std::string err = in_dir(c.err, dir.path());
    if (c.words[0] == "-save")  // the end of the per-key lines
      EXPECT_EQ(err, r.err.substr(r.err.size() < err.size() ? 0 : r.err.size() - err.size()));
    else
      EXPECT_EQ(err, r.err);
    EXPECT_TRUE(unit.wait_closed());
    if (c.words[0] == "-save") {
      std::string keys = e2e::run({"/bin/cat", EXAMPLES + "/keys.txt"}).out;
      EXPECT_EQ(keys, dir.read("k.txt"));
    } else if (c.words[0] == "-T") {
      EXPECT_FALSE(fs_exists(dir.file("k.txt")));
    }
  }

  // Ctrl-C answered Y in the middle of a save: where it was cut short, the
  // old file as it was and the records read beside it.
  e2e::unit_sim slow({"--keys", EXAMPLES + "/keys.txt", "--baud", "9600"});
  e2e::temp_dir dir;
  dir.write("k.txt", "an older backup\n");
  e2e::process p({BIN, "-tty", slow.link(), "-save", dir.file("k.txt")}, {"LC_ALL=C"});
  ASSERT_TRUE(slow.wait_for_event("read 0,10", 10)) << slow.log();
  p.signal(SIGINT);
  ASSERT_TRUE(p.wait_for_output("Abort (Y/N)? ", 5)) << p.out();
  p.write_input("y\n");
  e2e::result r = p.finish(10);
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("\nsave_data_all: cut short by Ctrl-C at key 0,1[0-9]; " +
                        dir.file("k.txt") + " is left as it was; the 1[0-9] records read are in " +
                        dir.file("k.txt") + ".partial\n$")))
      << r.err;
  EXPECT_EQ("an older backup\n", dir.read("k.txt"));

  // The man pages are all a user has of the dialogue: they name no source
  // file, and unitsim(1) gives the commands the unit answers.
  for (const char* page : {"keytimer.1", "unitsim.1"}) {
    SCOPED_TRACE(page);
    e2e::result text = e2e::run({"/usr/bin/env", "groff", "-man", "-Tascii", "-P-c", "-P-b", "-P-u",
                                 std::string(SOURCE_DIR) + "/doc/" + page});
    ASSERT_EQ(0, text.status) << text.err;
    EXPECT_EQ(std::string::npos, text.out.find("tools/")) << text.out;
    EXPECT_EQ(std::string::npos, text.out.find(".h ")) << text.out;
  }
  e2e::result unitsim_page = e2e::run({"/usr/bin/env", "groff", "-man", "-Tascii", "-P-c", "-P-b",
                                       "-P-u", std::string(SOURCE_DIR) + "/doc/unitsim.1"});
  for (const char* command : {"/c ", "/r KEY", "/w KEY n", "XOFF, XON", "write KEY n DATA"})
    EXPECT_NE(std::string::npos, unitsim_page.out.find(command)) << command;
}

}  // namespace
