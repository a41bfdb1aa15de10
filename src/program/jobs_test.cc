#include "program/jobs.h"

#include <signal.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "line/port.h"
#include "platform/loop.h"
#include "platform/pc_clock.h"
#include "platform/signals.h"
#include "program/startup.h"
#include "settings/run_settings.h"
#include "testing/device_fixture.h"
#include "unit/key_data.h"
#include "unit/unit_commands.h"

namespace keytimer {
namespace {

const char init_done[] = "Crossam2 was initialized.\n";
const char already[] = "Crossam2 is already initialized !\a\n";

std::string init_block() {
  std::string block(reinterpret_cast<const char*>(unit::init_image), unit::INIT_IMAGE_LEN);
  return block + std::string(unit::INIT_FILL_COUNT, '\xff');
}

class Jobs : public testing::device_fixture {
 protected:
  ~Jobs() override {
    platform::set_abort_status(0);
    platform::set_abort_note(nullptr);
  }  // the jobs set it for the prompt
  // In the journal (`journal`) the line that says where it was cut short is
  // a warning: the run ended as asked.
  void cut_short_by_ctrl_c(bool save, bool journal = false);
  // The console output after the Japanese instructions (which end in ")\n"
  // in Shift-JIS: 0x81 0x6A, LF).
  std::string after_instructions() const {
    std::size_t at = console.out.find("\x81\x6a\n");
    return at == std::string::npos ? console.out : console.out.substr(at + 3);
  }
};

TEST_F(Jobs, InitWithAUnitThatAlreadyAnswers) {
  settings_at_start_up().init_mode = true;
  EXPECT_EQ(0, testing::status_of(init_job));
  EXPECT_EQ(already, console.out);
  EXPECT_EQ("c\r/c\r/XE Pondwinter FOB.\r", unit.heard);  // no initialisation block
}

TEST_F(Jobs, InitOfAUnitInItsInitialisationMode) {
  settings_at_start_up().init_mode = true;
  unit.answer_slash_c = "";  // the unit does not answer the probe
  // Once the instructions are out, the user presses the keys: GO.
  bool said = false;
  clock.on_idle = [&] {
    if (!said && console.out.find("F14") != std::string::npos) {
      said = true;
      unit.say("GO");
    }
  };
  EXPECT_EQ(0, testing::status_of(init_job));
  EXPECT_EQ(init_done, after_instructions());
  EXPECT_EQ("c\r/c\r" + init_block(), unit.heard);
}

TEST_F(Jobs, InitThroughTheAuxiliaryDeviceStartsAtOnce) {
  settings_at_start_up().init_mode = true;
  use_aux();
  line.input.assign({'G', 'O'});
  EXPECT_EQ(0, testing::status_of(init_job));
  EXPECT_EQ(init_done, after_instructions());
  EXPECT_EQ(init_block(), line.sent);  // no probe
}

TEST_F(Jobs, InitInTestMode) {
  settings_at_start_up().init_mode = true;
  settings_at_start_up().test_mode = true;
  EXPECT_EQ(0, testing::status_of(init_job));
  EXPECT_EQ(already, console.out);
  console.out.clear();
  settings_at_start_up().no_rsinit = true;
  EXPECT_EQ(0, testing::status_of(init_job));
  EXPECT_EQ(init_done, console.out);
  EXPECT_EQ("", unit.heard);
}

TEST_F(Jobs, TheSaveOrLoadChosen) {
  struct {
    bool save, load, aux;
    const char* key;
    std::vector<std::string> lines;  // what the unit heard
    int status;
  } cases[] = {
      // An all-keys save on the driver path stops after its first key.
      {true, false, false, nullptr, {"c", "/c", "/XE Pondwinter FOB.", "/r 0,0"}, 1},
      {true, false, true, nullptr, {"/r 0,0"}, 0},
      {true, false, false, "2,17", {"/r 2,17"}, 0},
      {true, false, true, "2,17", {"/r 2,17"}, 0},
      {true, true, false, "2,17", {"/r 2,17"}, 0},  // -save before -load
      {false, true, false, nullptr, {"/w 0,0 1"}, 0},
      {false, true, true, nullptr, {"/w 0,0 1"}, 0},
      {false, true, false, "2,17", {"/w 2,17 1"}, 0},
  };
  auto items_of = [](int k) { return std::string(k == 0 ? "C3" : ""); };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.save ? "save " : "") + (c.load ? "load " : "") +
                 (c.aux ? "aux " : "") + (c.key ? c.key : ""));
    write("keys.txt", testing::all_keys_file(+items_of));
    settings_at_start_up().save_mode = c.save;
    settings_at_start_up().load_mode = c.load;
    settings_at_start_up().no_rsinit = c.aux;
    unit.aux = c.aux;
    settings_at_start_up().key_number = c.key;
    std::string file = path("keys.txt");
    settings_at_start_up().filename = file.c_str();
    unit.answer_limit = c.save && !c.aux && !c.key ? 12 : -1;
    unit.lines.clear();
    console.out.clear();
    open_port();  // the exit path of the case before put the port back
    EXPECT_EQ(c.status, testing::status_of(save_or_load_job));
    std::vector<std::string> first(
        unit.lines.begin(), unit.lines.begin() + std::min(unit.lines.size(), c.lines.size()));
    EXPECT_EQ(c.lines, first);
  }
}

