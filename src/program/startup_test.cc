#include "program/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "platform/notify.h"
#include "platform/signals.h"
#include "program/command_line.h"
#include "settings/run_settings.h"
#include "testing/test_support.h"

namespace keytimer {
namespace {

using testing::capture_console;
using testing::exit_status_of;

const char kUsage[] =
    "Usage: keytimer\n"
    "  [-file filename] [-dic filename] [-tty device_filename] [-no_rsinit] [-help]\n"
    "  [-init] [-T(est mode)] [-D(ebug message mode)] [-version] [-short]\n"
    "  [-correct_sec sec] [-correct_sec_week sec] [-correct_sec_month sec]\n"
    "  [-prog_num number] [-slow] [-key key_number] [-load filename] [-save filename]\n"
    "  [-test YYYYMMDDHHMMSS]\n";

// The line that names a word that is no option, or an option without its
// value, before the usage text.
std::string unknown(const std::string& word) {
  return "keytimer: unrecognized option '" + word + "'\nTry 'keytimer --help'.\n" + kUsage;
}
std::string needs_value(const std::string& word) {
  return "keytimer: option '" + word + "' needs a value\nTry 'keytimer --help'.\n" + kUsage;
}

// Runs parse_command_line on "keytimer" and the words; gives the exit status
// the run ends with (-1 when it goes on). Parsing itself ends no process:
// that the process went on is checked too.
int parse(std::vector<std::string> words) {
  words.insert(words.begin(), "keytimer");
  static std::vector<std::string> keep;  // the settings point into the words
  keep = words;
  static std::vector<char*> argv;
  argv.clear();
  for (auto& w : keep) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  static int status;
  status = PARSED;
  EXPECT_EQ(-1, exit_status_of([] {
    status = parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
  }));
  return status == PARSED ? -1 : status;
}

// The command line fills the process's run settings: each test leaves them
// as it found them.
class CommandLine : public ::testing::Test {
 protected:
  CommandLine() : found_(run_settings), found_extra_(extra_settings) {}
  ~CommandLine() override {
    settings_at_start_up() = found_;
    extra_settings = found_extra_;
  }

