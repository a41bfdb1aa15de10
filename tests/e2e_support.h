// Running the built programs from the end-to-end tests.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// Seconds on the monotonic clock, for the tests' own time limits.
double now_s();

struct result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // error stream
  bool timed_out = false;
  double cpu_s = 0;   // CPU time (user and system) of the program
  long switches = 0;  // its context switches, voluntary and not
};

// Where a program's standard output goes: a pipe, or a pseudo-terminal (so
// that the program sees a terminal, as a user's would be).
// A controlling_terminal is the program's controlling terminal too (a
// session of its own, as a login's): a resize of it signals the program
// (SIGWINCH).
enum class output { pipe, terminal, controlling_terminal };

// A program running in the background, its output collected.
class process {
 public:
  // Starts argv[0] with the arguments. `env` entries ("NAME=value") are added
  // to the environment.
  explicit process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   output out = output::pipe);
  // The same with a terminal of the given size (output::terminal or
  // output::controlling_terminal).
  process(const std::vector<std::string>& argv, const std::vector<std::string>& env, output out,
          int rows, int columns);
  ~process();  // kills what still runs
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  // Writes to the program's standard input.
  void write_input(const std::string& text);
  void close_input();
  void signal(int sig);
  // Resizes the terminal (TIOCSWINSZ on its master), as a terminal window
  // does: the kernel signals the program when it is its controlling one.
  void resize_terminal(int rows, int columns);
  // Waits until the output holds `text` (true) or the seconds pass (false).
  bool wait_for_output(const std::string& text, double seconds);
  // True once the program has ended (it does not wait); collects output.
  bool ended();
  // Waits for the end (kills it after `seconds`) and gives the result.
  result finish(double seconds);
  pid_t pid() const { return pid_; }
  const std::string& out();

 private:
  void pump(int timeout_ms);
  bool reap(int options);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int slave_ = -1;  // held open while the program runs (output::terminal)
  result r_;
  bool reaped_ = false;
  bool done_ = false;
};

// Runs the program to its end with the given standard input.
result run(const std::vector<std::string>& argv, const std::string& input = "", double seconds = 10,
           const std::vector<std::string>& env = {});

// True when the keytimer at `bin` is built with libsystemd (its --version
// does not say "built without libsystemd").
bool has_libsystemd(const std::string& bin);

// systemd's NOTIFY_SOCKET, as a test holds it: what came, in order, and
// when each WATCHDOG=1 came.
struct notify_socket {
  explicit notify_socket(const std::string& path);
  ~notify_socket();
  notify_socket(const notify_socket&) = delete;
  notify_socket& operator=(const notify_socket&) = delete;
  // Takes what comes until `done` says so or the seconds pass; true when
  // `done` said so.
  bool take_until(const std::function<bool()>& done, double seconds);
  int fd = -1;
  bool bound = false;
  std::vector<std::string> messages;
  std::vector<double> watchdogs;  // now_s() of each
};

// "2027-01-01 (金) 07:00:00": a time value as the program shows it, in JST,
// with the weekday names given (Sunday first) for the console's encoding.
std::string shown_jst(time_t t, const char* const weekdays[7]);

// "2026-12-21 07:00:00" (with the date) or "07:00:00": a time value as the
// service manager's status line shows it, in JST.
std::string status_time(time_t t, bool with_date);

// What `stty -a -F path` says of a terminal, its error stream after its
// output ("... Device or resource busy" for a terminal another holds).
std::string stty_of(const std::string& path);

// A schedule data line for the single date of time value t (written in JST,
// as the schedule is), with the key code, the wait and the comment, on the
// short list, as "0000000\2027\01\01\07\00\00\12\3\Wake up\1\" and LF.
std::string dated_line(std::int64_t t, const std::string& code, int wait = 0,
                       const std::string& comment = "");

// The whole of a file, byte for byte; empty when it cannot be read.
std::string read_file(const std::string& path);

// What the error stream shows outside the journal for `journal`, the bytes
// it shows in the journal: the same lines without their "<3>" or "<4>" at
// the start.
std::string without_priorities(const std::string& journal);

// A fresh temporary folder, removed with its files at the end of the test.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace e2e
