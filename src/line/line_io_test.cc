#include "line/line_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "line/port.h"
#include "platform/console.h"
#include "platform/pc_clock.h"
#include "settings/run_settings.h"
#include "testing/fake_line.h"
#include "testing/test_support.h"

namespace keytimer {
namespace {

class LineIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_at_start_up() = run_settings_t{};
    rs_open();
    line.clear_log();
  }
  void TearDown() override {
    rs_restore();
    rs_reset();
    settings_at_start_up() = run_settings_t{};
  }

  testing::fake_line line;
  testing::fake_clock clock{testing::jst(1993, 1, 1)};
  testing::capture_console console;
};

TEST_F(LineIoTest, OpenTakesTheLineAndSetsNineSixHundredEightNOne) {
  EXPECT_EQ(1, line.opens);
  EXPECT_EQ("9600 8N1", line.raw);
  EXPECT_EQ(1, line.flushes);  // from an empty input queue
  // Again (a retried connection): the same line, set again.
  line.raw.clear();
  EXPECT_EQ(1, rs_open());
  EXPECT_EQ(1, line.opens);
  EXPECT_EQ("9600 8N1", line.raw);
}

TEST_F(LineIoTest, OpenOnTheAuxiliaryPathSetsNothing) {
  testing::fake_line fresh;
  settings_at_start_up().no_rsinit = true;
  EXPECT_EQ(1, rs_open());
  EXPECT_TRUE(fresh.is_open());
  EXPECT_EQ("", fresh.raw);
  EXPECT_EQ(0, fresh.flushes);
}

TEST_F(LineIoTest, ALineThatIsRefusedSaysSo) {
  testing::fake_line fresh;
  fresh.refuse_settings = true;
  EXPECT_EQ(RS_LOST, rs_open());
  EXPECT_EQ("set_line: tty device fake did not take the settings (speed 9600)\n", console.err);
}

TEST_F(LineIoTest, LineWithItsCrLfIsStoredWithATerminator) {
  line.inject(std::string("Ok\r\n"));
  char buf[81];
  std::memset(buf, 'X', sizeof buf);
  EXPECT_EQ(1, my_fgets(buf, 81));
  EXPECT_EQ(0, std::memcmp(buf, "Ok\r\n\0", 5));
  EXPECT_EQ(0, clock.idles);
}

TEST_F(LineIoTest, LongLineIsCutAndTheRestStaysForTheNextCall) {
  line.inject(std::string("abcdefg\r\n"));
  char buf[5];
  EXPECT_EQ(1, my_fgets(buf, 5));
  EXPECT_STREQ("abcd", buf);
  char rest[81];
  EXPECT_EQ(1, my_fgets(rest, 81));
  EXPECT_STREQ("efg\r\n", rest);
}

TEST_F(LineIoTest, LengthOfOneOrLessReadsNothing) {
  line.inject('a');
  char buf[2] = {'X', 'X'};
  EXPECT_EQ(1, my_fgets(buf, 1));
  EXPECT_EQ('\0', buf[0]);
  EXPECT_EQ(1, my_fgets(buf + 1, 0));
  EXPECT_EQ('X', buf[1]);
  EXPECT_EQ('a', my_fgetc());  // still there
}

// One deadline for the whole line, set when the ring is first found empty
// and not renewed by the bytes that trickle in: the time-out comes on the
// fifth reading after that, whatever arrived.
TEST_F(LineIoTest, LineThatStopsHalfwayTimesOutWithTheBytesSoFar) {
  platform::set_debug_mode(true);
  line.inject('a');
  clock.on_idle = [&] {
    if (clock.idles <= 3) line.inject(static_cast<std::uint8_t>('a' + clock.idles));
  };
  char buf[81];
  std::memset(buf, 'X', sizeof buf);
  std::int64_t start = clock.now();
  EXPECT_EQ(-2, my_fgets(buf, 81));
  EXPECT_EQ(0, std::memcmp(buf, "abcdX", 5));
  EXPECT_EQ(5, clock.idles);
  EXPECT_EQ(start + 5, clock.now());
  EXPECT_EQ("my_fgets: time out error\n", console.err);
}

TEST_F(LineIoTest, ByteTimeOutComesAfterMoreThanFourSeconds) {
  struct row {
    bool debug;
    const char* err;
  };
  for (const row& c : {row{false, ""}, row{true, "my_fgetc: time out error\n"}}) {
    SCOPED_TRACE(c.debug);
    platform::set_debug_mode(c.debug);
    console.err.clear();
    clock.idles = 0;
    EXPECT_EQ(-2, my_fgetc());
    EXPECT_EQ(5, clock.idles);
    EXPECT_EQ(c.err, console.err);
  }
  // Bytes that come late stay for the next call.
  line.inject(0xFE);
  EXPECT_EQ(0xFE, my_fgetc());
}

