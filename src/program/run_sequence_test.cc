#include "program/run_sequence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "files/schedule.h"
#include "line/port.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "settings/run_settings.h"
#include "testing/fake_line.h"
#include "testing/test_support.h"
#include "timer/listing.h"
#include "timer/week.h"

namespace keytimer {
namespace {

using testing::jst;

const std::string HEADER =
    "\n---------------- print sorted database ----------------------------------------\n";
const std::string WED = "\x90\x85";

// A whole run in-process: the unit's side of the line behind the fake line, the
// fake clock (receive time-outs and waits take no real time), the console
// captured. The tables the run allocates are given back afterwards.
class run_sequence_test : public ::testing::Test {
 protected:
  run_sequence_test() : clock(jst(1992, 7, 29, 12, 0, 0)) {
    settings_at_start_up() = run_settings_t{};
    ::unsetenv("C2_DEVICE_PHRASE");
    prog = nullptr;
    code = nullptr;
    sort_table = nullptr;
    real_prog_num = 0;
  }
  ~run_sequence_test() override {
    give_back_tables();
    rs_reset();
    std::remove(data_path.c_str());
    std::remove(dic_path.c_str());
    settings_at_start_up() = run_settings_t{};
  }

  // Gives back the tables a run allocated (the program itself never does).
  void give_back_tables() {
    // A schedule that loaded is the week in place, which frees its tables.
    if (current_week()) put_week(nullptr);
    if (prog) free_entry_texts(prog, real_prog_num);
    delete[] prog;
    delete[] code;
    delete[] sort_table;
    prog = nullptr;
    code = nullptr;
    sort_table = nullptr;
    real_prog_num = 0;
  }

  // The unit answers each "/c\r" probe with `answer` from attempt
  // `answer_from` on (1 = the first).
  void unit_answers(const std::string& answer, int answer_from = 1) {
    line.on_send = [this, answer, answer_from](std::uint8_t b) {
      probe += static_cast<char>(b);
      if (probe.size() >= 3 && probe.compare(probe.size() - 3, 3, "/c\r") == 0) {
        ++probes;
        if (probes >= answer_from) line.inject(answer);
      }
    };
  }

  int run() {
    settings_at_start_up().filename = data_path.c_str();
    settings_at_start_up().dicname = dic_path.c_str();
    return testing::exit_status_of([] { end_run(run_sequence("keytimer")); });
  }

