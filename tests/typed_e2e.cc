// What people type, against the built program and the simulated unit: a
// command line on which one option would undo another is refused before the
// line is opened, unknown words and missing values are named, numbers that
// are not numbers are said, and --send refuses a mistyped name.
#include <gtest/gtest.h>

#include <cstring>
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
       "",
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
    EXPECT_EQ("ttydev = " + unit.link() + "\n" + c.out, r.out);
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

}  // namespace
