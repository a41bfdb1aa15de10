// The tty and the port over a real pseudo-terminal, with the unit's side
// played by the test on the master (a thread of the test; the program's
// side runs on the test's own thread, in the loop).
#include "platform/tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "line/line_io.h"
#include "line/port.h"
#include "platform/exit_path.h"
#include "platform/pc_clock.h"
#include "settings/run_settings.h"
#include "testing/test_support.h"

namespace keytimer {
namespace {

using clock_type = std::chrono::steady_clock;

// The unit's end of a pseudo-terminal.
struct pty_peer {
  pty_peer() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
    slave = ptsname(master);
  }
  ~pty_peer() { hang_up(); }

  void write(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // What the program sends within `ms` (or until `want` bytes came).
  std::string read_for(int ms, std::size_t want = ~std::size_t{0}) const {
    std::string got;
    auto end = clock_type::now() + std::chrono::milliseconds(ms);
    while (got.size() < want) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count());
      if (left <= 0) break;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) break;
      char buf[256];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  void hang_up() {
    if (master >= 0) ::close(master);
    master = -1;
  }

  int master = -1;
  std::string slave;
};

using e2e::stty_of;

// Printable bytes that follow no short pattern (never XON or XOFF).
std::string stream_of(std::size_t n) {
  std::string s;
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>(' ' + (x >> 16) % 95));
  }
  return s;
}

// Waits in the loop for up to `ms` of real time until `done` holds.
template <typename F>
bool wait_in_loop(int ms, F done) {
  auto end = clock_type::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (clock_type::now() >= end) return false;
    if (rs_wait(platform::current_clock().now_ns() + 10 * 1000 * 1000) != 1) return done();
  }
  return true;
}

int level_now() {
  return rx_now().unread;
}

class TtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_at_start_up() = run_settings_t{};
    configure(peer.slave);
  }
  void TearDown() override {
    rs_restore();
    rs_reset();
    platform::host_tty().close();
    platform::host_tty().configure({});
    settings_at_start_up() = run_settings_t{};
  }

  static void configure(const std::string& ttydev, bool optional = false) {
    platform::host_tty().configure({ttydev, optional});
  }

  pty_peer peer;
};

TEST_F(TtyTest, OpenSetsTheLineRawAtNineSixHundredAndTheEndPutsItBack) {
  // The slave as a user left it: cooked, 38400 baud, echo on.
  std::string before = stty_of(peer.slave);
  ASSERT_NE(std::string::npos, before.find("icanon")) << before;

  rs_open();
  termios t;
  ASSERT_EQ(0, tcgetattr(platform::host_tty().fd(), &t));
  EXPECT_EQ(B9600, cfgetospeed(&t));
  EXPECT_EQ(B9600, cfgetispeed(&t));
  EXPECT_EQ(static_cast<tcflag_t>(CS8 | CLOCAL | CREAD),
            t.c_cflag & (CSIZE | CLOCAL | CREAD | PARENB | CSTOPB | CRTSCTS));
  EXPECT_EQ(0u, t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP));
  EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_EQ(0u, t.c_oflag & OPOST);

  // Bytes both ways, untouched by the line discipline.
  my_fputs("/c\r");
  EXPECT_EQ("/c\r", peer.read_for(2000, 3));
  peer.write("Ok\r\n");
  char buf[81];
  EXPECT_EQ(1, my_fgets(buf, 81));
  EXPECT_STREQ("Ok\r\n", buf);

  EXPECT_EQ(1, testing::exit_status_of([] { exit_program(1); }));
  EXPECT_FALSE(platform::host_tty().is_open());
  EXPECT_EQ(before, stty_of(peer.slave));
}

