// The timer under a service manager (--service): the ends that are no failure
// have status 0, errors 1, a unit that does not answer 255; without the
// option the same runs end as the system ends them.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

const std::string BIN = KEYTIMER_BIN;

struct status_case {
  const char* end;
  std::vector<std::string> unit;  // unitsim's options
  // The schedule's text, or nullptr: -file names a folder, which cannot be read.
  const char* schedule;
  // Done to the waiting timer (nullptr: nothing; it ends by itself).
  std::function<void(e2e::process&, e2e::unit_sim&)> meanwhile;
  int service_status;
  int plain_status;  // -1: not run without --service (another test has it)
  std::string err;   // the error stream's last line (the same with and without)
};

std::function<void(e2e::process&, e2e::unit_sim&)> signal_when_waiting(int sig) {
  return [sig](e2e::process& run, e2e::unit_sim&) {
    ASSERT_TRUE(run.wait_for_output("Last sorted date", 5)) << run.out();
    run.signal(sig);
  };
}

// The adapter is pulled: the unit's side of the line closes while the timer
// waits.
void pull_the_line_when_waiting(e2e::process& run, e2e::unit_sim& unit) {
  ASSERT_TRUE(run.wait_for_output("Last sorted date", 5)) << run.out();
  unit.stop();
}

TEST(ServiceE2E, TheTimersEndsHaveTheStatusesAServiceManagerReads) {
  // One entry an hour ahead: the timer waits for it.
  const std::string waiting = e2e::dated_line(time(nullptr) + 3600, "12", 0, "later");
  const std::string no_entry = "# nothing to fire\n";
  const status_case cases[] = {
      {"the normal end: no entry left", {}, no_entry.c_str(), nullptr, 0, 1, ""},
      {"SIGTERM (systemctl stop)",
       {},
       waiting.c_str(),
       signal_when_waiting(SIGTERM),
       0,
       1,
       "main: ended by SIGTERM\n"},
      {"SIGHUP", {}, waiting.c_str(), signal_when_waiting(SIGHUP), 0, 1, "main: ended by SIGHUP\n"},
      {"SIGQUIT (Ctrl-\\, the user's abort)",
       {},
       waiting.c_str(),
       signal_when_waiting(SIGQUIT),
       1,
       1,
       "main: ended by SIGQUIT\n"},
      {"the line went away (a pulled adapter)",
       {},
       waiting.c_str(),
       pull_the_line_when_waiting,
       0,
       1,
       "rs_receive: tty device LINK went away (hang-up)\n"},
      {"the schedule cannot be read",
       {},
       nullptr,
       nullptr,
       1,
       1,
       "read_data_file: Can't read DIR: Is a directory\n"},
      {"the unit does not answer",
       {"--fail", "silent"},
       waiting.c_str(),
       nullptr,
       255,
       -1,
       "main: no answer from the unit on LINK: the unit is off or in initialisation mode, the "
       "cable is loose, or -tty names the wrong device (a USB adapter is /dev/ttyUSB0)\n"},
  };
  for (const status_case& c : cases) {
    for (bool service : {true, false}) {
      const int want = service ? c.service_status : c.plain_status;
      if (want < 0) continue;
      SCOPED_TRACE(std::string(c.end) + (service ? ", --service" : ", without --service"));
      e2e::unit_sim unit(c.unit);
      e2e::temp_dir dir;
      std::string file = dir.file("week");
      if (c.schedule)
        dir.write("week", c.schedule);
      else
        ASSERT_EQ(0, e2e::run({"/bin/mkdir", file}).status);
      std::vector<std::string> argv = {BIN, "-tty", unit.link(), "-file", file};
      if (service) argv.push_back("--service");
      e2e::process run(argv, {"LC_ALL=C"});
      if (c.meanwhile) c.meanwhile(run, unit);
      e2e::result r = run.finish(20);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(want, r.status) << r.err;
      std::string err = c.err;
      for (auto [name, value] : {std::pair<std::string, std::string>{"LINK", unit.link()},
                                 std::pair<std::string, std::string>{"DIR", file}})
        if (err.find(name) != std::string::npos) err.replace(err.find(name), name.size(), value);
      std::size_t last = r.err.rfind('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
      EXPECT_EQ(err, last == std::string::npos ? r.err : r.err.substr(last + 1)) << r.err;
      std::printf("  %-42s %-18s status %d\n", c.end, service ? "--service" : "without --service",
                  r.status);
    }
  }
}

}  // namespace
