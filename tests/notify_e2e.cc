// The timer tells systemd how it is: a datagram socket stands in for
// systemd's NOTIFY_SOCKET and takes what the timer sends, in order, with
// WATCHDOG=1 at half of WATCHDOG_USEC.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

using e2e::status_time;

TEST(NotifyE2E, ReadyStatusWatchdogAndStoppingInOrder) {
  if (!e2e::has_libsystemd(KEYTIMER_BIN))
    GTEST_SKIP() << "keytimer is built without libsystemd (Debian package libsystemd-dev): it "
                    "tells systemd nothing";
  e2e::unit_sim unit(std::vector<std::string>{});
  e2e::temp_dir dir;
  const time_t first = time(nullptr) + 2;
  dir.write("t.dat", e2e::dated_line(first, "12") + e2e::dated_line(first + 1, "5"));
  dir.write("t.dic", "12\\Lights\\\n5\\Power\\\n");
  const std::string path = dir.file("notify");
  e2e::notify_socket notify(path);
  ASSERT_TRUE(notify.bound);

  e2e::process timer(
      {KEYTIMER_BIN, "-tty", unit.link(), "-file", dir.file("t.dat"), "-dic", dir.file("t.dic")},
      {"LC_ALL=C.UTF-8", "NOTIFY_SOCKET=" + path, "WATCHDOG_USEC=200000",
       "RUNTIME_DIRECTORY=" + dir.path()});
  std::vector<std::string>& messages = notify.messages;
  std::vector<double>& watchdogs = notify.watchdogs;
  notify.take_until([&] { return !messages.empty() && messages.back() == "STOPPING=1"; }, 8);
  e2e::result r = timer.finish(5);
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{
                "READY=1",
                "STATUS=next " + status_time(first, true) + " Lights",
                "STATUS=next " + status_time(first + 1, true) + " Power; last " +
                    status_time(first, false) + " Lights ...Done",
                "STOPPING=1",
            }),
            messages);
  // Every 100 ms while the loop runs: never early, never long missed.
  ASSERT_GE(watchdogs.size(), 10u);
  for (std::size_t i = 1; i < watchdogs.size(); ++i) {
    EXPECT_GE(watchdogs[i] - watchdogs[i - 1], 0.08) << i;
    EXPECT_LE(watchdogs[i] - watchdogs[i - 1], 0.4) << i;
  }
}

}  // namespace
