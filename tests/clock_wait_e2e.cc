// A timer whose host clock is not synchronised (--wait-sync), as on a board
// that booted without a time service yet: the service is ready at once
// (READY=1, the control socket, --status), says that it waits for the clock
// and how long at most, feeds the watchdog meanwhile, carries out --send;
// the entry that fell due meanwhile fires once when the clock is
// synchronised, with a line that says so, and the next one on its second.
// The clock's state comes from a preloaded stand-in for the host's
// (tests/shim/clock_sync_shim.cc), set by a file.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

const std::string BIN = KEYTIMER_BIN;

using e2e::status_time;

// The time (microseconds) at which the unit logged `event` for the n-th
// time (from 1), or -1.
std::int64_t time_of(const e2e::unit_sim& unit, const std::string& event, int n = 1) {
  for (const e2e::unit_event& e : unit.entries())
    if (e.event == event && --n == 0) return e.us;
  return -1;
}

TEST(ClockWaitE2E, ReadyAndServingWhileTheClockIsNotSynchronised) {
  const bool notifies = e2e::has_libsystemd(BIN);
  e2e::unit_sim unit(std::vector<std::string>{});
  e2e::temp_dir dir;
  e2e::temp_dir run;
  const time_t t0 = time(nullptr);
  const time_t first = t0 + 2;   // falls due while the timer waits
  const time_t second = t0 + 5;  // after the wait
  dir.write("t.dat", e2e::dated_line(first, "12", 0, "while waiting") +
                         e2e::dated_line(second, "5", 0, "after the wait"));
  dir.write("t.dic", "12\\Lights\\\n5\\Power\\\n");
  e2e::notify_socket notify(dir.file("notify"));
  ASSERT_TRUE(notify.bound);
  const std::string synced = dir.file("synced");
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Beside what the tests run under (libfaketime, when the host clock is
  // moved for them).
  const char* preload = std::getenv("LD_PRELOAD");
  const std::string preloads =
      std::string(CLOCK_SYNC_SHIM) + (preload && *preload ? std::string(":") + preload : "");
  const std::vector<std::string> env = {"LC_ALL=C", "RUNTIME_DIRECTORY=" + run.path()};
  e2e::process timer(
      {BIN, "-tty", unit.link(), "-file", dir.file("t.dat"), "-dic", dir.file("t.dic"), "--service",
       "--wait-sync", "300"},
      {"LC_ALL=C", "RUNTIME_DIRECTORY=" + run.path(), "NOTIFY_SOCKET=" + dir.file("notify"),
       "WATCHDOG_USEC=200000", "LD_PRELOAD=" + preloads, "KEYTIMER_TEST_SYNC_FILE=" + synced,
       // The stand-in comes before the sanitizer's runtime.
       std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"});
  const std::string waiting = "waiting for the clock to be synchronised (at most 300 seconds)";
  ASSERT_TRUE(timer.wait_for_output("main: " + waiting + "\n", 5)) << timer.out();
  if (notifies) {
    ASSERT_TRUE(notify.take_until([&] { return notify.messages.size() >= 2; }, 5));
    EXPECT_EQ((std::vector<std::string>{"READY=1", "STATUS=" + waiting}), notify.messages);
  }

  // A client while the timer waits: it runs in the background, the
  // notifications are taken meanwhile.
  auto client = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BIN, "-tty", unit.link()};
    argv.insert(argv.end(), args.begin(), args.end());
    e2e::process p(argv, env);
    notify.take_until([&] { return p.ended(); }, 10);
    return p.finish(1);
  };
  // --status: the timer runs and says that it waits, and how long at most.
  e2e::result s = client({"--status", "--next", "2"});
  EXPECT_EQ(0, s.status) << s.err;
  EXPECT_EQ("", s.err);
  EXPECT_TRUE(std::regex_search(
      s.out,
      std::regex("\nclock: the program clock is the host's; no corrections\n"
                 "clock: waiting for the host clock to be synchronised, at most (300|29[0-9]) "
                 "seconds more; what falls due meanwhile fires when the wait ends\n"
                 "last firing: none yet\nsent through the timer: none\nnext firings:\n")))
      << s.out;
  EXPECT_NE(std::string::npos, s.out.find("  0sec. Power after the wait\n")) << s.out;
  // --send: through the timer, at once.
  e2e::result r = client({"--send", "Power"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(unit.wait_for_event("key 5", 2)) << unit.log();

  // The first entry's second passes while the timer waits; then the clock
  // is synchronised.
  notify.take_until([&] { return time(nullptr) > first; }, 4);
  EXPECT_EQ(-1, time_of(unit, "key 12"));
  dir.write("synced", "");
  const std::int64_t synced_us = static_cast<std::int64_t>(time(nullptr)) * 1000000;
  notify.take_until([&] { return timer.ended(); }, 12);
  e2e::result end = timer.finish(5);
  EXPECT_EQ(0, end.status) << end.err;
  EXPECT_TRUE(std::regex_search(end.err, std::regex("run_schedule: [^\n]* 12 Lights fired [0-9]+ "
                                                    "seconds? late: it fell due while the clock "
                                                    "was not yet synchronised\n")))
      << end.err;
  EXPECT_EQ(std::string::npos, end.err.find("before the program started")) << end.err;
  // On the unit's log: the send, the entry once when the clock was
  // synchronised (within the second the loop looks), the next on its second.
  std::vector<std::string> keys;
  for (const std::string& e : unit.events())
    if (e.rfind("key ", 0) == 0) keys.push_back(e);
  EXPECT_EQ((std::vector<std::string>{"key 5", "key 12", "key 5"}), keys);
  const std::int64_t fired_us = time_of(unit, "key 12");
  EXPECT_GE(fired_us, synced_us);
  EXPECT_LT(fired_us, synced_us + 2500000);
  const std::int64_t on_time = time_of(unit, "key 5", 2) - second * 1000000LL;
  EXPECT_GE(on_time, 0);
  EXPECT_LT(on_time, 200000);

  if (notifies) {
    EXPECT_EQ((std::vector<std::string>{
                  "READY=1",
                  "STATUS=" + waiting,
                  "STATUS=next " + status_time(first, true) + " Lights",
                  "STATUS=next " + status_time(second, true) + " Power; last " +
                      status_time(first, false) + " Lights ...Done",
                  "STOPPING=1",
              }),
              notify.messages);
    // The watchdog's pings every 100 ms, during the wait as after it.
    ASSERT_GE(notify.watchdogs.size(), 20u);
    for (std::size_t i = 1; i < notify.watchdogs.size(); ++i)
      EXPECT_LE(notify.watchdogs[i] - notify.watchdogs[i - 1], 0.4) << i;
  }
}

}  // namespace