// A wire holds a byte or two; a pseudo-terminal holds kilobytes, and would
// let the unit run far ahead of an XOFF. This unit keeps at most 272 bytes
// under way (sent but not yet in the ring): after the XOFF at 683
// the ring can still take them all.
TEST_F(TtyTest, TheEndLetsWhatWasSentGoOut) {
  // The last bytes sent before the end reach the unit: the close drains the
  // output and drops only what could not go out in time. (A pseudo-terminal
  // does not count what waits for its reader in TIOCOUTQ, and a flush there
  // threw it away.)
  testing::capture_console console;
  const std::string fire = "\r12\r\r";
  for (int i = 0; i < 2000; ++i) {
    SCOPED_TRACE(i);
    platform::tty& device = platform::host_tty();
    ASSERT_EQ(platform::line::opened, device.open());
    for (char c : fire)
      ASSERT_EQ(1, device.write_some(reinterpret_cast<const std::uint8_t*>(&c), 1, "test"));
    device.close();
    EXPECT_EQ(fire, peer.read_for(1000, fire.size()));
  }
  EXPECT_EQ("", console.err);  // they went out: nothing to say
}

// The line hangs up after the last firing's bytes were written and before
// anything watched it: the end says so, instead of leaving "...Done" as the
// last word about a code that may never have reached the unit.
TEST_F(TtyTest, AnEndAfterAHangUpSaysTheLastBytesMayNotHaveGoneOut) {
  testing::capture_console console;
  platform::tty& device = platform::host_tty();
  ASSERT_EQ(platform::line::opened, device.open());
  for (char c : std::string("\r12\r"))
    ASSERT_EQ(1, device.write_some(reinterpret_cast<const std::uint8_t*>(&c), 1, "test"));
  peer.hang_up();
  device.close();
  EXPECT_EQ("close_tty: tty device " + peer.slave +
                " went away (hang-up); the last bytes sent may not have reached it\n",
            console.err);
}

TEST_F(TtyTest, BurstFromAUnitThatHonoursXoffArrivesWholeAndInOrder) {
  rs_open();
  const std::string data = stream_of(100 * 1024);
  std::atomic<std::size_t> taken{0};
  auto handled = [&] {
    std::size_t t = taken.load();
    return t + static_cast<std::size_t>(level_now());
  };
  std::atomic<int> xoffs{0};
  std::thread unit([&] {
    std::size_t pos = 0;
    bool held = false;
    auto give_up = clock_type::now() + std::chrono::seconds(20);
    while (pos < data.size() && clock_type::now() < give_up) {
      pollfd p{peer.master, POLLIN, 0};
      while (poll(&p, 1, held ? 50 : 0) > 0) {
        char c[64];
        ssize_t n = ::read(peer.master, c, sizeof c);
        for (ssize_t i = 0; i < n; ++i) {
          if (c[i] == XOFF) held = true, ++xoffs;
          if (c[i] == XON) held = false;
        }
        if (!held) break;
      }
      if (held) continue;
      if (pos > handled() + 256) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      std::size_t n = std::min<std::size_t>(16, data.size() - pos);
      peer.write(data.substr(pos, n));
      pos += n;
    }
  });
  std::string got;
  while (got.size() < data.size()) {
    std::int16_t c = my_fgetc();
    if (c < 0) break;
    got.push_back(static_cast<char>(c));
    ++taken;
    // A reader that falls behind now and then while the line is read, so the
    // ring fills.
    if (got.size() % 8192 == 0) wait_in_loop(20, [] { return false; });
  }
  unit.join();
  EXPECT_EQ(data.size(), got.size());
  EXPECT_TRUE(data == got);
  EXPECT_GT(xoffs.load(), 0);
}

