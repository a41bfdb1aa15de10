// Running the simulated unit (build/unitsim) beside a program under test.
//
//   e2e::unit_sim unit({"--fail", "stop-after:3"});   // started, link ready
//   (without options: e2e::unit_sim unit; unit.start({});)
//   e2e::run({KEYTIMER_BIN, "-tty", unit.link(), ...});
//   e2e::result r = unit.stop();                      // SIGTERM, waits
//   EXPECT_EQ(..., unit.events());                    // the log, times cut off
//
// Each unit gets a fresh temporary folder holding its link ("line") and its
// log ("unitsim.log", always passed with --log); files a test wants to give
// it (--keys) or get from it (--save-keys) may go there too: construct it
// unstarted, write them with dir(), then start().
#pragma once

#include <signal.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {

// One line of the unit's log.
struct unit_event {
  std::int64_t us;    // realtime clock, microseconds
  std::string event;  // "probe c", "key 12", ...
};

// Milliseconds from the start of the realtime second `due` to the first
// event `what` at or after it, or -1 when none came within that second.
double ms_into_second(const std::vector<unit_event>& events, long long due,
                      const std::string& what);

// The benchmarks' reference firing: sleeps to each due second of the
// realtime clock and writes one CR to fd. False when a write fails.
bool write_cr_at_each_second(int fd, const std::vector<long long>& due);

class unit_sim {
 public:
  unit_sim() = default;  // not started: see start()
  // Starts the unit with the options (--link and --log are added) and waits
  // for its ready line. Throws std::runtime_error, with what the unit said,
  // when it does not become ready within five seconds.
  explicit unit_sim(const std::vector<std::string>& options,
                    const std::vector<std::string>& env = {});
  ~unit_sim();  // stops the unit if it still runs
  unit_sim(const unit_sim&) = delete;
  unit_sim& operator=(const unit_sim&) = delete;

  void start(const std::vector<std::string>& options, const std::vector<std::string>& env = {});
  // Ends the unit with SIGTERM and gives its result (status 0 after a clean
  // end; its error stream says why otherwise).
  result stop(double seconds = 5) { return stop_with(SIGTERM, seconds); }
  result stop_with(int sig, double seconds = 5);
  bool running() const { return proc_ != nullptr; }

  const temp_dir& dir() const { return dir_; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  // The path a program opens (a link to the terminal's slave).
  std::string link() const { return dir_.file("line"); }
  std::string log_path() const { return dir_.file("unitsim.log"); }

  // The log as written so far.
  std::string log() const;
  std::vector<unit_event> entries() const;
  // The events without their times.
  std::vector<std::string> events() const;
  // Waits until an event that begins with `prefix` is in the log.
  bool wait_for_event(const std::string& prefix, double seconds);
  // The closes of the line the unit has logged so far.
  long closes() const;
  // Waits until the unit has logged more than `closes` closes in all and has
  // seen every opening of the line closed again: the program (or stty) that
  // opened it has ended for the unit before the next one opens it, or the
  // unit may take both for one conversation. False after `seconds`.
  bool wait_closed_since(long closes, double seconds = 2) const;
  // Waits until every opening the unit has seen is closed again.
  bool wait_closed(double seconds = 2) const { return wait_closed_since(-1, seconds); }

 private:
  temp_dir dir_;
  std::unique_ptr<process> proc_;
};

// The control socket of a timer on the unit, in the folder `run`: the
// terminal's path without "/dev/", "/" as "-", as the timer names it.
std::string socket_of(const unit_sim& unit, const std::string& run);
// A connection to the Unix socket at `path`; -1 when none answers.
int connect_unix(const std::string& path);

}  // namespace e2e