TEST_F(LineIoTest, ByteThatArrivesWhileWaitingEndsTheWait) {
  clock.on_idle = [&] {
    if (clock.idles == 4) line.inject(0xFE);
  };
  EXPECT_EQ(0xFE, my_fgetc());
  EXPECT_EQ(4, clock.idles);
}

// XON and XOFF are the line's flow control: the driver acts on them, the
// protocol never sees them, and they do not put the deadline off.
TEST_F(LineIoTest, FlowControlBytesFromTheUnitAreNotText) {
  struct row {
    const char* name;
    std::string in;
    std::int16_t result;
    std::string line;  // with its terminator
    int idles;
  };
  const row rows[] = {
      {"XON before Ok", "\x11Ok\r\n", 1, std::string("Ok\r\n\0", 5), 0},
      {"XOFF and XON inside the line", "O\x13k\x11\r\n", 1, std::string("Ok\r\n\0", 5), 0},
      {"only flow control: a time-out", "\x13\x11", -2, "", 5},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    clock.idles = 0;
    line.inject(c.in);
    char buf[81];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(c.result, my_fgets(buf, 81));
    if (c.result == 1) {
      EXPECT_EQ(c.line, std::string(buf, c.line.size()));
    }
    EXPECT_EQ(c.idles, clock.idles);
  }
  line.inject(std::string("\x11\x13G\x11"));
  EXPECT_EQ('G', my_fgetc());
  EXPECT_EQ(0, rx_now().xoff_received);
  // The auxiliary path drops them too.
  settings_at_start_up().no_rsinit = true;
  line.input = {0x11, 'O', 'k', '\r', '\n'};
  char buf[81];
  EXPECT_EQ(1, my_fgets(buf, 81));
  EXPECT_STREQ("Ok\r\n", buf);
}

// A deadline that passed while the line already held bytes (the program was
// stopped past it) is not a time-out: they are taken in first.
TEST_F(LineIoTest, NoTimeOutWhileTheLineHoldsWhatCame) {
  clock.on_idle = [&] {
    if (clock.idles == 1) {
      clock.advance(10);  // stopped for 10 s; the reply came meanwhile
      line.inject(std::string("Ok\r\n"));
    }
  };
  char buf[81];
  EXPECT_EQ(1, my_fgets(buf, 81));
  EXPECT_STREQ("Ok\r\n", buf);
  EXPECT_EQ(1, clock.idles);
  // Once nothing waits, the time-out comes as before.
  clock.on_idle = nullptr;
  clock.idles = 0;
  EXPECT_EQ(-2, my_fgetc());
  EXPECT_EQ(5, clock.idles);
}

// A job's send that the unit holds back with XOFF for more than 10 s stops:
// my_fputs says so and sends nothing more; the timer's send waits on.
TEST_F(LineIoTest, ASendHeldTooLongStopsAJobButNotTheTimer) {
  struct row {
    const char* name;
    bool job;
    std::int16_t result;
    const char* sent;
  };
  for (const row& c : {row{"save", true, -2, "/r"}, row{"timer", false, 1, "/r 0,0\r"}}) {
    SCOPED_TRACE(c.name);
    held_send_scope rule(c.job ? held_send::stops : held_send::waits_on);
    line.clear_log();
    clock.idles = 0;
    console.err.clear();
    line.on_send = [&](std::uint8_t b) {
      if (b == 'r') line.inject(XOFF);  // the unit stops the line after "/r"
    };
    clock.on_idle = [&] {
      if (clock.idles == 30) line.inject(XON);
    };
    EXPECT_EQ(c.result, my_fputs("/r 0,0\r"));
    EXPECT_EQ(c.sent, line.sent);
    EXPECT_EQ(c.job ? 11 : 30, clock.idles);
    const std::string held =
        "rs_send_byte: the unit has held the line with XOFF for more than 10 seconds\n";
    EXPECT_EQ(
        c.job ? held : held + "rs_send_byte: the unit sent XON after 30 seconds; sending goes on\n",
        console.err);
    line.on_send = nullptr;
    clock.on_idle = nullptr;
    line.inject(XON);
    rs_wait(0);  // taken in (and a stopped job's XON said) before the next row
  }
}