// A peer that writes far faster than the line and ignores XOFF (a
// pseudo-terminal peer writing at once, an adapter handing over a buffer, a
// unit that went on while the program was stopped): after the program's
// XOFF nothing more enters the ring; the rest waits in the kernel, and
// nothing is lost however slowly the program reads.
TEST_F(TtyTest, UnitThatIgnoresXoffLosesNothing) {
  rs_open();
  const std::string data = stream_of(100 * 1024);
  std::atomic<int> xoffs{0};
  std::atomic<int> peak{0};
  std::atomic<bool> done{false};
  std::thread unit([&] { peer.write(data); });
  std::thread listener([&] {  // takes in the program's XOFFs (and ignores them)
    while (!done) {
      std::string s = peer.read_for(20);
      for (char c : s) xoffs += c == XOFF;
    }
  });
  std::string got;
  while (got.size() < data.size()) {
    int level = level_now();
    if (level > peak) peak = level;
    std::int16_t c = my_fgetc();
    if (c < 0) break;
    got.push_back(static_cast<char>(c));
    if (got.size() % 4096 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  done = true;
  unit.join();
  listener.join();
  EXPECT_GT(xoffs.load(), 0);
  EXPECT_LE(peak.load(), RX_RING_SIZE - 1);  // never more than the ring holds
  EXPECT_EQ(data.size(), got.size());
  EXPECT_TRUE(data == got);
}

// A hang-up while bytes wait behind the program's XOFF is still seen.
TEST_F(TtyTest, HangUpIsNoticedWhileBytesWaitInTheHost) {
  testing::capture_console console;
  rs_open();
  peer.write(stream_of(3000));
  // The ring fills to the XOFF; nobody takes from it.
  ASSERT_TRUE(wait_in_loop(3000, [] { return rx_now().xoff_sent == 1; }));
  int queued = 0;
  ASSERT_EQ(0, ioctl(platform::host_tty().fd(), FIONREAD, &queued));
  EXPECT_GT(queued, 0);  // the rest waits in the kernel
  peer.hang_up();
  EXPECT_EQ(RS_LOST, rs_wait(platform::current_clock().now_ns() + 3LL * 1000 * 1000 * 1000));
  EXPECT_EQ("rs_receive: tty device " + peer.slave + " went away (hang-up)\n", console.err);
  EXPECT_GT(rx_level(), RX_HIGH_MARK);
}

// The voluntary context switches of this thread so far: each is a sleep of
// the loop that something ended.
long sleeps_of_this_thread() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

// A block the caller expects, coming at the line's pace (a byte about every
// character time at 9600 baud), is gathered: the loop sleeps for the time the
// line needs and takes it in a few reads, not one wake-up a byte; every byte
// arrives, in order.
TEST_F(TtyTest, AnExpectedBlockIsGatheredNotWokenForByteByByte) {
  rs_open();
  const std::string data = stream_of(240);
  std::thread unit([&] {
    for (char c : data) {
      peer.write(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::microseconds(1040));
    }
  });
  const long before = sleeps_of_this_thread();
  rs_expect(static_cast<int>(data.size()));
  std::string got;
  while (got.size() < data.size()) {
    std::int16_t c = my_fgetc();
    if (c < 0) break;
    got.push_back(static_cast<char>(c));
  }
  const long woke = sleeps_of_this_thread() - before;
  unit.join();
  EXPECT_TRUE(data == got) << got;
  // Byte by byte it would be 240.
  EXPECT_LT(woke, 24);
}

// A hang-up in the middle of a gathered block ends the wait at once, not
// when the block would have come.
TEST_F(TtyTest, HangUpDuringAGatheredBlockIsNoticedAtOnce) {
  testing::capture_console console;
  rs_open();
  std::thread unit([&] {
    peer.write("0123456789");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    peer.hang_up();
  });
  rs_expect(600);  // 0.6 s of the line
  const auto start = clock_type::now();
  std::string got;
  std::int16_t c;
  while ((c = my_fgetc()) >= 0) got.push_back(static_cast<char>(c));
  const auto took = clock_type::now() - start;
  unit.join();
  EXPECT_EQ(RS_LOST, c);
  // What came before it, in order, or none of it: a block cut short.
  EXPECT_EQ(std::string("0123456789").substr(0, got.size()), got);
  EXPECT_LT(took, std::chrono::milliseconds(400));
  EXPECT_EQ("rs_receive: tty device " + peer.slave + " went away (hang-up)\n", console.err);
}

TEST_F(TtyTest, XoffFromTheUnitHoldsSendingUntilXon) {
  rs_open();
  peer.write("\x13");
  ASSERT_TRUE(wait_in_loop(3000, [] { return rx_now().xoff_received == 1; }));
  std::string while_held, after;
  std::thread unit([&] {
    while_held = peer.read_for(300);
    peer.write("\x11");
    after = peer.read_for(2000, 3);
  });
  my_fputs("abc");
  unit.join();
  EXPECT_EQ("", while_held);
  EXPECT_EQ("abc", after);
  EXPECT_EQ(0, rx_now().xoff_received);
}

// A firing armed with the timer's wait to its second goes out at that
// instant, whole, in one write; the unit's XOFF that came during the wait
// keeps it back, and the caller then fires it itself (waiting for the XON).
// The run with the host clock moved (scripts/test with TEST_CLOCK) leaves
// this test out: under libfaketime the wait cannot know the host's instant
// of the deadline, so it arms no realtime timer and sends nothing itself.
TEST_F(TtyTest, AFiringArmedWithItsWaitGoesAtTheDeadlineUnlessTheUnitSaidXoff) {
  for (const bool xoff : {false, true}) {
    SCOPED_TRACE(xoff ? "XOFF during the wait" : "a quiet line");
    rs_open();
    const std::int64_t deadline = platform::current_clock().now_ns() + 300 * 1000 * 1000;
    std::string heard;
    std::thread unit([&] {
      if (xoff) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.write("\x13");
      }
      heard = peer.read_for(600, 4);
    });
    std::int64_t sent_at = -1;
    const std::int16_t r = my_fputs_at_deadline("\r12\r", deadline, &sent_at);
    const std::int64_t returned = platform::current_clock().now_ns();
    unit.join();
    EXPECT_GE(returned, deadline);
    if (xoff) {
      EXPECT_EQ(1, r);
      EXPECT_EQ("", heard);
      EXPECT_EQ(1, rx_now().xoff_received);
    } else {
      EXPECT_EQ(2, r);
      EXPECT_EQ("\r12\r", heard);
      EXPECT_GE(sent_at, deadline);
      // It goes on once the firing is on the wire: 4 characters of 10 bits
      // at 9600 baud.
      EXPECT_GE(returned - sent_at, 4 * 1000000000LL * 10 / 9600);
    }
    rs_restore();
    rs_reset();
  }
}

// An entry with no pause: its closing CR goes as soon as the firing is on
// the wire, unless the unit said something meanwhile (an XOFF), when the
// timer sends it itself; never in debug mode, whose echo keeps its order.
// At 1200 baud the firing takes 33 ms on the wire: the unit's XOFF comes
// within it. (Under a clock faked by libfaketime nothing is armed: the
// moved-clock run leaves this test out.)
TEST_F(TtyTest, AnEntryWithNoPauseClosesWithTheFiringUnlessTheUnitSpoke) {
  struct row {
    const char* name;
    bool xoff_after_code, debug;
    const char* heard;
    bool closed;
  };
  for (const row& c : {row{"a quiet line", false, false, "\r12\r\r", true},
                       row{"XOFF once the code came", true, false, "\r12\r", false},
                       row{"debug mode", false, true, "\r12\r", false}}) {
    SCOPED_TRACE(c.name);
    settings_at_start_up().debug_mode = c.debug;
    testing::capture_console console;  // the debug echo
    rs_open();
    ASSERT_EQ(0, rs_init_port(1200, 8, 1, 0));
    const std::int64_t deadline = platform::current_clock().now_ns() + 300 * 1000 * 1000;
    std::string heard;
    std::thread unit([&] {
      heard = peer.read_for(600, 4);
      if (c.xoff_after_code && heard == "\r12\r") peer.write("\x13");
      heard += peer.read_for(200);
    });
    bool closed = !c.closed;
    const std::int16_t r = my_fputs_at_deadline("\r12\r", deadline, nullptr, '\r', &closed);
    unit.join();
    EXPECT_EQ(2, r);
    EXPECT_EQ(c.closed, closed);
    EXPECT_EQ(c.heard, heard);
    // The XOFF waits for the timer's next look at the line, before it sends
    // the closing CR itself.
    rs_wait(platform::current_clock().now_ns());
    EXPECT_EQ(c.xoff_after_code ? 1 : 0, rx_now().xoff_received);
    rs_restore();
    rs_reset();
    settings_at_start_up().debug_mode = false;
  }
}

TEST_F(TtyTest, ReplyThatStopsHalfwayTimesOut) {
  // Each second of the fake clock lets real bytes come for a moment (its
  // wait looks at a real line for 100 ms).
  testing::fake_clock clock(testing::jst(1993, 1, 1));
  rs_open();
  peer.write("Ok");
  char buf[81];
  std::memset(buf, 'X', sizeof buf);
  EXPECT_EQ(-2, my_fgets(buf, 81));
  EXPECT_EQ(0, std::memcmp(buf, "OkX", 3));
  EXPECT_EQ(5, clock.idles);
}

TEST_F(TtyTest, UnitThatHangsUpIsReported) {
  testing::capture_console console;
  rs_open();
  peer.hang_up();
  EXPECT_EQ(RS_LOST, my_fgetc());
  EXPECT_EQ("rs_receive: tty device " + peer.slave + " went away (hang-up)\n", console.err);
  EXPECT_EQ(RS_LOST, my_fputs("c\r"));  // at once, without a word more
  EXPECT_EQ(RS_LOST, my_fgetc());
  EXPECT_EQ("rs_receive: tty device " + peer.slave + " went away (hang-up)\n", console.err);
}

TEST_F(TtyTest, DeviceHeldByAnotherProgramIsRefused) {
  int other = ::open(peer.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(0, flock(other, LOCK_EX | LOCK_NB));
  std::string before = stty_of(peer.slave);
  testing::capture_console console;
  EXPECT_EQ(RS_LOST, rs_open());
  EXPECT_EQ("open_tty: tty device " + peer.slave + " is held by another program\n", console.err);
  ::close(other);
  EXPECT_EQ(before, stty_of(peer.slave));
}

TEST_F(TtyTest, DeviceThatCannotBeOpenedEndsTheRunButInTestMode) {
  char file_template[] = "/tmp/keytimer-not-a-tty-XXXXXX";
  int file = mkstemp(file_template);
  ASSERT_GE(file, 0);
  ::close(file);
  struct row {
    std::string ttydev;
    std::string message;
  };
  const row rows[] = {
      {"/nonexistent/ttyUSB9",
       "open_tty: can't open tty device /nonexistent/ttyUSB9 (No such file or directory)\n"},
      {file_template, std::string("open_tty: ") + file_template +
                          " is not a tty device (Inappropriate ioctl for device)\n"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.ttydev);
    {
      testing::capture_console console;
      settings_at_start_up().test_mode = false;
      configure(c.ttydev);
      EXPECT_EQ(RS_LOST, rs_open());
      EXPECT_EQ(c.message, console.err);
    }
    {
      // Test mode: the device is not needed and the run goes on.
      testing::capture_console console;
      settings_at_start_up().test_mode = true;  // -T: the start-up makes the device optional
      configure(c.ttydev, true);
      EXPECT_EQ(-1, testing::exit_status_of([] {
        rs_open();
        my_fputs("1\r");
      }));
      EXPECT_EQ("", console.err);
      rs_restore();
    }
  }
  ::unlink(file_template);
}

// In test mode the device is not opened at all, even one that is there:
// its settings, its lock and its bytes stay with whoever has them.
TEST_F(TtyTest, TestModeLeavesTheDeviceAlone) {
  const std::string before = stty_of(peer.slave);
  settings_at_start_up().test_mode = true;
  configure(peer.slave, true);
  rs_open();
  my_fputs("1\r");
  EXPECT_FALSE(platform::host_tty().is_open());
  EXPECT_EQ("", peer.read_for(100));
  int other = ::open(peer.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(0, flock(other, LOCK_EX | LOCK_NB));
  ::close(other);
  EXPECT_EQ(before, stty_of(peer.slave));
}

// A refused open after an earlier one ends the run, the earlier line put back.
TEST_F(TtyTest, RefusedOpenAfterAnEarlierOneStillEnds) {
  rs_open();
  platform::host_tty().close();
  configure("/nonexistent/ttyUSB9");
  testing::capture_console console;
  EXPECT_EQ(RS_LOST, rs_open());
  EXPECT_EQ("open_tty: can't open tty device /nonexistent/ttyUSB9 (No such file or directory)\n",
            console.err);
}

TEST_F(TtyTest, LineTheDeviceDoesNotTakeIsReported) {
  testing::capture_console console;
  rs_install();
  // A pseudo-terminal keeps 8 data bits and no parity whatever it is told.
  EXPECT_EQ(RS_LINE_REFUSED, rs_init_port(9600, 7, 1, 2));
  EXPECT_EQ("set_line: tty device " + peer.slave + " did not take the settings (7 data bits)\n",
            console.err);
}

// Under the journal the line's errors begin with "<3>" and its warnings
// with "<4>"; elsewhere they are as they always were. @ stands for the
// device.
TEST_F(TtyTest, ErrorsAndWarningsCarryTheirPriorityInTheJournal) {
  struct {
    const char* what;
    std::function<void(pty_peer&)> steps;
    std::string journal;  // the error stream there
  } cases[] = {
      {"a device that is not there",
       [](pty_peer&) {
         configure("/nonexistent/ttyUSB9");
         EXPECT_EQ(RS_LOST, rs_open());
       },
       "<3>open_tty: can't open tty device /nonexistent/ttyUSB9 (No such file or directory)\n"},
      {"settings the device does not take",
       [](pty_peer&) {
         rs_install();
         EXPECT_EQ(RS_LINE_REFUSED, rs_init_port(9600, 7, 1, 2));
       },
       "<3>set_line: tty device @ did not take the settings (7 data bits)\n"},
      {"a hang-up in a wait",
       [](pty_peer& unit) {
         rs_open();
         unit.hang_up();
         EXPECT_EQ(RS_LOST, rs_wait(platform::current_clock().now_ns() + 3LL * 1000 * 1000 * 1000));
       },
       "<3>rs_receive: tty device @ went away (hang-up)\n"},
      {"a hang-up before the end",
       [](pty_peer& unit) {
         platform::tty& device = platform::host_tty();
         ASSERT_EQ(platform::line::opened, device.open());
         const std::uint8_t cr = '\r';
         ASSERT_EQ(1, device.write_some(&cr, 1, "test"));
         unit.hang_up();
         device.close();
       },
       "<4>close_tty: tty device @ went away (hang-up); the last bytes sent may not have "
       "reached it\n"},
  };
  for (const auto& c : cases) {
    for (bool journal : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (journal ? ", in the journal" : ", elsewhere"));
      pty_peer unit;
      configure(unit.slave);
      testing::capture_console console;
      console.err_journal = journal;
      c.steps(unit);
      rs_restore();
      rs_reset();
      platform::host_tty().close();
      std::string want = c.journal;
      if (want.find('@') != std::string::npos) want.replace(want.find('@'), 1, unit.slave);
      EXPECT_EQ(journal ? want : e2e::without_priorities(want), console.err);
    }
  }
}

// A line refused, then put back: the next opening sets 9600 8N1 afresh.
TEST_F(TtyTest, ADeviceOpenedStartsFromAFreshLine) {
  testing::capture_console console;
  rs_install();
  EXPECT_EQ(RS_LINE_REFUSED, rs_init_port(9600, 7, 1, 2));
  rs_restore();
  ASSERT_FALSE(platform::host_tty().is_open());
  console.err.clear();

  EXPECT_EQ(1, rs_open());
  EXPECT_EQ("", console.err);
  termios t;
  ASSERT_EQ(0, tcgetattr(platform::host_tty().fd(), &t));
  EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB));
  my_fputs("ok");
  EXPECT_EQ("ok", peer.read_for(2000, 2));
}

