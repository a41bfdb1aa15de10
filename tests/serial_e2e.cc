// The serial line of the built program on real pseudo-terminals: the device
// is taken for the run and left as it was found, whatever ends the run; a
// device that is held, missing or that goes away is told clearly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

using e2e::now_s;

const std::string BIN = KEYTIMER_BIN;
const std::string DIC = std::string(EXAMPLES_DIR) + "/c2.dic";
const std::string KEYS = std::string(EXAMPLES_DIR) + "/keys.txt";

using e2e::stty_of;

// The unit tells openings of the line by their end: one opener's close
// (stty's) ends the unit's idea of an opening, and it drops what it had to
// say. Waits until the unit has seen stty's opening closed.
void settle(e2e::unit_sim& unit) {
  EXPECT_TRUE(unit.wait_closed_since(0, 3)) << "the unit did not see the line opened and closed\n"
                                            << unit.log();
}

// An entry years ahead of the run's moment (-test, whatever day the test
// runs on): the timer lists it and waits.
const char* FAR_SCHEDULE = "0000000\\2030\\01\\01\\00\\00\\00\\12\\3\\far\\1\\\n";
const char* FAR_BEFORE = "20270101000000";

struct end_case {
  const char* name;
  int signal;          // 0: the run ends by itself
  const char* answer;  // written after the prompt (Ctrl-C)
  int status;
  const char* err;  // the error stream
};

// The unit leaves the line as a new terminal has it (cooked, echo): quite
// unlike the raw 9600 baud line of the run, so a setting left behind shows.
TEST(SerialE2E, DeviceSettingsComeBackAfterEveryKindOfEnd) {
  const end_case cases[] = {
      {"the timer's normal end (exit path)", 0, nullptr, 1, ""},
      {"SIGTERM", SIGTERM, nullptr, 1, "main: ended by SIGTERM\n"},
      {"SIGHUP", SIGHUP, nullptr, 1, "main: ended by SIGHUP\n"},
      {"Ctrl-C answered Y", SIGINT, "y\n", 0, ""},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::unit_sim unit({"--no-raw"});
    e2e::temp_dir dir;
    dir.write("c2.dat", c.signal ? FAR_SCHEDULE : "# nothing to come\n");
    const std::string before = stty_of(unit.link());
    ASSERT_NE(std::string::npos, before.find(" icanon")) << before;
    settle(unit);

    e2e::process run(
        {BIN, "-tty", unit.link(), "-file", dir.file("c2.dat"), "-dic", DIC, "-test", FAR_BEFORE});
    if (c.signal) {
      ASSERT_TRUE(run.wait_for_output("Last sorted date", 5)) << run.out();
      // While the run has it, the line is raw at 9600 baud; other programs
      // but the superuser's cannot even open it.
      std::string during = stty_of(unit.link());
      if (geteuid() == 0) {
        EXPECT_NE(std::string::npos, during.find("speed 9600 baud")) << during;
        EXPECT_NE(std::string::npos, during.find("-icanon")) << during;
      } else {
        EXPECT_NE(std::string::npos, during.find("Device or resource busy")) << during;
      }

      run.signal(c.signal);
      if (c.answer) {
        ASSERT_TRUE(run.wait_for_output("Abort (Y/N)? ", 5)) << run.out();
        run.write_input(c.answer);
      }
    }
    e2e::result r = run.finish(5);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(before, stty_of(unit.link()));
    EXPECT_EQ(c.err, r.err);
  }
}

// CPU time (user + system) of a process so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  char buf[1024];
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* p = std::strrchr(buf, ')');
  long utime = 0, stime = 0;
  // After the command: state, then fields 4 to 13, then utime and stime.
  if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime,
                        &stime) != 2)
    return -1;
  return utime + stime;
}

