#include "line/line_backend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "line/port.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "platform/pc_clock.h"
#include "settings/run_settings.h"
#include "testing/test_support.h"

namespace keytimer {
namespace {

// A line of another kind than the tty, as a device server on the network
// would be one: its device is an address, and it says so when it goes away.
// It records what the port asks of it, and it tells the fake clock's wait
// what it holds.
class server_line : public line_backend, public testing::fake_wire {
 public:
  server_line() { set_port_line(this); }
  ~server_line() override { set_port_line(nullptr); }

  void configure(const platform::line_config& c) override {
    config_ = c;
    log += "configure " + c.ttydev + ";";
  }
  const platform::line_config& config() const override { return config_; }
  open_result open() override {
    log += "open;";
    open_ = true;
    return opened;
  }
  bool is_open() const override { return open_; }
  int fd() const override { return -1; }
  bool set(const line_format& f) override {
    char text[48];
    std::snprintf(text, sizeof text, "set %d %d %d %d;", f.baud, f.data_bits, f.two_stop ? 2 : 1,
                  f.parity);
    log += text;
    return true;
  }
  void flush_input() override { log += "flush;"; }
  long read(std::uint8_t* bytes, std::size_t n, const char* operation) override {
    asked.push_back(n);
    if (input.empty() && reset) {
      report_lost(operation, "connection reset by the server");
      return -1;
    }
    std::size_t k = 0;
    for (; k < n && !input.empty(); ++k) {
      bytes[k] = input.front();
      input.pop_front();
    }
    return static_cast<long>(k);
  }
  long write(const std::uint8_t* bytes, std::size_t n, const char*) override {
    sent.append(reinterpret_cast<const char*>(bytes), n);
    return static_cast<long>(n);
  }
  long output_queued() override { return 0; }
  void report_lost(const char* operation, const char* reason) override {
    if (lost_) return;
    lost_ = true;
    err_error("%s: device server %s went away (%s)\n", operation, config_.ttydev.c_str(), reason);
  }
  bool lost() const override { return lost_; }
  void restore() override {
    if (!open_) return;
    log += "restore;";
    open_ = false;
    lost_ = false;
  }

  bool open_now() const override { return open_; }
  bool readable() const override { return !input.empty() || reset; }
  bool writable() const override { return true; }
  bool hung_up() const override { return false; }

  void inject(const std::string& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }

  std::string log;
  std::string sent;
  std::vector<std::size_t> asked;  // the room each read was given
  std::deque<std::uint8_t> input;
  bool reset = false;  // the server dropped the connection: a read after the last byte fails

 private:
  platform::line_config config_;
  bool open_ = false;
  bool lost_ = false;
};

class PortLineTest : public ::testing::Test {
 protected:
  void SetUp() override { settings_at_start_up() = run_settings_t{}; }
  void TearDown() override {
    rs_restore();
    rs_reset();
    settings_at_start_up() = run_settings_t{};
  }
  std::int16_t wait_a_second() { return rs_wait(platform::next_second_ns()); }