// The loop keeps what it watches from one wait to the next. A line closed
// and another opened under the same fd number is watched afresh: its bytes
// wake the wait.
TEST_F(TtyTest, ALineOpenedUnderTheNumberOfAClosedOneIsWatchedAfresh) {
  testing::capture_console console;
  pty_peer other;
  rs_open();
  const int first = platform::host_tty().fd();
  // The loop watches the first line's fd for bytes.
  EXPECT_FALSE(wait_in_loop(50, [] { return rx_level() > 0; }));
  rs_restore();
  rs_reset();
  platform::host_tty().close();
  configure(other.slave);
  rs_open();
  ASSERT_EQ(first, platform::host_tty().fd());  // the lowest number free
  other.write("ok");
  EXPECT_TRUE(wait_in_loop(2000, [] { return rx_level() == 2; }));
  EXPECT_EQ('o', my_fgetc());
  EXPECT_EQ('k', my_fgetc());
  rs_restore();
  platform::host_tty().close();  // while the other end is still there
  EXPECT_EQ("", console.err);
}

TEST(TtyPath, DosNamesStandForTheSerialPorts) {
  struct row {
    const char* ttydev;
    const char* path;
  };
  const row rows[] = {
      {"AUX", "/dev/ttyS0"},  {"aux", "/dev/ttyS0"},
      {"COM1", "/dev/ttyS0"}, {"com2", "/dev/ttyS1"},
      {"COM3", "/dev/ttyS2"}, {"COM4", "/dev/ttyS3"},
      {"COM5", "COM5"},       {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"AUX2", "AUX2"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.ttydev);
    EXPECT_EQ(c.path, platform::tty_path(c.ttydev));
  }
}