 private:
  run_settings_t found_;
  extra_settings_t found_extra_;
};

TEST_F(CommandLine, DefaultsWithNoOptions) {
  capture_console con;
  EXPECT_EQ(-1, parse({}));
  const run_settings_t& s = run_settings;
  EXPECT_FALSE(s.test_mode || s.debug_mode || s.slow_mode || s.short_mode || s.no_rsinit ||
               s.init_mode || s.save_mode || s.load_mode);
  EXPECT_EQ(nullptr, s.filename);
  EXPECT_EQ(nullptr, s.dicname);
  EXPECT_EQ(nullptr, s.key_number);
  EXPECT_STREQ("AUX", s.ttydev);
  EXPECT_EQ(350, s.prog_num);
  EXPECT_EQ(0, s.correct_sec);
  EXPECT_EQ(0, s.correct_sec_week);
  EXPECT_EQ(0, s.correct_sec_month);
  EXPECT_EQ(0, s.clock_offset);
  EXPECT_EQ("", con.both);
}

TEST_F(CommandLine, FlagsPrintTheirMessagesOnTheirStreams) {
  capture_console con;
  EXPECT_EQ(-1, parse({"-T", "-T", "-D", "-slow", "-short", "-no_rsinit", "-init"}));
  EXPECT_EQ(
      "Test Mode(not send data to tty device)\n"
      "Test Mode(not send data to tty device)\n"
      "Debug Message Mode\n",
      con.err);
  EXPECT_EQ(
      "Send character to crossam2 slowly\n"
      "Short list Mode\n"
      "No initialize RS-232C mode\n"
      "Initialize crossam2\n"
      "tty device = AUX\n",
      con.out);
  EXPECT_TRUE(run_settings.test_mode && run_settings.debug_mode && run_settings.slow_mode &&
              run_settings.short_mode && run_settings.no_rsinit && run_settings.init_mode);
}

TEST_F(CommandLine, ValueOptions) {
  capture_console con;
  EXPECT_EQ(-1, parse({"-file", "-T", "-dic", "k.dic", "-key", "1,2"}));
  EXPECT_STREQ("-T", run_settings.filename);  // a value may begin with "-"
  EXPECT_FALSE(run_settings.test_mode);
  EXPECT_STREQ("k.dic", run_settings.dicname);
  EXPECT_STREQ("1,2", run_settings.key_number);
  EXPECT_EQ("", con.both);
}

TEST_F(CommandLine, TheLastFileNameWins) {
  struct {
    std::vector<std::string> words;
    const char* file;
    bool save, load;
  } cases[] = {
      {{"-file", "a.dat", "-save", "b.dat"}, "b.dat", true, false},
      {{"-load", "k.dat"}, "k.dat", false, true},
      {{"-file", "a.dat", "-file", "b.dat", "-load", "k.dat"}, "k.dat", false, true},
      {{"-save", "a.dat", "-save", "b.dat"}, "b.dat", true, false},
      {{"-init", "-file", "a.dat"}, "a.dat", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    capture_console con;
    EXPECT_EQ(-1, parse(c.words));
    EXPECT_STREQ(c.file, run_settings.filename);
    EXPECT_EQ(c.save, run_settings.save_mode);
    EXPECT_EQ(c.load, run_settings.load_mode);
  }
}

TEST_F(CommandLine, NumbersAreReadAsSixteenBitAtoi) {
  // -prog_num is read the same way but not wrapped: a capacity the table
  // cannot hold stays too large, and the run sequence refuses it.
  struct {
    const char* text;
    int want, capacity;
  } cases[] = {
      {"+5", 5, 5},     {"5x", 5, 5}, {"-3", -3, -3},          {"abc", 0, 0},
      {"  42", 42, 42}, {"", 0, 0},   {"32767", 32767, 32767}, {"-32768", -32768, -32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    capture_console con;
    EXPECT_EQ(-1, parse({"-correct_sec", c.text, "-correct_sec_week", c.text, "-correct_sec_month",
                         c.text, "-prog_num", c.text}));
    EXPECT_EQ(c.want, run_settings.correct_sec);
    EXPECT_EQ(c.want, run_settings.correct_sec_week);
    EXPECT_EQ(c.want, run_settings.correct_sec_month);
    EXPECT_EQ(c.capacity, run_settings.prog_num);
  }
}

TEST_F(CommandLine, NumbersBeyondSixteenBitsAreNotWrapped) {
  // A clock correction the 16-bit value cannot hold is refused: wrapped,
  // 40000 would set the clock 25536 seconds forward instead of back. A
  // capacity is kept as given, for the run sequence to refuse as too large.
  struct {
    const char* option;
    const char* text;
    int status, capacity;
    std::string err;
  } cases[] = {
      {"-correct_sec", "40000", 1, 350,
       "keytimer: -correct_sec 40000 does not fit from -32768 to 32767 seconds\n"},
      {"-correct_sec_week", "-32769", 1, 350,
       "keytimer: -correct_sec_week -32769 does not fit from -32768 to 32767 seconds\n"},
      {"-correct_sec_month", "65536", 1, 350,
       "keytimer: -correct_sec_month 65536 does not fit from -32768 to 32767 seconds\n"},
      {"-correct_sec", "40000x", 1, 350,
       "keytimer: -correct_sec 40000x does not fit from -32768 to 32767 seconds\n"},
      {"-correct_sec", "99999999999", 1, 350,
       "keytimer: -correct_sec 99999999999 does not fit from -32768 to 32767 seconds\n"},
      {"-prog_num", "40000", -1, 40000, ""},
      {"-prog_num", "65536", -1, 65536, ""},
      {"-prog_num", "99999999999", -1, INT32_MAX, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.text);
    capture_console con;
    EXPECT_EQ(c.status, parse({c.option, c.text}));
    EXPECT_EQ(c.err, con.err);
    if (c.status == -1) {
      EXPECT_EQ(c.capacity, run_settings.prog_num);
    }
  }
}

TEST_F(CommandLine, TtyIsReportedEachTimeAndTheLastWins) {
  capture_console con;
  EXPECT_EQ(-1, parse({"-tty", "COM2", "-tty", "AUX2"}));
  EXPECT_EQ("ttydev = COM2\nttydev = AUX2\n", con.out);
  EXPECT_STREQ("AUX2", run_settings.ttydev);
}

TEST_F(CommandLine, DebugWithAuxReportsTheDevice) {
  capture_console con;
  EXPECT_EQ(-1, parse({"-no_rsinit", "-D", "-tty", "/dev/ttyUSB0"}));
  EXPECT_EQ("No initialize RS-232C mode\nttydev = /dev/ttyUSB0\ntty device = /dev/ttyUSB0\n",
            con.out);
}

TEST_F(CommandLine, TestSetsTheClockOffset) {
  capture_console con;
  testing::fake_clock clock(testing::jst(1992, 5, 1, 6, 59, 0));
  EXPECT_EQ(-1, parse({"-test", "19920501070000"}));
  EXPECT_EQ(60, run_settings.clock_offset);
  EXPECT_EQ(testing::jst(1992, 5, 1, 7, 0, 0), program_clock());
  EXPECT_EQ(-1, parse({"-test", "19690101000000"}));
  EXPECT_EQ(-1, run_settings.clock_offset);
  EXPECT_EQ("diff_time: year(1969) too old\n", con.err);
  // More than 2^31 seconds ahead: the offset does not wrap into 1964.
  EXPECT_EQ(-1, parse({"-test", "21000228235958"}));
  EXPECT_EQ(testing::jst(2100, 2, 28, 23, 59, 58), program_clock());
}

TEST_F(CommandLine, WordsThatEndTheProgram) {
  struct {
    std::vector<std::string> words;
    std::string out, err;
  } cases[] = {
      {{"-version"}, "Version no. = 1.26\n", ""},
      {{"-D", "-version"}, "Version no. = 1.26\n", "Debug Message Mode\n"},
      {{"-help"}, "", kUsage},
      {{"-file"}, "", needs_value("-file")},
      {{"-T", "-prog_num"},
       "",
       std::string("Test Mode(not send data to tty device)\n") + needs_value("-prog_num")},
      {{"bare"},
       "",
       "keytimer: 'bare' is not an option (files are named with -file, -dic, -save, -load)\n"
       "Try 'keytimer --help'.\n" +
           std::string(kUsage)},
      {{"-t"}, "", unknown("-t")},                                   // case-sensitive
      {{"-vers"}, "", unknown("-vers")},                             // whole words only
      {{"-short", "-x", "-T"}, "Short list Mode\n", unknown("-x")},  // ends where it is met
      {{"-author"},
       "keytimer Version 1.26\n"
       "keytimer, the Crossam2 timer, rebuilt for Linux by the keytimer developers\n\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    capture_console con;
    EXPECT_EQ(1, parse(c.words));
    EXPECT_EQ(c.out, con.out);
    EXPECT_EQ(c.err, con.err);
  }
  // The debug message comes before the version line.
  capture_console con;
  parse({"-D", "-version"});
  EXPECT_EQ("Debug Message Mode\nVersion no. = 1.26\n", con.both);
}

TEST_F(CommandLine, LongOptions) {
  struct {
    std::vector<std::string> words;
    int status;  // -1: accepted
    std::string out, err;
    bool check;
    int next;
    const char* send;
    const char* verify;
  } cases[] = {
      // A build without libsystemd says so after the version.
      {{"--version"},
       0,
       platform::notify_built()
           ? "keytimer 1.26\n"
           : "keytimer 1.26\nbuilt without libsystemd: systemd is not told how the timer is\n",
       "",
       false,
       20,
       nullptr,
       nullptr},
      {{"--check"}, -1, "", "", true, 20, nullptr, nullptr},
      {{"--check", "--check", "--next", "5"}, -1, "", "", true, 5, nullptr, nullptr},
      {{"--next=0", "-T", "--check"},
       -1,
       "",
       "Test Mode(not send data to tty device)\n",
       true,
       0,
       nullptr,
       nullptr},
      {{"--check", "--next", "1000000"}, -1, "", "", true, 1000000, nullptr, nullptr},
      {{"--send", "-T"}, -1, "", "", false, 20, "-T", nullptr},  // a value may begin with "-"
      {{"--send=Lights"}, -1, "", "", false, 20, "Lights", nullptr},
      {{"--verify", "k.txt", "-key", "2,17"}, -1, "", "", false, 20, nullptr, "k.txt"},
      // Refused.
      {{"--next", "5"},
       1,
       "",
       "keytimer: --next is only for --check and --status\n",
       false,
       5,
       nullptr,
       nullptr},
      {{"--check", "--next", "abc"},
       1,
       "",
       "keytimer: --next abc is not a number of firings from 0 to 1000000\n",
       true,
       20,
       nullptr,
       nullptr},
      {{"--check", "--next", "-1"},
       1,
       "",
       "keytimer: --next -1 is not a number of firings from 0 to 1000000\n",
       true,
       20,
       nullptr,
       nullptr},
      {{"--check", "--next=5x"},
       1,
       "",
       "keytimer: --next 5x is not a number of firings from 0 to 1000000\n",
       true,
       20,
       nullptr,
       nullptr},
      {{"--check", "--next", "1000001"},
       1,
       "",
       "keytimer: --next 1000001 is not a number of firings from 0 to 1000000\n",
       true,
       20,
       nullptr,
       nullptr},
      {{"--check", "--next="},
       1,
       "",
       "keytimer: --next  is not a number of firings from 0 to 1000000\n",
       true,
       20,
       nullptr,
       nullptr},
      {{"--check", "-save", "k.txt"},
       1,
       "",
       "keytimer: --check cannot be used with -save\n",
       true,
       20,
       nullptr,
       nullptr},
      {{"-init", "--send", "12"},
       1,
       "Initialize crossam2\n",
       "keytimer: --send cannot be used with -init\n",
       false,
       20,
       "12",
       nullptr},
      {{"--verify", "k.txt", "-load", "k.txt"},
       1,
       "",
       "keytimer: --verify cannot be used with -load\n",
       false,
       20,
       nullptr,
       "k.txt"},
      {{"--send", "12", "--verify", "k.txt", "--check"},
       1,
       "",
       "keytimer: --send cannot be used with --verify\n",
       true,
       20,
       "12",
       "k.txt"},
      // No long option: the usage text, as for any other word.
      {{"--check=1"}, 1, "", unknown("--check=1"), false, 20, nullptr, nullptr},
      {{"--chec"}, 1, "", unknown("--chec"), false, 20, nullptr, nullptr},
      {{"--Help"}, 1, "", unknown("--Help"), false, 20, nullptr, nullptr},
      {{"--send"}, 1, "", needs_value("--send"), false, 20, nullptr, nullptr},
      {{"-help=1"}, 1, "", unknown("-help=1"), false, 20, nullptr, nullptr},
      {{"-file=a.dat"}, 1, "", unknown("-file=a.dat"), false, 20, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string words;
    for (const auto& w : c.words) words += w + " ";
    SCOPED_TRACE(words);
    capture_console con;
    EXPECT_EQ(c.status, parse(c.words));
    EXPECT_EQ(c.out, con.out);
    EXPECT_EQ(c.err, con.err);
    EXPECT_EQ(c.check, extra_settings.check);
    EXPECT_EQ(c.next, extra_settings.next);
    EXPECT_STREQ(c.send, extra_settings.send);
    EXPECT_STREQ(c.verify, extra_settings.verify);
  }
}

// --service is a flag of the timer: accepted with the timer's options, refused
// with a job, which keeps its own statuses.
TEST_F(CommandLine, ServiceIsOnlyForTheTimer) {
  struct {
    std::vector<std::string> words;
    int status;  // -1: accepted
    std::string err;
  } cases[] = {
      {{"--service", "-tty", "/dev/null", "-file", "a.dat"}, -1, ""},
      {{"-T", "--service", "--service"}, -1, "Test Mode(not send data to tty device)\n"},
      {{"--service", "--check"}, 1, "keytimer: --check cannot be used with --service\n"},
      {{"--send", "12", "--service"}, 1, "keytimer: --send cannot be used with --service\n"},
      {{"--service", "-save", "k.txt"}, 1, "keytimer: -save cannot be used with --service\n"},
      {{"-load", "k.txt", "--service"}, 1, "keytimer: -load cannot be used with --service\n"},
      {{"-init", "--service"}, 1, "keytimer: -init cannot be used with --service\n"},
      {{"--service=1"}, 1, unknown("--service=1")},
  };
  for (const auto& c : cases) {
    std::string words;
    for (const auto& w : c.words) words += w + " ";
    SCOPED_TRACE(words);
    capture_console con;
    EXPECT_EQ(c.status, parse(c.words));
    EXPECT_EQ(c.err, con.err);
    if (c.status == -1) {
      EXPECT_TRUE(extra_settings.service);
    }
  }
}

// --help describes every option of the usage text and every long option, on
// the standard output, in lines that fit a terminal, and ends with 0.
TEST_F(CommandLine, HelpDescribesEveryOption) {
  capture_console con;
  EXPECT_EQ(0, parse({"-T", "--help", "-x"}));
  EXPECT_EQ("Test Mode(not send data to tty device)\n", con.err);
  const std::string& help = con.out;
  EXPECT_EQ(0u, help.rfind("Usage: keytimer [OPTION]...\n", 0));
  std::vector<std::string> names = {"--check", "--next",    "--send", "--verify",
                                    "--help",  "--version", "-author"};
  const std::string usage = kUsage;
  for (std::size_t at = usage.find("[-"); at != std::string::npos; at = usage.find("[-", at + 1)) {
    std::size_t end = usage.find_first_of(" ](", at + 1);
    names.push_back(usage.substr(at + 1, end - at - 1));
  }
  EXPECT_EQ(26u, names.size());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Where the option is described: at the start of a line or after ", ".
    bool described = help.find("\n  " + name + " ") != std::string::npos ||
                     help.find("\n  " + name + ",") != std::string::npos ||
                     help.find(", " + name + " ") != std::string::npos;
    EXPECT_TRUE(described);
  }
  std::size_t from = 0;
  for (std::size_t end; (end = help.find('\n', from)) != std::string::npos; from = end + 1)
    EXPECT_LT(end - from, 80u) << help.substr(from, end - from);
  EXPECT_EQ(help.size(), from);  // the last line is ended
}

// The prompt as the loop drives it: blanks and line ends are passed over,
// y or Y ends with the abort status, anything else (or the end of the
// input) resumes; a second Ctrl-C while it is open prompts again, and the
// prompt still takes one answer.
TEST(AbortPrompt, AnswersYesEndWithTheAbortStatusOthersResume) {
  struct {
    const char* input;
    int abort_status;
    int status;
    std::size_t left;  // bytes of the input not read
  } cases[] = {
      {"y\n", 0, 0, 1}, {"Y\n", 1, 1, 1}, {"  \n\t y", 0, 0, 0}, {"n\n", 0, -1, 1},
      {"N", 0, -1, 0},  {"x", 0, -1, 0},  {"", 0, -1, 0},        {"no\n", 0, -1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    capture_console con;
    con.input = c.input;
    platform::set_abort_status(c.abort_status);
    EXPECT_TRUE(platform::open_prompt());
    EXPECT_FALSE(platform::open_prompt());  // open already: asked again
    EXPECT_EQ(c.status, exit_status_of([] {
                while (platform::prompt_open())
                  platform::answer_prompt(platform::current_console().read_byte());
              }));
    EXPECT_FALSE(platform::prompt_open());
    EXPECT_EQ("\nAbort (Y/N)? \nAbort (Y/N)? ", con.out);
    EXPECT_EQ(c.left, con.input.size() - con.input_pos);
    platform::set_abort_status(0);
    platform::close_prompt();
  }
}

}  // namespace
}  // namespace keytimer