// Ctrl-C answered Y in the middle of a job: the job was cut short, so its
// status is 1; a save leaves the old file as it was and keeps the records
// read in FILE.partial, as a save the unit stops does.
void Jobs::cut_short_by_ctrl_c(bool save, bool journal) {
  console.err_journal = journal;
  auto items_of = [](int k) { return std::string(k < 10 ? "C3" : ""); };
  write("keys.txt", testing::all_keys_file(+items_of));
  for (int k = 0; k < 10; ++k) unit.keys["0," + std::to_string(k)] = "C3";
  settings_at_start_up().save_mode = save;
  settings_at_start_up().load_mode = !save;
  std::string file = path("keys.txt");
  settings_at_start_up().filename = file.c_str();
  // The unit falls silent at key 0,3 (a save: its read; a load: after the
  // first Ok of its write); the user presses Ctrl-C, then Y.
  if (save)
    unit.raw_reads["0,3"] = "";
  else
    unit.answer_limit = 3 * 8 + 4;  // "Ok\r\n" twice a key
  console.input = "y\n";
  platform::set_abort_status(job_of_run().abort_status);  // as the run sequence does
  platform::set_abort_note(report_job_cut_short);         // as the start-up does
  clock.on_idle = [this] { clock.signals = {SIGINT}; };   // Ctrl-C at the first wait that idles
  open_port();
  EXPECT_EQ(1, testing::status_of(save_or_load_job));
  EXPECT_EQ("\nAbort (Y/N)? ", console.out.substr(console.out.size() - 14));
  std::string keys_begun;
  for (int k = 0; k < (save ? 3 : 4); ++k)
    keys_begun += "Key 0," + std::to_string(k) + " (data number = 1)\n";
  // A save says where it was cut short, that the old file is kept and
  // where the records read are; a load, which keys were written from the
  // file.
  if (journal) keys_begun += "<4>";
  if (save)
    keys_begun += "save_data_all: cut short by Ctrl-C at key 0,3; " + file +
                  " is left as it was; the 3 records read are in " + file + ".partial\n";
  else
    keys_begun +=
        "load_data_all: cut short by Ctrl-C at key 0,3: keys 0,0 to 0,2 were written "
        "from " +
        file +
        "; key 0,3 may hold its old record or the new one, and the others hold what "
        "they held\n";
  EXPECT_EQ(keys_begun, console.err);
  EXPECT_EQ(testing::all_keys_file(+items_of), read("keys.txt"));
  if (save) {
    EXPECT_EQ("keys.txt keys.txt.partial", listing());
    EXPECT_EQ("/r 0,0\n01C3\n/r 0,1\n01C3\n/r 0,2\n01C3\n", read("keys.txt.partial"));
  } else {
    EXPECT_EQ("keys.txt", listing());
  }
}

TEST_F(Jobs, CtrlCAnsweredYesCutsASaveShortWithStatusOne) {
  cut_short_by_ctrl_c(true);
}

TEST_F(Jobs, CtrlCAnsweredYesCutsALoadShortWithStatusOne) {
  cut_short_by_ctrl_c(false);
}

TEST_F(Jobs, ASaveCutShortIsAWarningInTheJournal) {
  cut_short_by_ctrl_c(true, true);
}

TEST_F(Jobs, ALoadCutShortIsAWarningInTheJournal) {
  cut_short_by_ctrl_c(false, true);
}

