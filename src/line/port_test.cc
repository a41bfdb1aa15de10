#include "line/port.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e_support.h"
#include "platform/loop.h"
#include "platform/pc_clock.h"
#include "platform/signals.h"
#include "settings/run_settings.h"
#include "testing/fake_line.h"
#include "testing/test_support.h"

namespace keytimer {
namespace {

std::string bytes(int n, char c) {
  return std::string(static_cast<std::size_t>(n), c);
}

// What the ring holds, taken out.
std::string take_all() {
  std::string out;
  while (rx_level() > 0) out.push_back(static_cast<char>(rx_take()));
  return out;
}

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_at_start_up() = run_settings_t{};
    ASSERT_EQ(1, rs_install());
  }
  void TearDown() override {
    rs_restore();
    rs_reset();
    settings_at_start_up() = run_settings_t{};
  }
  // Waits one second of the fake clock, reading the line meanwhile.
  std::int16_t wait_a_second() { return rs_wait(platform::next_second_ns()); }

  testing::fake_line line;
  testing::fake_clock clock{testing::jst(1993, 1, 1)};
  testing::capture_console console;
};

TEST_F(PortTest, InitPortSetsTheLineRawOrRefusesBadArgumentsInOrder) {
  struct row {
    std::int16_t baud, data, stop, parity;
    int result;
    const char* raw;
  };
  const row rows[] = {
      {9600, 8, 1, 0, 0, "9600 8N1"},        {300, 7, 2, 2, 0, "300 7E2"},
      {19200, 7, 1, 1, 0, "19200 7O1"},      {110, 8, 1, 0, RS_BAD_BAUD, ""},
      {9600, 6, 1, 0, RS_BAD_DATA_BITS, ""}, {9600, 8, 3, 0, RS_BAD_STOP_BITS, ""},
      {9600, 8, 1, 3, RS_BAD_PARITY, ""},    {110, 6, 3, 3, RS_BAD_BAUD, ""},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(::testing::Message()
                 << c.baud << " " << c.data << " " << c.stop << " " << c.parity);
    line.raw.clear();
    EXPECT_EQ(c.result, rs_init_port(c.baud, c.data, c.stop, c.parity));
    EXPECT_EQ(c.raw, line.raw);
  }
  line.refuse_settings = true;
  EXPECT_EQ(RS_LINE_REFUSED, rs_init_port(9600, 8, 1, 0));
  EXPECT_EQ("set_line: tty device fake did not take the settings (speed 9600)\n", console.err);
}

TEST_F(PortTest, InitPortStartsFromAnEmptyInputQueue) {
  line.inject("stale");
  EXPECT_EQ(0, rs_init_port(9600, 8, 1, 0));
  EXPECT_TRUE(line.input.empty());
  EXPECT_EQ(1, wait_a_second());
  EXPECT_EQ(0, rx_level());
}

TEST_F(PortTest, RestorePutsTheLineBackOnceAndARefusedLineSaysSo) {
  rs_restore();
  rs_restore();
  EXPECT_EQ(1, line.closes);
  testing::fake_line refused;
  refused.refuse_open = true;
  EXPECT_EQ(-1, rs_install());
  EXPECT_EQ("open_tty: tty device fake is held by another program\n", console.err);
  // In test mode there is no line, and nothing to refuse.
  testing::fake_line none;
  none.configure({"AUX", true});
  EXPECT_EQ(1, rs_install());
  EXPECT_FALSE(none.is_open());
}

TEST_F(PortTest, ReceivedBytesGoIntoTheRingInOrderInOneReadWithXonAndXoffAmongThem) {
  line.inject(
      std::string("A\x13"
                  "B\x11"
                  "C"));
  EXPECT_EQ(1, wait_a_second());
  EXPECT_EQ(1, line.reads);  // the batch in one read
  EXPECT_EQ(0, rx_now().xoff_received);
  EXPECT_EQ(
      "A\x13"
      "B\x11"
      "C",
      take_all());
  line.inject(XOFF);
  EXPECT_EQ(1, wait_a_second());
  EXPECT_EQ(1, rx_now().xoff_received);
}

TEST_F(PortTest, LevelCountsAcrossTheEndOfTheRing) {
  rs_reset_at(1000);
  line.inject(bytes(29, 'a'));
  EXPECT_EQ(1, wait_a_second());
  EXPECT_EQ(1000, rx_now().read_index);
  EXPECT_EQ(5, rx_now().write_index);
  EXPECT_EQ(29, rx_level());
  rs_reset_at(5);
  line.inject(bytes(995, 'b'));
  EXPECT_EQ(1, wait_a_second());
  EXPECT_EQ(5, rx_now().read_index);
  EXPECT_EQ(1000, rx_now().write_index);
  EXPECT_EQ(995, rx_level());
}

