// Faults of the serial line, end to end: the built program against the
// simulated unit on a pseudo-terminal, under the faults a line meets in the
// field (a peer faster than the line, a program stopped in the middle of a
// reply, a unit that holds XOFF, a hang-up, a run in test mode beside a real
// one). One table: the fault, what runs (a job or the timer), and what must
// hold after: the file saved, the status, the error stream, the line's
// settings as stty reads them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

const std::string BIN = KEYTIMER_BIN;

// A key's data line of n items (upper-case hexadecimal, as the unit keeps
// it), the items following no short pattern.
std::string data_line(int n, unsigned seed) {
  static const char hex[] = "0123456789ABCDEF";
  char count[3];
  std::snprintf(count, sizeof count, "%02X", n);
  std::string line = count;
  for (int i = 0; i < 2 * n; ++i) {
    seed = seed * 1103515245u + 12345u;
    line.push_back(hex[(seed >> 16) & 0x0F]);
  }
  return line;
}

// The unit's keys: 0,0 with 255 items (a reply of 1030 bytes, more than the
// receive ring holds), 0,1 with 40, the others not used.
const std::string KEY_0_0 = "/r 0,0\n" + data_line(255, 1) + "\n";
const std::string KEY_0_1 = "/r 0,1\n" + data_line(40, 2) + "\n";
std::string unit_keys() {
  std::string text = KEY_0_0 + KEY_0_1;
  for (int k = 2; k < 246; ++k)
    text += "/r " + std::to_string(k / 41) + "," + std::to_string(k % 41) + "\n00\n";
  return text;
}

// What an all-keys save of unit_keys() says on the error stream.
std::string all_keys_progress() {
  std::string err = "Key 0,0 (data number = 255)\nKey 0,1 (data number = 40)\n";
  for (int k = 2; k < 246; ++k)
    err += "key " + std::to_string(k / 41) + "," + std::to_string(k % 41) + " (Not used)\n";
  return err;
}

struct fault_case {
  const char* fault;
  std::vector<std::string> unit;  // unitsim's options besides --keys
  // The program's arguments after "-tty LINK"; "OUT" is the file to save,
  // "SCHEDULE" a schedule with entries two (wait 1) and four seconds ahead.
  std::vector<std::string> args;
  // Done to the running program (nullptr: nothing).
  std::function<void(e2e::process&, e2e::unit_sim&)> meanwhile;
  int status;
  std::string saved;       // what OUT must hold at the end ("-": no OUT)
  std::string err;         // the error stream, exactly
  const char* err_ending;  // or, when not null: its last line says the line went away
  bool line_as_found;      // stty reads the same before and after
  std::string unit_event;  // the unit's log holds an event that begins so ("": none)
  bool fires_on_time;      // both entries of SCHEDULE reach the unit on their seconds
};

// Stops the program for `stopped` seconds, `after` seconds after the unit
// began its reply to `event`.
std::function<void(e2e::process&, e2e::unit_sim&)> stop_during(const std::string& event,
                                                               double after, double stopped) {
  return [=](e2e::process& run, e2e::unit_sim& unit) {
    ASSERT_TRUE(unit.wait_for_event(event, 10)) << unit.log();
    usleep(static_cast<useconds_t>(after * 1e6));
    run.signal(SIGSTOP);
    usleep(static_cast<useconds_t>(stopped * 1e6));
    run.signal(SIGCONT);
  };
}

