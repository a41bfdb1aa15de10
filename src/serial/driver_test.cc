#include "serial/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/exit_path.h"
#include "platform/test_bus.h"
#include "settings/run_settings.h"
#include "testing/test_support.h"

namespace keytimer {
namespace {

using platform::test_bus;
using access = test_bus::access;

access w(std::uint16_t port, std::uint8_t value) {
  return {true, port, value};
}
access r(std::uint16_t port, std::uint8_t value) {
  return {false, port, value};
}

std::string bytes(int n, char c) {
  return std::string(static_cast<std::size_t>(n), c);
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { run_settings = run_settings_t{}; }
  void TearDown() override { run_settings = run_settings_t{}; }

  // Installs the driver and forgets the accesses that took.
  void install() {
    rs_install();
    bus.clear_log();
  }

  test_bus bus;
};

TEST_F(DriverTest, InitPortWritesTheCounterThenResetsAndProgramsThe8251A) {
  struct row {
    std::uint8_t port42;
    std::int16_t baud, data, stop, parity;
    std::uint16_t divisor;
    std::uint8_t mode;
  };
  const row rows[] = {
      {0x20, 9600, 8, 1, 0, 13, 0x4E},  {0x00, 9600, 8, 1, 0, 16, 0x4E},
      {0xFF, 300, 7, 2, 2, 416, 0xFA},  {0xDF, 300, 7, 2, 2, 512, 0xFA},
      {0x20, 1200, 8, 1, 1, 104, 0x5E}, {0x00, 19200, 7, 1, 1, 8, 0x5A},
      {0x20, 4800, 8, 2, 0, 26, 0xCE},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(::testing::Message() << "baud " << c.baud << ", port 0x42 = " << int(c.port42));
    bus.clear_log();
    bus.port42 = c.port42;
    EXPECT_EQ(0, rs_init_port(c.baud, c.data, c.stop, c.parity));
    std::vector<access> expected = {
        r(0x42, c.port42),
        w(0x77, 0xB6),
        w(0x75, static_cast<std::uint8_t>(c.divisor & 0xFF)),
        w(0x75, static_cast<std::uint8_t>(c.divisor >> 8)),
        w(0x32, 0x00),
        w(0x32, 0x00),
        w(0x32, 0x00),
        w(0x32, 0x40),
        w(0x32, c.mode),
        w(0x32, 0x37),
    };
    EXPECT_EQ(expected, bus.log);
    EXPECT_EQ(c.mode, bus.chips.mode);
    EXPECT_EQ(c.divisor, bus.chips.divisor);
    EXPECT_EQ(0x37, bus.chips.command);
  }
}

TEST_F(DriverTest, InitPortRefusesBadArgumentsInOrderAndTouchesNoPort) {
  struct row {
    std::int16_t baud, data, stop, parity;
    int result;
  };
  const row rows[] = {
      {110, 8, 1, 0, 0xF2},  {110, 6, 3, 3, 0xF2},   {0, 8, 1, 0, 0xF2},    {-9600, 8, 1, 0, 0xF2},
      {9600, 6, 1, 0, 0xF3}, {9600, 9, 3, 3, 0xF3},  {9600, 8, 0, 0, 0xF4}, {9600, 8, 3, 3, 0xF4},
      {9600, 8, 1, 3, 0xF5}, {9600, 8, 1, -1, 0xF5},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(::testing::Message()
                 << c.baud << " " << c.data << " " << c.stop << " " << c.parity);
    bus.clear_log();
    EXPECT_EQ(c.result, rs_init_port(c.baud, c.data, c.stop, c.parity));
    EXPECT_TRUE(bus.log.empty());
  }
}

// 1,996,800 / (16 x 19200) is 6.5: no divisor gives 19200 baud there, so the
// port is left alone rather than run at another speed.
TEST_F(DriverTest, NineteenThousandTwoHundredBaudIsRefusedOnTheSlowerClock) {
  bus.port42 = 0x20;
  EXPECT_EQ(0xF2, rs_init_port(19200, 8, 1, 0));
  EXPECT_EQ(std::vector<access>{r(0x42, 0x20)}, bus.log);
}

TEST_F(DriverTest, InstallHooksTheHandlerAndRestorePutsTheMachineBack) {
  bus.chips.pic_mask = 0xB8;
  auto system_handler = platform::dos_get_vector(0x0C);
  ASSERT_NE(nullptr, system_handler);

  rs_install();
  std::vector<access> installed = {
      w(0x37, 0x00), w(0x37, 0x02), w(0x37, 0x04), r(0x30, 0x00),
      w(0x37, 0x01), w(0x32, 0x37), r(0x02, 0xB8), w(0x02, 0xA8),
  };
  EXPECT_EQ(installed, bus.log);
  EXPECT_EQ(&rs_rx_interrupt, platform::dos_get_vector(0x0C));
  EXPECT_EQ(&rs_restore, port_restore);

  bus.clear_log();
  rs_restore();
  EXPECT_EQ((std::vector<access>{w(0x37, 0x00), w(0x02, 0xB8)}), bus.log);
  EXPECT_EQ(system_handler, platform::dos_get_vector(0x0C));

  bus.clear_log();
  rs_restore();
  EXPECT_TRUE(bus.log.empty());
  EXPECT_EQ(system_handler, platform::dos_get_vector(0x0C));
}

TEST_F(DriverTest, RestoreWithoutInstallTouchesNothing) {
  auto system_handler = platform::dos_get_vector(0x0C);
  rs_restore();
  EXPECT_TRUE(bus.log.empty());
  EXPECT_EQ(system_handler, platform::dos_get_vector(0x0C));
}

// A retried connection installs again: what is put back must still be what
// was there before the first installation.
TEST_F(DriverTest, SecondInstallKeepsWhatTheFirstSaved) {
  bus.chips.pic_mask = 0xB8;
  auto system_handler = platform::dos_get_vector(0x0C);
  rs_install();
  rs_install();
  EXPECT_EQ(0xA8, bus.chips.pic_mask);
  bus.clear_log();
  rs_restore();
  EXPECT_EQ((std::vector<access>{w(0x37, 0x00), w(0x02, 0xB8)}), bus.log);
  EXPECT_EQ(system_handler, platform::dos_get_vector(0x0C));
}

TEST_F(DriverTest, ExitPathRestoresAnInstalledPort) {
  rs_install();
  bus.clear_log();
  EXPECT_EQ(1, testing::exit_status_of([] { exit_program(1); }));
  EXPECT_EQ((std::vector<access>{w(0x37, 0x00), w(0x02, 0xFF)}), bus.log);
  EXPECT_EQ(0x00, bus.chips.port_c & 0x01);
}

TEST_F(DriverTest, LineErrorDropsTheByteAndResetsTheErrorWithDtrOff) {
  for (std::uint8_t bits : {0x08, 0x10, 0x20, 0x38}) {
    SCOPED_TRACE(::testing::Message() << "error bits " << int(bits));
    install();
    bus.inject_error(bits, 'X');
    std::vector<access> expected = {
        r(0x32, static_cast<std::uint8_t>(0x07 | bits)),
        r(0x30, 'X'),
        w(0x32, 0x37),
        w(0x32, 0x35),
        w(0x00, 0x20),
    };
    EXPECT_EQ(expected, bus.log);
    EXPECT_EQ(0, rx_level());
    EXPECT_EQ(0x35, bus.chips.command);
    rs_restore();
  }
}

TEST_F(DriverTest, ReceivedBytesGoIntoTheRingInOrderWithXonAndXoffAmongThem) {
  install();
  bus.inject('O');
  std::vector<access> expected = {r(0x32, 0x07), r(0x30, 'O'), w(0x00, 0x20)};
  EXPECT_EQ(expected, bus.log);

  bus.inject(std::string("k\x13\r\x11\n"));
  EXPECT_EQ(0, xoff_received.load());
  EXPECT_EQ(6, rx_level());
  std::string taken;
  while (rx_level() > 0) taken.push_back(static_cast<char>(rx_take()));
  EXPECT_EQ("Ok\x13\r\x11\n", taken);
  EXPECT_EQ(6, bus.end_of_interrupts);
  EXPECT_EQ("", bus.sent);
}

TEST_F(DriverTest, InterruptWithNothingReceivedOnlyChecksTheLevelAndEnds) {
  install();
  bus.inject('a');
  bus.clear_log();
  rs_rx_interrupt();
  std::vector<access> expected = {r(0x32, 0x05), w(0x00, 0x20)};
  EXPECT_EQ(expected, bus.log);
  EXPECT_EQ(1, rx_level());
}

TEST_F(DriverTest, LevelCountsAcrossTheEndOfTheRing) {
  rx_read_index = 1000;
  rx_write_index = 5;
  EXPECT_EQ(29, rx_level());
  rx_read_index = 5;
  rx_write_index = 1000;
  EXPECT_EQ(995, rx_level());
}

TEST_F(DriverTest, XoffAboveTwoThirdsOnEveryCallXonOnceBelowOneThird) {
  install();
  bus.inject(bytes(682, 'a'));
  EXPECT_EQ("", bus.sent);
  bus.inject('b');  // the 683rd
  EXPECT_EQ("\x13", bus.sent);
  EXPECT_EQ(1, xoff_sent.load());
  bus.inject('c');
  EXPECT_EQ("\x13\x13", bus.sent);
  EXPECT_EQ(684, rx_level());
  EXPECT_EQ("\x13\x13\x13", bus.sent);

  while (rx_level() > 682) rx_take();
  bus.sent.clear();
  while (rx_level() > 341) rx_take();
  EXPECT_EQ("", bus.sent);  // 342 .. 682: neither
  rx_take();
  EXPECT_EQ(340, rx_level());
  EXPECT_EQ("\x11", bus.sent);
  EXPECT_EQ(0, xoff_sent.load());
  rx_take();
  rx_level();
  EXPECT_EQ("\x11", bus.sent);
}

// The unit that ignores XOFF: what fits is kept whole and in order, the rest
// is dropped and counted; nothing unread is overwritten.
TEST_F(DriverTest, FullRingDropsNewBytesAndKeepsTheUnreadOnes) {
  run_settings.debug_mode = true;
  testing::capture_console console;
  install();
  std::string flood;
  for (int i = 0; i < 1030; ++i) flood.push_back(static_cast<char>('0' + i % 64));
  bus.inject(flood);
  EXPECT_EQ(1023, rx_level());
  EXPECT_EQ(7u, rx_dropped.load());
  EXPECT_EQ("rs_rx_interrupt: rx_ring is full, received bytes are lost\n", console.err);

  std::string kept;
  while (rx_level() > 0) kept.push_back(static_cast<char>(rx_take()));
  EXPECT_EQ(flood.substr(0, 1023), kept);

  // A later overflow is told again.
  console.err.clear();
  bus.inject(flood);
  EXPECT_EQ("rs_rx_interrupt: rx_ring is full, received bytes are lost\n", console.err);
}

TEST_F(DriverTest, FlowControlBytesFromTheUnitActEvenWhenTheRingIsFull) {
  install();
  bus.inject(bytes(1023, 'a'));
  bus.inject(XOFF);
  EXPECT_EQ(1, xoff_received.load());
  bus.inject(XON);
  EXPECT_EQ(0, xoff_received.load());
  EXPECT_EQ(2u, rx_dropped.load());
}

TEST_F(DriverTest, XoffFromTheUnitHoldsSendingUntilXon) {
  testing::fake_clock clock(testing::jst(1993, 1, 1));
  install();
  bus.inject(XOFF);
  clock.on_idle = [&] {
    EXPECT_EQ("", bus.sent);
    if (clock.idles == 3) bus.inject(XON);
  };
  rs_send_byte('A');
  EXPECT_EQ("A", bus.sent);
  EXPECT_EQ(3, clock.idles);
}

// A hold of more than 10 seconds is reported once. A job's send then stops
// (-2), and so does every further one at once, until the unit's XON; the
// timer's send waits on, and the XON that ends the wait is reported too.
TEST_F(DriverTest, ASendHeldOverTenSecondsIsReported) {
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
    test_bus fresh;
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

TEST_F(DriverTest, SendingWaitsForTheTransmitter) {
  testing::fake_clock clock(testing::jst(1993, 1, 1));
  bus.tx_ready = false;
  clock.on_idle = [&] {
    EXPECT_EQ("", bus.sent);
    if (clock.idles == 2) bus.tx_ready = true;
  };
  rs_send_byte('Z');
  EXPECT_EQ("Z", bus.sent);
  EXPECT_EQ(2, clock.idles);
}

// The program's own XOFF cannot wait for the unit's XON: that XON would come
// through the very handler that waits.
TEST_F(DriverTest, OwnXoffGoesOutWhileTheUnitHoldsXoff) {
  install();
  bus.inject(XOFF);
  bus.inject(bytes(682, 'a'));
  EXPECT_EQ("\x13", bus.sent);
  EXPECT_EQ(1, xoff_received.load());
}

// A reply that arrives while the program is sending (the unit answers the
// last byte at once) and pushes the ring past two thirds: the handler's
// XOFF follows the program's byte, it does not cut into it.
TEST_F(DriverTest, HandlerXoffDuringASendComesAfterTheByte) {
  install();
  bus.inject(bytes(682, 'a'));
  bus.on_send = [&](std::uint8_t b) {
    if (b == '\r') bus.inject('x');
  };
  rs_send_byte('\r');
  EXPECT_EQ("\r\x13", bus.sent);
  EXPECT_EQ(683, rx_write_index.load());
}

}  // namespace
}  // namespace keytimer