TEST_F(Jobs, CtrlCAnsweredYesInTheTimerKeepsStatusZero) {
  console.input = "Y";
  clock.signals = {SIGINT};
  EXPECT_EQ(0, testing::exit_status_of([] { rs_wait(platform::next_second_ns()); }));
}

TEST_F(Jobs, ABadKeyIsRefusedBeforeAnythingIsSent) {
  const char* bad[] = {"6,0", "0,41", "01,1", "1,2 ", "1.2", "-1,0", "12345678", ""};
  const std::string file = path("keys.txt");
  for (const char* key : bad) {
    SCOPED_TRACE(key);
    for (bool save : {true, false}) {
      settings_at_start_up() = run_settings_t{};
      settings_at_start_up().save_mode = save;
      settings_at_start_up().load_mode = !save;
      settings_at_start_up().filename = file.c_str();
      settings_at_start_up().key_number = key;
      console.err.clear();
      EXPECT_FALSE(check_job_settings());
      EXPECT_EQ(std::string("main: -key ") + key +
                    " is not a key number of crossam2 (two numbers joined by a comma, 0 to 5 and "
                    "0 to 40, such as 2,17)\n",
                console.err);
      EXPECT_EQ(1, testing::status_of(save_or_load_job));
    }
  }
  EXPECT_FALSE(exists("keys.txt"));
  EXPECT_EQ("", unit.heard);
}

TEST_F(Jobs, AKeyIsCheckedOnlyForASaveOrALoad) {
  settings_at_start_up().key_number = "99,99";
  EXPECT_TRUE(check_job_settings());  // a timer run: no effect
  settings_at_start_up().init_mode = true;
  settings_at_start_up().save_mode = true;
  EXPECT_TRUE(check_job_settings());  // -init comes first
  settings_at_start_up() = run_settings_t{};
  settings_at_start_up().save_mode = true;
  settings_at_start_up().key_number = "5,40";
  EXPECT_TRUE(check_job_settings());
  EXPECT_EQ("", console.err);
}

// The command line names the job, and the job's row says what a timer that
// runs on the device does with it (the one place that asks it,
// reach_running_timer, reads nothing else); in test mode nothing reaches the
// unit, so only what asks the timer itself still goes through it.
TEST_F(Jobs, EachJobsRowSaysWhatARunningTimerDoesWithIt) {
  const auto by_itself = job::runs_by_itself, through = job::served_through, refused = job::refused;
  const struct {
    std::vector<std::string> words;
    const char* job_word;
    job::running_timer_t running, in_test_mode;
    bool needs_phrase;
  } cases[] = {
      {{"--check"}, "--check", by_itself, by_itself, true},
      {{"--send", "A1"}, "--send", through, by_itself, true},
      {{"--verify", "k.txt"}, "--verify", through, through, true},
      {{"--status"}, "--status", through, through, false},
      {{"--reload"}, "--reload", through, through, false},
      {{"--restore", "k.txt"}, "--restore", refused, by_itself, true},
      {{"-init"}, "-init", refused, by_itself, true},
      {{"-save", "k.txt"}, "-save", through, by_itself, true},
      {{"-key", "0,1", "-save", "k.txt"}, "-save", through, by_itself, true},
      {{"-load", "k.txt"}, "-load", refused, by_itself, true},
      {{}, "the timer", by_itself, by_itself, true},
      {{"-file", "c2.dat", "--service"}, "the timer", by_itself, by_itself, true},
  };
  for (const auto& c : cases) {
    for (const bool test_mode : {false, true}) {
      std::vector<std::string> words = c.words;
      words.insert(words.begin(), "keytimer");
      if (test_mode) words.push_back("-T");
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(&w[0]);
      argv.push_back(nullptr);
      const std::string line = ::testing::PrintToString(words);
      EXPECT_EQ(PARSED, parse_command_line(static_cast<int>(argv.size() - 1), argv.data())) << line;
      const job& j = job_of_run();
      EXPECT_STREQ(c.job_word, j.word) << line;
      EXPECT_EQ(test_mode ? c.in_test_mode : c.running, with_running_timer(j)) << line;
      EXPECT_EQ(c.needs_phrase, j.needs_phrase) << line;
    }
  }
  extra_settings = extra_settings_t{};  // it names the words of this test
  settings_at_start_up() = run_settings_t{};
}

}  // namespace
}  // namespace keytimer