// While a test-mode run waits, another program can take the line: the run
// holds no lock on it.
void take_the_line_meanwhile(e2e::process& run, e2e::unit_sim& unit) {
  ASSERT_TRUE(run.wait_for_output("Last sorted date", 5)) << run.out();
  int fd = open(unit.link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << "the line is held exclusively";
  EXPECT_EQ(0, flock(fd, LOCK_EX | LOCK_NB)) << "the line is locked";
  close(fd);
}

TEST(LineFaultE2E, NothingIsLostWhateverTheLineDoes) {
  const std::string keys = unit_keys();
  const fault_case cases[] = {
      {"an unpaced peer answers a 255-item key in one write",
       {"--fail", "whole-reply"},
       {"-key", "0,0", "-save", "OUT"},
       nullptr,
       0,
       KEY_0_0,
       "Key 0,0 (data number = 255)\n",
       nullptr,
       true,
       "",
       false},
      {"an unpaced peer answers every key in one write each",
       {"--fail", "whole-reply"},
       {"-save", "OUT"},
       nullptr,
       0,
       keys,
       all_keys_progress(),
       nullptr,
       true,
       "",
       false},
      {"the program is stopped for 3 s in the middle of a 255-item reply at 9600 baud",
       {"--baud", "9600"},
       {"-key", "0,0", "-save", "OUT"},
       stop_during("read 0,0", 0.05, 3),
       0,
       KEY_0_0,
       "Key 0,0 (data number = 255)\n",
       nullptr,
       true,
       "",
       false},
      {"the program is stopped past the receive time-out while the reply waits",
       {"--baud", "9600"},
       {"-key", "0,1", "-save", "OUT"},
       stop_during("read 0,1", 0, 5.5),
       0,
       KEY_0_1,
       "Key 0,1 (data number = 40)\n",
       nullptr,
       true,
       "",
       false},
      {"the unit holds XOFF for 300 ms at the start of a load",
       {"--fail", "xoff-hold:300"},
       {"-key", "0,1", "-load", "KEYFILE"},
       nullptr,
       0,
       "-",
       "Key 0,1 (data number = 40)\n",
       nullptr,
       true,
       "write 0,1 40 " + KEY_0_1.substr(9, 80),
       false},
      {"a test-mode run beside a real one: the device is not taken",
       {},
       {"-T", "-file", "SCHEDULE"},
       take_the_line_meanwhile,
       1,
       "-",
       "Test Mode(not send data to tty device)\n",
       nullptr,
       true,
       "",
       false},
      {"the unit hangs up at the first firing",
       {"--fail", "hangup:0"},
       {"-file", "SCHEDULE"},
       nullptr,
       1,
       "-",
       "",
       "",
       false,
       "hangup",
       false},
      {"the unit floods the line, ignoring XOFF, while the timer waits",
       {"--fail", "late-flood:300000"},
       {"-file", "SCHEDULE"},
       nullptr,
       1,
       "-",
       "",
       nullptr,
       true,
       "flood 300000",
       true},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.fault);
    e2e::unit_sim unit;
    unit.dir().write("unit_keys.txt", keys);
    std::vector<std::string> options = {"--keys", unit.file("unit_keys.txt")};
    options.insert(options.end(), c.unit.begin(), c.unit.end());
    unit.start(options);
    const std::string before = e2e::stty_of(unit.link());
    ASSERT_TRUE(unit.wait_closed());

    e2e::temp_dir dir;
    dir.write("one_key.txt", KEY_0_1);
    const time_t due = time(nullptr) + 2;
    dir.write("c2.dat", e2e::dated_line(due, "12", 1) + e2e::dated_line(due + 2, "12"));
    std::vector<std::string> argv = {BIN, "-tty", unit.link()};
    for (const std::string& a : c.args)
      argv.push_back(a == "OUT"        ? dir.file("out.txt")
                     : a == "KEYFILE"  ? dir.file("one_key.txt")
                     : a == "SCHEDULE" ? dir.file("c2.dat")
                                       : a);
    e2e::process run(argv);
    if (c.meanwhile) c.meanwhile(run, unit);
    e2e::result r = run.finish(20);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(c.status, r.status) << r.err;
    if (c.saved != "-") {
      EXPECT_TRUE(c.saved == dir.read("out.txt"));
    }
    if (c.err_ending) {
      std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
      EXPECT_NE(std::string::npos, last.find("tty device " + unit.link() + " went away")) << r.err;
    } else {
      EXPECT_EQ(c.err, r.err);
    }
    if (!c.unit_event.empty()) {
      EXPECT_TRUE(unit.wait_for_event(c.unit_event, 2)) << unit.log();
    }
    if (c.fires_on_time) {
      // The unit logs what it read before the close: under load it may still
      // be reading the last firing when the program has ended.
      EXPECT_TRUE(unit.wait_closed()) << unit.log();
      std::vector<std::int64_t> fired;
      for (const e2e::unit_event& e : unit.entries())
        if (e.event == "key 12") fired.push_back(e.us);
      ASSERT_EQ(2u, fired.size()) << unit.log();
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(due + 2 * i, fired[i] / 1000000) << "entry " << i;
        EXPECT_LT(fired[i] % 1000000, 500000) << "entry " << i;
      }
    }
    if (c.line_as_found) {
      ASSERT_TRUE(unit.wait_closed());
      EXPECT_EQ(before, e2e::stty_of(unit.link()));
    }
  }
}

// The adapter is pulled while the timer waits for its next entry: the
// journal's reader hears that the line went away while the timer waited,
// which entry was next, and that nothing was sent; no line says a code did
// not reach the unit. The entry line of a terminal is closed first.
TEST(LineFaultE2E, APullWhileWaitingNamesTheNextEntryAndSendsNothing) {
  static const char* const WEEKDAYS[] = {"\xe6\x97\xa5", "\xe6\x9c\x88", "\xe7\x81\xab",
                                         "\xe6\xb0\xb4", "\xe6\x9c\xa8", "\xe9\x87\x91",
                                         "\xe5\x9c\x9f"};
  e2e::unit_sim unit(std::vector<std::string>{});
  e2e::temp_dir dir;
  const time_t due = time(nullptr) + 3600;
  dir.write("c2.dat", e2e::dated_line(due, "12", 0, "later"));
  e2e::process run({BIN, "-tty", unit.link(), "-file", dir.file("c2.dat")}, {"LANG=C.UTF-8"});
  ASSERT_TRUE(run.wait_for_output("Last sorted date", 5)) << run.out();
  ASSERT_TRUE(run.wait_for_output("later ", 2)) << run.out();
  unit.stop();
  e2e::result r = run.finish(5);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(1, r.status);
  const std::string entry = e2e::shown_jst(due, WEEKDAYS);
  const std::string said = "run_schedule: " + entry +
                           " 12 12 was next: the line went away while the timer waited for it; "
                           "nothing was sent\n";
  ASSERT_GE(r.err.size(), said.size()) << r.err;
  EXPECT_EQ(said, r.err.substr(r.err.size() - said.size())) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("tty device " + unit.link() + " went away")) << r.err;
  EXPECT_EQ(std::string::npos, r.out.find("did not reach")) << r.out;
  const std::string line = entry + "  0sec. 12 later \n";
  ASSERT_GE(r.out.size(), line.size()) << r.out;
  EXPECT_EQ(line, r.out.substr(r.out.size() - line.size()));
  // Nothing but the connection reached the unit.
  for (const e2e::unit_event& e : unit.entries()) EXPECT_NE("key 12", e.event) << unit.log();
}

}  // namespace