TEST_F(LineIoTest, TestModeReceivesNothingAndLeavesTheBufferAlone) {
  settings_at_start_up().test_mode = true;
  line.inject(std::string("Ok\r\n"));
  char buf[4] = {'X', 'X', 'X', 'X'};
  EXPECT_EQ(0, my_fgets(buf, 4));
  EXPECT_EQ(0, std::memcmp(buf, "XXXX", 4));
  EXPECT_EQ(0, my_fgetc());
  EXPECT_EQ(4u, line.input.size());  // nothing was read
  EXPECT_EQ(0, rx_level());
}

TEST_F(LineIoTest, DebugEchoShowsEachByteInHexAndAsItIs) {
  platform::set_debug_mode(true);
  my_fputs("1\r");
  my_fputc(0x141);  // the low byte is sent
  my_fputc(0);
  EXPECT_EQ(std::string("1\rA\0", 4), line.sent);
  EXPECT_EQ(std::string("my_fputs: CPU    (31) --> RS-232C: 1\n"
                        "my_fputs: CPU    ( d) --> RS-232C: \r\n"
                        "my_fputc: CPU    (41) --> RS-232C: A\n"
                        "my_fputc: CPU    ( 0) --> RS-232C: \0\n",
                        37 * 4),
            console.err);
  EXPECT_EQ(0, clock.paused_ms);
}

TEST_F(LineIoTest, SlowModePausesAfterEachCharacterOfAStringOnly) {
  struct row {
    bool test;
    const char* sent;
  };
  for (const row& c : {row{false, "12\r"}, row{true, ""}}) {
    SCOPED_TRACE(c.test ? "test mode" : "sending");
    settings_at_start_up().slow_mode = true;
    platform::set_debug_mode(true);
    settings_at_start_up().test_mode = c.test;
    line.clear_log();
    console.err.clear();
    clock.paused_ms = 0;
    EXPECT_EQ(1, my_fputs("12\r"));
    EXPECT_EQ(c.sent, line.sent);
    EXPECT_EQ(30, clock.paused_ms);
    EXPECT_EQ(
        "my_fputs: CPU    (31) --> RS-232C: 1\n"
        "my_fputs: CPU    (32) --> RS-232C: 2\n"
        "my_fputs: CPU    ( d) --> RS-232C: \r\n",
        console.err);
    EXPECT_EQ(1, my_fputc('x'));
    EXPECT_EQ(30, clock.paused_ms);
  }
}

TEST_F(LineIoTest, AuxiliaryPathSendsAndReceivesThroughTheDevice) {
  settings_at_start_up().no_rsinit = true;
  line.on_send = [&](std::uint8_t b) {
    if (b == '\r') line.input.insert(line.input.end(), {'O', 'k', '\r', '\n', '!'});
  };
  my_fputs("/c\r");
  EXPECT_EQ("/c\r", line.sent);
  char buf[81];
  EXPECT_EQ(1, my_fgets(buf, 81));
  EXPECT_STREQ("Ok\r\n", buf);
  EXPECT_EQ('!', my_fgetc());
  EXPECT_EQ(0, clock.idles);
  // No time-out: the real line would wait for ever; the fake clock says so
  // instead.
  EXPECT_THROW(my_fgetc(), std::runtime_error);
}

TEST_F(LineIoTest, FlushEmptiesTheRingAndReleasesAStoppedUnit) {
  line.inject(std::string(700, 'a'));
  EXPECT_EQ(1, rs_wait(platform::next_second_ns()));
  EXPECT_EQ("\x13", line.sent);
  rx_flush();
  EXPECT_EQ(0, rx_level());
  EXPECT_EQ("\x13\x11", line.sent);  // one XON once the ring is down
}

TEST_F(LineIoTest, HexFieldValue) {
  struct row {
    const char* text;
    int count;
    int value;
  };
  const row rows[] = {
      {"3F", 2, 63},  {"3f", 2, 63},    {"00", 2, 0},    {"", 2, -48},    {"1A", 2, 26},
      {"1A7", 2, 26}, {"1A7", 3, 423},  {"FFFF", 4, -1}, {"10000", 5, 0}, {"7", 5, 7},
      {"g", 1, 16},   {"\xff", 1, 168}, {"12", 0, -48},  {"12", -3, -48}, {"05\r\n", 2, 5},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(::testing::Message() << '"' << c.text << "\" count " << c.count);
    EXPECT_EQ(c.value, hex_field_value(c.text, c.count));
  }
  // A count past the working buffer is held to it.
  std::string long_text(3000, '1');
  EXPECT_EQ(static_cast<std::int16_t>(0x1111), hex_field_value(long_text.c_str(), 5000));
}

}  // namespace
}  // namespace keytimer
