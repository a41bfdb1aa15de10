// Fakes for the platform seams, and a way to catch process end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/pc_clock.h"

namespace keytimer::testing {

// Thrown by the test catcher of process end.
struct process_ended {
  int status;
};

// Runs f with the process-end catcher installed. Returns the status the
// program ended with, or -1 when f returned.
int exit_status_of(const std::function<void()>& f);

// A console that records what was printed.
class capture_console : public platform::console {
 public:
  capture_console() { platform::set_console(this); }
  ~capture_console() override { platform::set_console(nullptr); }
  void write(int stream, const char* data, std::size_t size) override {
    (stream == 2 ? err : out).append(data, size);
    both.append(data, size);
  }
  bool out_is_terminal() override { return terminal; }
  bool utf8_display() override { return utf8; }
  bool out_is_journal() override { return journal; }
  bool err_is_journal() override { return err_journal; }
  int read_nonspace() override;

  std::string out;
  std::string err;
  std::string both;  // the two streams in the order they were written
  bool terminal = false;
  bool utf8 = false;
  bool journal = false;
  bool err_journal = false;
  std::string input;  // what the standard input holds
  std::size_t input_pos = 0;
};

// A clock of its own: now() stays until idle() jumps to the next second (or
// a test moves it). set_date and set_time act on it as DOS would and are
// recorded. Its boot clock goes on with idle() and advance() only: set()
// is a step of the host clock, advance() time that really passed.
class fake_clock : public platform::pc_clock {
 public:
  explicit fake_clock(std::int64_t start) : now_(start) { platform::set_clock(this); }
  ~fake_clock() override { platform::set_clock(nullptr); }
  std::int64_t now() override { return now_; }
  std::int64_t boot_seconds() override { return boot_; }
  void idle(platform::wakeup*) override {
    ++now_;
    ++boot_;
    ++idles;
    if (on_jump) on_jump();
    if (on_idle) on_idle();
  }
  void pause_ms(int ms) override { paused_ms += ms; }
  bool set_date(int year, int month, int day) override;
  bool set_time(int hour, int minute, int second, int hundredths) override;

  void set(std::int64_t t) { now_ = t; }
  void advance(std::int64_t s) {
    now_ += s;
    boot_ += s;
  }

  std::int64_t idles = 0;
  std::int64_t paused_ms = 0;
  std::vector<std::string> settings;  // "date 1993-01-01", "time 00:00:02.00"
  std::function<void()> on_idle;      // runs after each jump
  std::function<void()> on_jump;      // runs before on_idle: a fixture's peer (the unit)

 private:
  std::int64_t now_;
  std::int64_t boot_ = 1000;
};

// The date-time text buffers that the start-up allocates, for tests that
// list or fire entries: year..sec point to heap buffers of their exact sizes
// (5 bytes, the others 3, so that the sanitizer sees any overrun) while this
// object lives, and back to nullptr after.
class date_time_buffers {
 public:
  date_time_buffers();
  ~date_time_buffers();
  date_time_buffers(const date_time_buffers&) = delete;
  date_time_buffers& operator=(const date_time_buffers&) = delete;

 private:
  std::vector<char> text_[6];
};

// The time value of a JST date and time (for writing tests readably).
std::int64_t jst(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

}  // namespace keytimer::testing
