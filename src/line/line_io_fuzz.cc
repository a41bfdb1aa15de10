// Fuzz target: whatever the unit sends (any bytes, line errors, no line end,
// more than the ring holds) reaches the line reads through the port and the
// ring without overrunning a buffer, keeps its order and loses nothing (XON
// and XOFF, flow control, dropped; a byte with a line error is dropped by the
// host), and ends in the receive time-out rather than a hang; and
// hex_field_value never reads past its text.
//
// Input: byte 0 is the buffer size of my_fgets (0 to 255), byte 1 the count
// of hex_field_value (times 5); then the unit's bytes, where 0xFF followed
// by a byte is that byte with a line error instead.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "line/line_backend.h"
#include "line/line_io.h"
#include "line/port.h"
#include "platform/loop.h"
#include "platform/pc_clock.h"
#include "settings/run_settings.h"

namespace {

using namespace keytimer;

// The unit's side: what it sent waits until the program reads it.
class fuzz_line : public line_backend {
 public:
  void configure(const platform::line_config& c) override { config_ = c; }
  const platform::line_config& config() const override { return config_; }
  open_result open() override {
    open_ = true;
    return opened;
  }
  bool is_open() const override { return open_; }
  int fd() const override { return -1; }
  bool set(const line_format&) override { return true; }
  void flush_input() override {}
  long write(const std::uint8_t*, std::size_t n, const char*) override {
    return static_cast<long>(n);
  }
  long output_queued() override { return 0; }
  long read(std::uint8_t* bytes, std::size_t n, const char*) override {
    std::size_t k = 0;
    while (k < n && !input.empty()) {
      bytes[k++] = input.front();
      input.pop_front();
    }
    return static_cast<long>(k);
  }
  void report_lost(const char*, const char*) override {}
  bool lost() const override { return false; }
  void restore() override { open_ = false; }

  std::deque<std::uint8_t> input;

 private:
  platform::line_config config_;
  bool open_ = false;
};

fuzz_line* the_line = nullptr;

// A clock that steps a second whenever the program would sleep: a time-out
// takes five steps.
class step_clock : public platform::pc_clock {
 public:
  std::int64_t now() override { return now_; }
  platform::woke wait(const platform::waiting& w) override {
    for (int steps = 0;; ++steps) {
      if (w.line_in && !the_line->input.empty()) return platform::woke::line_in;
      if (w.line_out) return platform::woke::line_out;
      if (now_ns() >= w.until_ns) return platform::woke::time;
      if (steps > 100) std::abort();  // a wait that would never end
      ++now_;
    }
  }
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
  static fuzz_line line;
  the_line = &line;
  platform::set_clock(&clock);
  set_port_line(&line);
  settings_at_start_up() = run_settings_t{};
  line.input.clear();
  rs_open();

  // The good bytes, in order: all of them reach the ring.
  std::string kept;
  for (std::size_t i = 2; i < size; ++i) {
    if (data[i] == 0xFF && i + 1 < size) {
      ++i;  // a line error: the host drops the byte
      continue;
    }
    line.input.push_back(data[i]);
    kept.push_back(static_cast<char>(data[i]));
  }

  // Lines in a buffer of exactly the given size, until the time-out. The
  // unit's XON and XOFF are taken from the ring but never stored.
  std::string text;
  for (char c : kept)
    if (c != '\x11' && c != '\x13') text.push_back(c);
  const int len = data[0];
  std::vector<char> buf(static_cast<std::size_t>(len > 0 ? len : 1));
  std::size_t pos = 0;  // of `text`, read so far
  for (int calls = 0; calls < 2 * static_cast<int>(size) + 4; ++calls) {
    std::int16_t r = my_fgets(len > 0 ? buf.data() : nullptr, len);
    if (len <= 1) {
      if (r != 1) std::abort();
      if (len == 1 && buf[0] != '\0') std::abort();
      break;
    }
    // What the call must have stored: up to and with the next LF, at most
    // len - 1 bytes.
    std::size_t n = 0;
    while (pos + n < text.size() && n < static_cast<std::size_t>(len - 1)) {
      ++n;
      if (text[pos + n - 1] == '\n') break;
    }
    bool whole = n == static_cast<std::size_t>(len - 1) || (n > 0 && text[pos + n - 1] == '\n');
    if (r == -2) {
      if (whole || std::memcmp(buf.data(), text.data() + pos, n) != 0) std::abort();
      pos += n;
      break;
    }
    if (r != 1 || !whole) std::abort();
    if (std::memcmp(buf.data(), text.data() + pos, n) != 0 || buf[n] != '\0') std::abort();
    pos += n;
  }
  if (len > 1 && pos != text.size()) std::abort();

  rs_restore();
  rs_reset();
  set_port_line(nullptr);
  platform::set_clock(nullptr);

  // hex_field_value on the input as a text of exactly its length.
  std::vector<char> hex(data + 2, data + size);
  hex.push_back('\0');
  hex_field_value(hex.data(), data[1] * 5);
  return 0;
}