  void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::string data_path =
      ::testing::TempDir() + "run_sequence_test." + std::to_string(::getpid()) + ".dat";
  std::string dic_path =
      ::testing::TempDir() + "run_sequence_test." + std::to_string(::getpid()) + ".dic";
  testing::fake_clock clock;
  testing::capture_console console;
  testing::fake_line line;
  std::string probe;
  int probes = 0;
  testing::date_time_buffers date_time;
};

// The unit answers Ok: the device phrase follows, then the schedule runs and
// the entry's key code goes down the line on its second.
TEST_F(run_sequence_test, connects_loads_and_runs_the_timer) {
  unit_answers("Ok\r\n");
  platform::set_debug_mode(true);
  write(data_path, "0000000\\1992\\07\\29\\12\\00\\02\\12\\1\\Lamp\\1\\\n");
  write(dic_path, "12\\Lights\\\n");
  std::string line_at_fire;
  clock.on_idle = [&] {
    if (clock.now() == jst(1992, 7, 29, 12, 0, 2)) line_at_fire = line.sent;
  };
  EXPECT_EQ(1, run());
  EXPECT_EQ("c\r/c\r/XE Pondwinter FOB.\r\r12\r\r", line.sent);
  EXPECT_EQ("c\r/c\r/XE Pondwinter FOB.\r", line_at_fire);
  const std::string entry = "1992-07-29 (" + WED + ") 12:00:02  1sec. Lights Lamp";
  EXPECT_EQ("Crossam2 data file = " + data_path + "\nCrossam2 dictionary file = " + dic_path +
                "\n" + HEADER + entry + "\n1992-07-29 (" + WED +
                ") 12:00:00  <------------------ Last sorted date (     1 week) \n" + entry +
                " ...Done\a\n",
            console.out);
  EXPECT_NE(std::string::npos, console.err.find("real_prog_num = 1\n")) << console.err;
  EXPECT_EQ(std::string::npos, console.err.find("Pondwinter"));
}

// Two attempts, each ended by its receive time-out, then the error line with
// the bell on the standard output and status 255, and on the error stream
// the line that was asked and the usual causes. Nothing is loaded.
TEST_F(run_sequence_test, a_silent_unit_gets_two_attempts) {
  struct {
    const char* ttydev;
    const char* named;
  } cases[] = {
      {nullptr, "AUX, which is /dev/ttyS0"},
      {"com2", "com2, which is /dev/ttyS1"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    settings_at_start_up().ttydev = c.ttydev;
    line.sent.clear();
    console.out.clear();
    console.err.clear();
    probes = 0;
    unit_answers("", 99);
    EXPECT_EQ(255, run());
    EXPECT_EQ("c\r/c\rc\r/c\r", line.sent);
    EXPECT_EQ("main: RS-232C initialise error!,\a\n", console.out);
    EXPECT_EQ("main: no answer from the unit on " + std::string(c.named) +
                  ": the unit is off or in initialisation mode, the cable is loose, or -tty names "
                  "the wrong device (a USB adapter is /dev/ttyUSB0)\n",
              console.err);
    EXPECT_EQ(nullptr, prog);
  }
}

TEST_F(run_sequence_test, the_second_attempt_may_succeed) {
  unit_answers("Ok\r\n", 2);
  write(data_path, "# nothing to do\n");
  EXPECT_EQ(1, run());
  EXPECT_EQ("c\r/c\rc\r/c\r/XE Pondwinter FOB.\r", line.sent);
  EXPECT_EQ(std::string::npos, console.out.find("initialise error"));
}

TEST_F(run_sequence_test, tables_and_files) {
  struct {
    const char* what;
    std::int32_t prog_num;
    bool data_file;
    std::string out, err;
    int status;
  } cases[] = {
      // A negative capacity is no size: the table cannot be had.
      {"negative prog_num", -1, true, "", "main: prog_num(-1) is too large. Can't malloc prog\n",
       1},
      // More entries than the 16-bit table indexes reach: refused with the
      // value as given, not wrapped to another size.
      {"prog_num 100000", 100000, true, "",
       "main: prog_num(100000) is too large. Can't malloc prog\n", 1},
      {"prog_num 65536", 65536, true, "", "main: prog_num(65536) is too large. Can't malloc prog\n",
       1},
      {"prog_num 0 lists one empty pass", 0, true, "Crossam2 data file = @\n" + HEADER,
       "read_data_file: @, line 1: the table is full with 0 entries; the lines from 1 on are not "
       "read (-prog_num raises the capacity)\n"
       "read_dic_file: can't open %: No such file or directory; the listing shows the key codes\n",
       1},
      {"no data file", 350, false, "",
       "keytimer: can't open \"@\"\nread_data_file: @: No such file or directory\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings_at_start_up() = run_settings_t{};
    settings_at_start_up().test_mode = true;
    settings_at_start_up().prog_num = c.prog_num;
    std::remove(data_path.c_str());
    if (c.data_file) write(data_path, "0000000\\1992\\07\\29\\12\\00\\02\\12\\1\\Lamp\\1\\\n");
    console.out.clear();
    console.err.clear();
    EXPECT_EQ(c.status, run());
    auto fill = [&](std::string s) {
      for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, data_path);
      for (std::size_t at; (at = s.find('%')) != std::string::npos;) s.replace(at, 1, dic_path);
      return s;
    };
    if (c.prog_num == 0) {
      EXPECT_EQ(0, console.out.find(fill(c.out))) << console.out;
      EXPECT_NE(std::string::npos, console.out.find("Last sorted date"));
      EXPECT_EQ(std::string::npos, console.out.find("...Done"));
    } else {
      EXPECT_EQ(fill(c.out), console.out);
    }
    EXPECT_EQ(fill(c.err), console.err);
    EXPECT_EQ("", line.sent);
    give_back_tables();
  }
}

// Without -file and -dic the files are c2.dat and c2.dic of the current
// folder.
TEST_F(run_sequence_test, default_file_names) {
  char folder[] = "/tmp/run_sequence_test.XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(folder));
  char* before = ::getcwd(nullptr, 0);
  ASSERT_EQ(0, ::chdir(folder));
  write("c2.dat", "0000000\\1992\\07\\29\\12\\00\\01\\12\\0\\\\1\\\n");
  write("c2.dic", "12\\Lights\\\n");
  settings_at_start_up().test_mode = true;
  int status = testing::exit_status_of([] { end_run(run_sequence("keytimer")); });
  EXPECT_EQ(1, status);
  EXPECT_STREQ("c2.dat", run_settings.filename);
  EXPECT_STREQ("c2.dic", run_settings.dicname);
  EXPECT_EQ(0u,
            console.out.find("Crossam2 data file = c2.dat\nCrossam2 dictionary file = c2.dic\n"))
      << console.out;
  EXPECT_NE(std::string::npos, console.out.find("12:00:01  0sec. Lights  ...Done\a\n"));
  std::remove("c2.dat");
  std::remove("c2.dic");
  EXPECT_EQ(0, ::chdir(before));
  std::free(before);
  ::rmdir(folder);
}

}  // namespace
}  // namespace keytimer