// XOFF once the level passes two thirds, and the line is no longer read; XON
// once it is down below a third, and the rest comes.
TEST_F(PortTest, XoffAboveTwoThirdsHoldsTheRestInTheLineUntilXonBelowOneThird) {
  line.inject(bytes(682, 'a'));
  EXPECT_EQ(1, wait_a_second());
  EXPECT_EQ("", line.sent);
  EXPECT_EQ(682, rx_level());
  line.inject(std::string("b") + bytes(999, 'c'));  // the 683rd, and more
  EXPECT_EQ(1, wait_a_second());
  EXPECT_EQ("\x13", line.sent);
  EXPECT_EQ(1, rx_now().xoff_sent);
  EXPECT_EQ(1023, rx_level());  // what the ring has room for
  EXPECT_EQ(1023u - 682u, 1000u - line.input.size());
  EXPECT_EQ(1, wait_a_second());
  EXPECT_EQ("\x13", line.sent);  // nothing more read, XOFF not repeated

  while (rx_level() > 341) rx_take();
  EXPECT_EQ("\x13", line.sent);  // 341 .. 682: neither
  rx_take();
  EXPECT_EQ(340, rx_level());
  EXPECT_EQ("\x13\x11", line.sent);
  EXPECT_EQ(0, rx_now().xoff_sent);
  EXPECT_EQ(1, wait_a_second());
  EXPECT_EQ(340 + 1000 - 341, rx_level() + 0);
}

// A unit that ignores XOFF: whatever it sends waits in the line and comes in
// order; nothing is dropped.
TEST_F(PortTest, UnitThatIgnoresXoffLosesNothing) {
  std::string flood;
  for (int i = 0; i < 5000; ++i) flood.push_back(static_cast<char>('0' + i % 64));
  line.inject(flood);
  std::string got;
  for (int i = 0; i < 20 && got.size() < flood.size(); ++i) {
    EXPECT_EQ(1, wait_a_second());
    got += take_all();
  }
  EXPECT_EQ(flood, got);
}

// While the Ctrl-C prompt is open the line is still read (the ring fills and
// the port sends XOFF), the program's wait is held, and a flood that ignores
// the XOFF loses nothing.
TEST_F(PortTest, FloodIgnoringXoffWhileThePromptIsOpenLosesNothing) {
  std::string flood;
  for (int i = 0; i < 3000; ++i) flood.push_back(static_cast<char>('A' + i % 26));
  clock.signals = {SIGINT};
  console.input_open = true;  // the answer comes later
  clock.on_idle = [&] {
    if (clock.idles == 1) line.inject(flood);
    if (clock.idles == 5) {
      EXPECT_TRUE(platform::prompt_open());
      EXPECT_EQ("\x13", line.sent);  // the ring is full, the rest waits in the line
      EXPECT_EQ(1023, rx_level());
      console.input = " n\n";
    }
  };
  // The wait of one second is held by the prompt until its answer.
  EXPECT_EQ(1, wait_a_second());
  EXPECT_EQ(5, clock.idles);
  EXPECT_FALSE(platform::prompt_open());
  EXPECT_EQ("\nAbort (Y/N)? ", console.out);
  std::string got = take_all();
  while (got.size() < flood.size() && clock.idles < 40) {
    EXPECT_EQ(1, wait_a_second());
    got += take_all();
  }
  EXPECT_EQ(flood, got);
}

// SIGTERM while the prompt is open ends the program at once through the
// exit path, the line put back.
TEST_F(PortTest, SigtermWhileThePromptIsOpenEndsWithTheLineRestored) {
  clock.signals = {SIGINT, SIGTERM};
  console.input_open = true;  // no answer comes
  EXPECT_EQ(1, testing::exit_status_of([&] { wait_a_second(); }));
  EXPECT_EQ("main: ended by SIGTERM\n", console.err);
  EXPECT_EQ(1, line.closes);
  platform::close_prompt();
}

TEST_F(PortTest, HangUpIsNoticedWhileBytesWaitInTheLine) {
  line.inject(bytes(1500, 'x'));
  EXPECT_EQ(1, wait_a_second());
  EXPECT_EQ(1, rx_now().xoff_sent);
  line.gone = true;  // bytes still wait behind the XOFF
  EXPECT_EQ(RS_LOST, wait_a_second());
  EXPECT_EQ("rs_receive: tty device fake went away (hang-up)\n", console.err);
  EXPECT_TRUE(rs_lost());
  EXPECT_EQ(RS_LOST, rs_send_byte('A'));
}

TEST_F(PortTest, XoffFromTheUnitHoldsSendingUntilXon) {
  line.inject(XOFF);
  clock.on_idle = [&] {
    EXPECT_EQ("", line.sent);
    if (clock.idles == 3) line.inject(XON);
  };
  EXPECT_EQ(1, rs_send_byte('A'));
  EXPECT_EQ("A", line.sent);
  EXPECT_EQ(3, clock.idles);
}

