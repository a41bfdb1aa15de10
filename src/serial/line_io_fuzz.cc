// Fuzz target: whatever the unit sends (any bytes, line errors, no line end,
// more than the ring holds) reaches the line reads through the handler and
// the ring without overrunning a buffer, keeps its order (XON and XOFF, flow
// control, dropped), and ends in the receive time-out rather than a hang; and hex_field_value never
// reads past its text.
//
// Input: byte 0 is the buffer size of my_fgets (0 to 255), byte 1 the count
// of hex_field_value (times 5); then the unit's bytes, where 0xFF followed
// by a byte is that byte with a line error instead.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc_clock.h"
#include "platform/test_bus.h"
#include "serial/driver.h"
#include "serial/line_io.h"
#include "settings/run_settings.h"

namespace {

using namespace keytimer;

// A clock that steps a second at each idle: a time-out takes five idles.
class step_clock : public platform::pc_clock {
 public:
  std::int64_t now() override { return now_; }
  void idle(platform::wakeup*) override { ++now_; }
  std::int64_t boot_seconds() override { return now_; }
  void pause_ms(int) override {}
  bool set_date(int, int, int) override { return false; }
  bool set_time(int, int, int, int) override { return false; }

 private:
  std::int64_t now_ = 700000000;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static step_clock clock;
  platform::set_clock(&clock);
  run_settings = run_settings_t{};
  platform::test_bus bus;
  rs_open();

  // What the ring can hold of the good bytes, in order; the rest is dropped.
  std::string kept;
  for (std::size_t i = 2; i < size; ++i) {
    if (data[i] == 0xFF && i + 1 < size) {
      bus.inject_error(static_cast<std::uint8_t>(0x08 << (data[i + 1] % 3)), data[i + 1]);
      ++i;
      continue;
    }
    bus.inject(data[i]);
    if (kept.size() < RX_RING_SIZE - 1) kept.push_back(static_cast<char>(data[i]));
  }
  if (rx_level() != static_cast<std::int16_t>(kept.size())) std::abort();

  // Lines in a buffer of exactly the given size, until the time-out. The
  // unit's XON and XOFF are taken from the ring but never stored.
  auto is_flow = [](char c) { return c == '\x11' || c == '\x13'; };
  std::string text_kept;
  for (char c : kept)
    if (!is_flow(c)) text_kept.push_back(c);
  const int len = data[0];
  std::vector<char> buf(static_cast<std::size_t>(len > 0 ? len : 1));
  std::string read;
  std::size_t pos = 0;  // the ring's bytes taken so far, in `kept`
  for (int calls = 0; calls < 2 * RX_RING_SIZE + 2; ++calls) {
    int before = rx_level();
    std::int16_t r = my_fgets(len > 0 ? buf.data() : nullptr, len);
    std::size_t taken = static_cast<std::size_t>(before - rx_level());
    std::size_t stored = 0;
    for (std::size_t i = pos; i < pos + taken && i < kept.size(); ++i) stored += !is_flow(kept[i]);
    pos += taken;
    if (r == -2) {
      read.append(buf.data(), stored);
      break;
    }
    if (r != 1 || static_cast<int>(stored) > (len > 1 ? len - 1 : 0)) std::abort();
    if (len == 0) break;
    if (buf[stored] != '\0') std::abort();
    if (stored > 0 && static_cast<int>(stored) < len - 1 && buf[stored - 1] != '\n')
      std::abort();  // a line ends early only at its line feed
    read.append(buf.data(), stored);
    if (len == 1) break;
  }
  if (len > 1 && read != text_kept) std::abort();

  // hex_field_value on the input as a text of exactly its length.
  std::vector<char> text(data + 2, data + size);
  text.push_back('\0');
  hex_field_value(text.data(), data[1] * 5);
  return 0;
}
