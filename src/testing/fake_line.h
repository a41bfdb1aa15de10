// A fake serial line: a backend of the port's line (line/line_backend.h)
// in-process, for the tests of the rooms above the platform.
//
// The constructor installs it as the port's line (set_port_line) and the
// destructor puts back the line it found (the tty's, or a fixture's fake
// line). Every byte the program writes is recorded in `sent` and given to
// `on_send` (where a test or the unit, testing/line_unit.h, may answer with
// inject()). What is injected waits in `input` until the program reads it,
// however much it is: the kernel's input queue never overflows either, so a
// peer that ignores XOFF loses nothing. `gone` is a line that went away:
// reads give the hang-up once `input` is empty, writes fail. The fake
// clock's wait (testing/test_support.h) asks the port's line, when it is a
// fake one, whether it has bytes: the line never makes the program sleep.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "line/line_backend.h"
#include "testing/test_support.h"

namespace keytimer::testing {

class fake_line : public line_backend, public fake_wire {
 public:
  fake_line();
  ~fake_line() override;
  fake_line(const fake_line&) = delete;
  fake_line& operator=(const fake_line&) = delete;

  // The installed fake line, or nullptr.
  static fake_line* installed();

  void configure(const platform::line_config& config) override;
  const platform::line_config& config() const override { return config_; }
  open_result open() override;
  bool is_open() const override { return open_; }
  int fd() const override { return -1; }
  bool set(const line_format& format) override;
  void flush_input() override;
  long write(const std::uint8_t* bytes, std::size_t n, const char* operation) override;
  long read(std::uint8_t* bytes, std::size_t n, const char* operation) override;
  // What was written is with the unit at once.
  long output_queued() override { return 0; }
  void report_lost(const char* operation, const char* reason) override;
  bool lost() const override { return lost_; }
  void restore() override;

  // Bytes arrive from the unit.
  void inject(std::uint8_t byte);
  void inject(const std::string& bytes);
  // For the fake clock's wait: a read would give something (bytes, or the
  // hang-up); a write would take a byte.
  bool open_now() const override { return open_; }
  bool readable() const override { return !input.empty() || gone; }
  bool writable() const override { return write_room > 0; }
  bool hung_up() const override { return gone; }
  // Forgets what was sent.
  void clear_log() { sent.clear(); }

  std::string sent;                           // every byte written, in order
  std::deque<std::uint8_t> input;             // injected, not yet read
  std::function<void(std::uint8_t)> on_send;  // called for each byte written
  bool gone = false;                          // the line went away
  bool refuse_open = false;                   // open() is refused ("open_tty: ...")
  bool refuse_settings = false;               // set_raw() is refused
  // What set was given ("9600 8N1", "" before), and the counts (closes:
  // restores of an open line).
  std::string raw;
  int opens = 0, closes = 0, flushes = 0, reads = 0, writes = 0;
  // The most bytes write_some takes at once (the output queue's room).
  std::size_t write_room = static_cast<std::size_t>(-1);

 private:
  fake_line* before_;
  platform::line_config config_;
  bool open_ = false;
  bool lost_ = false;
};

}  // namespace keytimer::testing