// Each device path gives a file name of its own (the control socket's and
// the state file's), and the common ones keep their plain names: "-" and
// "\" are written as \x2d and \x5c, as systemd-escape writes them, so that
// "/" alone becomes "-"; a path outside /dev keeps its first "/" as "-".
TEST(DeviceFileName, EachPathHasANameOfItsOwn) {
  struct row {
    const char* path;
    const char* name;
  };
  const row rows[] = {
      {"/dev/ttyUSB0", "ttyUSB0"},
      {"/dev/ttyS0", "ttyS0"},
      {"/dev/pts/3", "pts-3"},
      {"/dev/crossam2/a", "crossam2-a"},
      {"/dev/crossam2-a", "crossam2\\x2da"},
      {"/dev//crossam2/a", "crossam2-a"},
      {"/x/a/b", "-x-a-b"},
      {"/x/a-b", "-x-a\\x2db"},
      {"/dev/x/a/b", "x-a-b"},
      {"/dev/a\\b", "a\\x5cb"},
      {"/dev/a\\x2db", "a\\x5cx2db"},
      {"/dev/a\nb", "a\\x0ab"},
      {"/dev/serial/by-id/usb-FTDI_A1", "serial-by\\x2did-usb\\x2dFTDI_A1"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.name, platform::device_file_name(c.path));
  }
  // A relative path is taken from the working folder.
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(nullptr, cwd);
  EXPECT_EQ(platform::device_file_name(std::string(cwd) + "/ttyX"),
            platform::device_file_name("ttyX"));
  std::free(cwd);
}

}  // namespace
}  // namespace keytimer