// An XOFF that came while the program was busy is seen before its next
// byte: the very next byte is held.
TEST_F(PortTest, XoffThatCameMeanwhileHoldsTheVeryNextByte) {
  line.on_send = [&](std::uint8_t b) {
    if (b == '1') line.inject(XOFF);
  };
  clock.on_idle = [&] {
    if (clock.idles == 2) line.inject(XON);
  };
  EXPECT_EQ(1, rs_send_byte('1'));
  EXPECT_EQ(1, rs_send_byte('2'));
  EXPECT_EQ("12", line.sent);
  EXPECT_EQ(2, clock.idles);
}

// A hold of more than 10 seconds is reported once. A job's send then stops
// (-2), and so does every further one at once, until the unit's XON; the
// timer's send waits on, and the XON that ends the wait is reported too.
TEST_F(PortTest, ASendHeldOverTenSecondsIsReported) {
  struct row {
    const char* name;
    bool stop_when_held;
    int xon_at;  // idle of the clock at which XON comes
    std::int16_t result;
    const char* sent;
    int idles;
    const char* err;
  };
  const char* held =
      "rs_send_byte: the unit has held the line with XOFF for more than 10 seconds\n";
  const row rows[] = {
      {"job, XON within 10 s", true, 10, 1, "A", 10, ""},
      {"job, held on", true, 0, -2, "", 11, held},
      {"timer, held 15 s", false, 15, 1, "A", 15,
       "rs_send_byte: the unit has held the line with XOFF for more than 10 seconds\n"
       "rs_send_byte: the unit sent XON after 15 seconds; sending goes on\n"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    testing::fake_line fresh;
    testing::fake_clock clock(testing::jst(1993, 1, 1));
    testing::capture_console console;
    rs_install();
    fresh.inject(XOFF);
    clock.on_idle = [&] {
      if (clock.idles == c.xon_at) fresh.inject(XON);
      if (clock.idles > 100) FAIL() << "no end to the wait";
    };
    EXPECT_EQ(c.result, rs_send_byte('A', c.stop_when_held));
    EXPECT_EQ(c.sent, fresh.sent);
    EXPECT_EQ(c.idles, clock.idles);
    EXPECT_EQ(c.err, console.err);
    if (c.result < 0) {
      // The rest of the job's sends stop at once while the unit holds on.
      EXPECT_EQ(-2, rs_send_byte('B', true));
      EXPECT_EQ(c.idles, clock.idles);
      fresh.inject(XON);  // said when it comes, also after the job's send stopped
      EXPECT_EQ(1, rs_send_byte('C', true));
      EXPECT_EQ("C", fresh.sent);
      EXPECT_EQ(std::string(held) + "rs_send_byte: the unit sent XON after 11 seconds\n",
                console.err);
    }
  }
}

TEST_F(PortTest, SendingWaitsWhileTheOutputQueueIsFull) {
  line.write_room = 0;
  clock.on_idle = [&] {
    EXPECT_EQ("", line.sent);
    if (clock.idles == 2) line.write_room = 4096;
  };
  EXPECT_EQ(1, rs_send_byte('Z'));
  EXPECT_EQ("Z", line.sent);
  EXPECT_EQ(2, clock.idles);
}

// The program's own XOFF cannot wait for the unit's XON.
TEST_F(PortTest, OwnXoffGoesOutWhileTheUnitHoldsXoff) {
  line.inject(std::string(1, XOFF) + bytes(700, 'a'));
  EXPECT_EQ(1, wait_a_second());
  EXPECT_EQ("\x13", line.sent);
  EXPECT_EQ(1, rx_now().xoff_received);
}

// Under the journal a hold of more than 10 seconds is a warning; the XON
// that ends it is not, and nothing else changes.
TEST_F(PortTest, AHeldSendIsAWarningInTheJournal) {
  for (bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "in the journal" : "elsewhere");
    testing::fake_line fresh;
    testing::fake_clock clock(testing::jst(1993, 1, 1));
    testing::capture_console console;
    console.err_journal = journal;
    rs_install();
    fresh.inject(XOFF);
    clock.on_idle = [&] {
      if (clock.idles == 15) fresh.inject(XON);
    };
    EXPECT_EQ(1, rs_send_byte('A', false));
    EXPECT_EQ("A", fresh.sent);
    const std::string journal_err =
        "<4>rs_send_byte: the unit has held the line with XOFF for more than 10 seconds\n"
        "rs_send_byte: the unit sent XON after 15 seconds; sending goes on\n";
    EXPECT_EQ(journal ? journal_err : e2e::without_priorities(journal_err), console.err);
  }
}

}  // namespace
}  // namespace keytimer