// The program sleeps while it waits for the unit: for its XOFF to end (no
// time-out there: the unit holds it for ever) and for an answer that does not
// come (within the receive time-out); SIGTERM still ends either wait, the
// line restored.
TEST(SerialE2E, WaitsForTheUnitTakeNoCpuAndSigtermStillEndsThem) {
  struct wait_case {
    const char* fail;
    const char* event;  // the unit's log says the wait has begun
  };
  for (const wait_case& c : {wait_case{"xoff-hold", "xoff-out"}, wait_case{"silent", "probe /c"}}) {
    SCOPED_TRACE(c.fail);
    e2e::unit_sim unit({"--no-raw", "--keys", KEYS, "--fail", c.fail});
    const std::string before = stty_of(unit.link());
    settle(unit);
    e2e::temp_dir dir;
    e2e::process run({BIN, "-tty", unit.link(), "-save", dir.file("saved.txt")});
    ASSERT_TRUE(unit.wait_for_event(c.event, 5));
    long at_start = cpu_ticks(run.pid());
    usleep(1000 * 1000);
    long after_second = cpu_ticks(run.pid());
    ASSERT_GE(at_start, 0);
    EXPECT_LE(after_second - at_start, 2) << "ticks of CPU in one second of waiting";
    run.signal(SIGTERM);
    e2e::result r = run.finish(5);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(before, stty_of(unit.link()));
  }
}

TEST(SerialE2E, UnitThatHangsUpEndsTheRunWithAClearMessage) {
  e2e::unit_sim unit({"--keys", KEYS, "--fail", "hangup:3"});
  e2e::temp_dir dir;
  double start = now_s();
  e2e::result r = e2e::run({BIN, "-tty", unit.link(), "-save", dir.file("saved.txt")}, "", 10);
  EXPECT_LT(now_s() - start, 3.0);
  EXPECT_EQ(1, r.status);
  // Three keys were read; the next exchange meets the hang-up, seen by the
  // loop's receive or by the send that was going on; then the save's stop
  // line, with what was read kept.
  const std::string keys =
      "Key 0,0 (data number = 3)\nKey 0,1 (data number = 4)\nKey 0,2 (data number = 10)\n";
  const std::string device = "tty device " + unit.link() + " went away";
  const std::string stop =
      "save_data_all: the line went away at key 0,3; the 3 records read are in " +
      dir.file("saved.txt") + "\n";
  EXPECT_TRUE(r.err == keys + "rs_receive: " + device + " (hang-up)\n" + stop ||
              r.err == keys + "rs_send_byte: " + device + " (Input/output error)\n" + stop)
      << r.err;
}

TEST(SerialE2E, DeviceHeldByAnotherProgramIsNotTouched) {
  e2e::unit_sim unit({"--no-raw"});
  int other = open(unit.link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(0, flock(other, LOCK_EX | LOCK_NB));
  const std::string before = stty_of(unit.link());
  e2e::temp_dir dir;
  dir.write("c2.dat", "# nothing to come\n");

  e2e::result r = e2e::run({BIN, "-tty", unit.link(), "-file", dir.file("c2.dat"), "-dic", DIC});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("open_tty: tty device " + unit.link() + " is held by another program\n", r.err);
  EXPECT_EQ(before, stty_of(unit.link()));
  for (const std::string& e : unit.events())  // opened and closed, never a byte
    EXPECT_TRUE(e == "open" || e == "close" || e.rfind("start ", 0) == 0) << e;

  // In test mode the device is not needed: the run goes on without it.
  r = e2e::run({BIN, "-T", "-tty", unit.link(), "-file", dir.file("c2.dat"), "-dic", DIC});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Test Mode(not send data to tty device)\n", r.err);
  EXPECT_NE(std::string::npos, r.out.find("Last sorted date")) << r.out;
  close(other);
}

TEST(SerialE2E, DeviceThatCannotBeOpenedIsNamedWithTheReason) {
  e2e::temp_dir dir;
  dir.write("c2.dat", "# nothing to come\n");
  const std::string missing = dir.file("ttyUSB7");
  e2e::result r = e2e::run({BIN, "-tty", missing, "-file", dir.file("c2.dat"), "-dic", DIC});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("open_tty: can't open tty device " + missing + " (No such file or directory)\n", r.err);

  r = e2e::run({BIN, "-T", "-tty", missing, "-file", dir.file("c2.dat"), "-dic", DIC});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Test Mode(not send data to tty device)\n", r.err);
}

// The auxiliary device is used as the user set it: the run changes nothing.
TEST(SerialE2E, AuxiliaryDeviceIsUsedAsFound) {
  e2e::unit_sim unit({"--keys", KEYS});
  const std::string before = stty_of(unit.link());
  settle(unit);
  e2e::temp_dir dir;
  e2e::result r = e2e::run(
      {BIN, "-no_rsinit", "-tty", unit.link(), "-key", "0,2", "-save", dir.file("one.txt")});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("/r 0,2\n0A00112233445566778899\n", dir.read("one.txt"));
  EXPECT_EQ(before, stty_of(unit.link()));
}

}  // namespace
