// Fakes for the platform seams, and a way to catch process end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/loop.h"
#include "platform/pc_clock.h"

namespace keytimer::testing {

// Thrown by the test catcher of process end.
struct process_ended {
  int status;
};

// Runs f with the process-end catcher installed. Returns the status the
// program ended with, or -1 when f returned.
int exit_status_of(const std::function<void()>& f);
// The exit status a job gives (what it returns, as the process reports it:
// -1 is 255), or the status the program ended with inside it (the prompt,
// a signal).
int status_of(std::int16_t (*job)(const char* program_name));

// A console that records what was printed.
class capture_console : public platform::console {
 public:
  capture_console() { platform::set_console(this); }
  // The debug mode a test gave the console goes with it.
  ~capture_console() override {
    platform::set_console(nullptr);
    platform::set_debug_mode(false);
  }
  void write(int stream, const char* data, std::size_t size) override {
    (stream == 2 ? err : out).append(data, size);
    both.append(data, size);
  }
  bool out_is_terminal() override { return terminal; }
  bool utf8_display() override { return utf8; }
  bool out_is_journal() override { return journal; }
  bool err_is_journal() override { return err_journal; }
  int read_byte() override;
  int input_fd() override { return -1; }
  int out_columns() override { return columns; }

  std::string out;
  std::string err;
  std::string both;  // the two streams in the order they were written
  bool terminal = false;
  bool utf8 = false;
  bool journal = false;
  bool err_journal = false;
  int columns = 0;    // the terminal's width; 0: not known
  std::string input;  // what the standard input holds
  std::size_t input_pos = 0;
  bool input_open = false;  // more may come: with nothing in it, the prompt waits
};

// What the fake clock's wait asks of the port's line when it is a test's
// (testing/fake_line.h, or a backend of a test's own that says so).
struct fake_wire {
  virtual ~fake_wire() = default;
  virtual bool open_now() const = 0;
  virtual bool readable() const = 0;  // bytes wait, or the hang-up
  virtual bool writable() const = 0;  // the output queue has room
  virtual bool hung_up() const = 0;
};

// A clock of its own: now() stays until idle() jumps to the next second (or
// a test moves it). set_date and set_time act on it as DOS would and are
// recorded. Its boot clock goes on with idle() and advance() only: set()
// is a step of the host clock, advance() time that really passed.
//
// Its wait() is the loop of the tests: it returns at once what the fake
// line (testing/fake_line.h) installed as the port's line has for the
// wait, else jumps a second at a time (idle) until the deadline. While the
// Ctrl-C prompt is open it still gives the line's bytes, and feeds the
// console's input to the prompt as the loop does (a capture_console's
// `input`; its end closes the prompt, unless `input_open` says more may
// come: then a job waits for the answer, a second at a time, and the
// timer's wait goes on).
// `signals` are taken as the loop takes them, one at each wait: "INT" opens
// the prompt, SIGUSR1 asks for a reload, "TERM" ends the program. A wait with no deadline and
// nothing to come throws (the real one would wait for ever).
class fake_clock : public platform::pc_clock {
 public:
  explicit fake_clock(std::int64_t start) : now_(start) { platform::set_clock(this); }
  ~fake_clock() override { platform::set_clock(nullptr); }
  std::int64_t now() override { return now_; }
  std::int64_t boot_seconds() override { return boot_; }
  bool tells_steps() override { return steps_told; }
  platform::woke wait(const platform::waiting& w) override;
  void idle() {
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
  std::int64_t sleeps = 0;  // waits that idled at least once
  std::int64_t paused_ms = 0;
  // False: a clock whose settings nobody reports (one faked inside the
  // process), which the timer looks at every second.
  bool steps_told = true;
  std::vector<std::string> settings;  // "date 1993-01-01", "time 00:00:02.00"
  std::function<void()> on_idle;      // runs after each jump
  std::function<void()> on_jump;      // runs before on_idle: a fixture's peer (the unit)
  std::vector<int> signals;           // signals to come, taken by the next waits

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

// The lines of a listing that end with `end` ("\n", or " ...Done\a\n" for
// the entries that fired), without the line end: the lines of the entries,
// not the header ("Last sorted date") nor the rules ("-----").
std::vector<std::string> listed_lines(const std::string& text, const std::string& end);

}  // namespace keytimer::testing
