// The CPU a whole --status request costs the timer with the largest table:
// keytimer on the simulated unit with a schedule of 32767 entries (a third
// weekly, the rest single dates over a year, in no order in the file),
// asked "status" through its control socket 2000 times, one after the other,
// each read to its end. The timer's CPU time is read from
// /proc/PID/schedstat before and after; the reference, in the same run, is
// the same program with a schedule of one entry, asked as often (what a
// request costs whatever the table).
//
// With BEFORE=path/to/another/keytimer in the environment that program is
// measured too, beside the first, in the same run.
//
// Target: at most 0.1 ms of the timer's CPU a request at 32767 entries.
//
// Usage: status_request_bench

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

constexpr int REQUESTS = 2000;

// The time the process has run on a CPU, in nanoseconds; -1 when unknown.
long long cpu_ns(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  in >> ns;
  return ns;
}

// One request read to its end: true when its status line came.
bool ask_status(const std::string& sock) {
  int fd = e2e::connect_unix(sock);
  if (fd < 0) return false;
  const char line[] = "status\n";
  std::string got;
  if (send(fd, line, sizeof line - 1, MSG_NOSIGNAL) > 0) {
    char buf[4096];
    ssize_t k;
    while ((k = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(k));
  }
  close(fd);
  return got.size() >= 9 && got.compare(got.size() - 9, 9, "status 0\n") == 0;
}

// The timer's CPU per request in ms, on the schedule `data`; -1 when the run
// failed.
double measure(const std::string& bin, const e2e::temp_dir& dir, const std::string& data) {
  e2e::unit_sim unit;
  unit.start({});
  const std::string run = unit.file("run");
  mkdir(run.c_str(), 0700);
  e2e::process p({bin, "-tty", unit.link(), "-prog_num", "32767", "-file", dir.file(data), "-dic",
                  dir.file("keys.dic")},
                 {"LC_ALL=C", "RUNTIME_DIRECTORY=" + run});
  if (!p.wait_for_output("Last sorted date", 60)) return -1;
  usleep(300 * 1000);
  const std::string sock = e2e::socket_of(unit, run);
  // A first request: the socket is there, and what a first use sets up is set.
  if (!ask_status(sock)) return -1;
  const long long before = cpu_ns(p.pid());
  int answered = 0;
  for (int i = 0; i < REQUESTS; ++i) answered += ask_status(sock) ? 1 : 0;
  const long long after = cpu_ns(p.pid());
  p.signal(SIGTERM);
  p.finish(10);
  if (answered != REQUESTS || before < 0 || after < 0) return -1;
  return static_cast<double>(after - before) / REQUESTS / 1e6;
}

void print(const char* who, double big, double small) {
  std::printf(
      "  %-9s 32767 entries: %.4f ms of the timer's CPU a request (target at most 0.1: %s); "
      "1 entry: %.4f ms; 32767 / 1 entry: %.2f\n",
      who, big, big >= 0 && big <= 0.1 ? "met" : "MISSED", small, small > 0 ? big / small : 0.0);
}

}  // namespace

int main() {
  e2e::temp_dir dir;
  const std::int64_t now = time(nullptr);
  std::mt19937 rng(7);
  std::string big, small;
  for (int i = 0; i < 32767; ++i) {
    const std::string code = std::to_string(i % 80 + 1);
    std::string line;
    if (i % 3 == 0) {
      // A weekly line: one weekday, and its time.
      std::string days = "0000000";
      days[rng() % 7] = '1';
      const int minute = static_cast<int>(rng() % (24 * 60));
      char text[128];
      std::snprintf(text, sizeof text, "%s\\0000\\00\\00\\%02d\\%02d\\00\\%s\\0\\weekly %d\\1\\\n",
                    days.c_str(), minute / 60, minute % 60, code.c_str(), i);
      line = text;
    } else {
      line = e2e::dated_line(now + 3600 + static_cast<std::int64_t>(rng() % (365 * 1440)) * 60,
                             code, 0, "entry " + std::to_string(i));
    }
    big += line;
  }
  small = e2e::dated_line(now + 3600, "1", 0, "entry 0");
  std::string dic;
  for (int k = 1; k <= 80; ++k) dic += std::to_string(k) + "\\Key " + std::to_string(k) + "\\\n";
  dir.write("big.dat", big);
  dir.write("small.dat", small);
  dir.write("keys.dic", dic);
  std::printf("status_request_bench: keytimer on the unit, %d status requests\n", REQUESTS);
  const char* before = std::getenv("BEFORE");
  if (before && *before)
    print("before", measure(before, dir, "big.dat"), measure(before, dir, "small.dat"));
  const double big_ms = measure(KEYTIMER_BIN, dir, "big.dat");
  const double small_ms = measure(KEYTIMER_BIN, dir, "small.dat");
  print(before && *before ? "after" : "keytimer", big_ms, small_ms);
  return big_ms >= 0 && small_ms >= 0 ? 0 : 1;
}