  testing::fake_clock clock{testing::jst(1993, 1, 1)};
  testing::capture_console console;
};

std::string taken(int n) {
  std::string out;
  for (int i = 0; i < n && rx_level() > 0; ++i) out.push_back(static_cast<char>(rx_take()));
  return out;
}

// The whole way of the port through a line installed in place of the tty:
// its settings, its reads into the ring, its writes, its own words for a
// line gone, and the exit path's put-back of that line, not the tty.
TEST_F(PortLineTest, AnInstalledLineCarriesAllThePortDoesAndIsPutBackAtTheEnd) {
  {
    server_line line;
    EXPECT_EQ(&line, &port_line());
    port_line().configure({"192.0.2.7:4001", false});
    ASSERT_EQ(1, rs_install());
    EXPECT_EQ(0, rs_init_port(9600, 8, 1, 0));
    EXPECT_EQ("configure 192.0.2.7:4001;open;set 9600 8 1 0;flush;", line.log);
    EXPECT_FALSE(platform::host_tty().is_open());

    line.inject("OK\r\n");
    EXPECT_EQ(1, wait_a_second());
    EXPECT_EQ("OK\r\n", taken(4));
    const std::uint8_t firing[] = {'\r', '1', '2', '\r'};
    EXPECT_EQ(1, rs_send_bytes(firing, sizeof firing));
    EXPECT_EQ(1, rs_send_byte('Z'));
    EXPECT_EQ("\r12\rZ", line.sent);

    line.reset = true;
    EXPECT_EQ(RS_LOST, wait_a_second());
    EXPECT_TRUE(rs_lost());
    EXPECT_EQ(
        "rs_receive: device server 192.0.2.7:4001 went away (connection reset by the server)\n",
        console.err);

    line.log.clear();
    EXPECT_EQ(1, testing::exit_status_of([] { exit_program(1); }));
    EXPECT_EQ("restore;", line.log);
    EXPECT_FALSE(line.is_open());
  }
  // Its end puts the tty's line back.
  EXPECT_EQ(&tty_line(), &port_line());
}

// One wake-up takes in all the ring has room for, a read for each stretch:
// a batch that goes past the ring's end is a read up to the end and one
// from its start, at the first byte's wait, and comes out in order.
TEST_F(PortLineTest, ABatchPastTheEndOfTheRingIsAReadToTheEndThenOneFromTheStart) {
  server_line line;
  line.configure({"192.0.2.7:4001", false});
  ASSERT_EQ(1, rs_install());
  rs_reset_at(1000);
  std::string batch;
  for (int i = 0; i < 50; ++i) batch.push_back(static_cast<char>('0' + i % 75));
  line.inject(batch);
  EXPECT_EQ(1, rs_wait_for_byte(platform::next_second_ns()));
  EXPECT_EQ((std::vector<std::size_t>{24, 999}), line.asked);
  const rx_state now = rx_now();
  EXPECT_EQ(1000, now.read_index);
  EXPECT_EQ(26, now.write_index);
  EXPECT_EQ(50, now.unread);
  EXPECT_EQ(batch, taken(50));
  EXPECT_EQ(26, rx_now().read_index);
  EXPECT_EQ(0, rx_now().unread);
}

// A line taken again starts with an empty ring and no XOFF held either way,
// whatever the line before it left in the port.
TEST_F(PortLineTest, InstallStartsFromAnEmptyRingWithNoXoffEitherWay) {
  server_line line;
  line.configure({"192.0.2.7:4001", false});
  ASSERT_EQ(1, rs_install());
  line.inject(std::string(700, 'a') + "\x13");
  EXPECT_EQ(1, wait_a_second());
  const rx_state full = rx_now();
  EXPECT_EQ(701, full.unread);
  EXPECT_EQ(1, full.xoff_received);
  EXPECT_EQ(1, full.xoff_sent);
  EXPECT_EQ("\x13", line.sent);
  rs_restore();
  ASSERT_EQ(1, rs_install());
  const rx_state fresh = rx_now();
  EXPECT_EQ(0, fresh.read_index);
  EXPECT_EQ(0, fresh.write_index);
  EXPECT_EQ(0, fresh.unread);
  EXPECT_EQ(0, fresh.xoff_received);
  EXPECT_EQ(0, fresh.xoff_sent);
}

// The tty's backend is the host's tty itself: what it is told is the tty's.
TEST(TtyLine, IsThePortsLineAndIsTheHostsTty) {
  EXPECT_EQ(&tty_line(), &port_line());
  tty_line().configure({"COM2", true});
  EXPECT_EQ("COM2", platform::host_tty().config().ttydev);
  EXPECT_TRUE(platform::host_tty().config().optional);
  EXPECT_EQ(line_backend::absent, tty_line().open());  // test mode: not opened
  EXPECT_EQ(-1, tty_line().fd());
  platform::host_tty().configure({});
  EXPECT_EQ("AUX", tty_line().config().ttydev);
}

}  // namespace
}  // namespace keytimer
