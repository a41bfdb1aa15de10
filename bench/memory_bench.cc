// What the largest schedule costs in memory, and how many threads the timer
// runs: keytimer in test mode (-T: nothing is sent, no unit needed) with a
// schedule of 32767 entries and a dictionary of 80 keys (-prog_num 32767), waiting for its
// first entry an hour ahead. Its resident set (VmRSS) and its peak (VmHWM)
// and its threads are read from /proc once the listing is out.
//
// The reference, in the same run: the same program with a schedule of one
// entry, so that the ratio's excess is what the 32767 entries keep.
//
// With BEFORE=path/to/another/keytimer in the environment the same figures
// are measured for that program too, beside the first, in the same run.
//
// Then the same schedule in a timer on the simulated unit (test mode has no
// reload), read again 12 times (SIGUSR1): its VmRSS once the listing is out
// and after the 12th reload's line, the ratio after / start beside them.
//
// Target: VmRSS at 32767 entries under 6.5 MB, also after the reloads
// (after / start at most about 1.03); Threads: 1.
//
// Usage: memory_bench

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

struct figures {
  long rss_kb = -1, hwm_kb = -1, threads = -1;
};

long status_field(const std::string& status, const std::string& name) {
  std::size_t at = status.find("\n" + name + ":");
  if (at == std::string::npos) return -1;
  return std::atol(status.c_str() + at + name.size() + 2);
}

std::string proc_status(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::stringstream s;
  s << in.rdbuf();
  return "\n" + s.str();
}

// Runs the program on the schedule until its listing is out and reads its
// figures.
figures measure(const std::string& bin, const e2e::temp_dir& dir, const std::string& data) {
  figures f;
  e2e::process p(
      {bin, "-T", "-prog_num", "32767", "-file", dir.file(data), "-dic", dir.file("keys.dic")},
      {"LC_ALL=C"});
  // The listing ends with its last sorted line; then the timer waits.
  if (!p.wait_for_output("Last sorted date", 60)) return f;
  usleep(300 * 1000);  // the entry line after it, and the wait begun
  std::string status = proc_status(p.pid());
  f.rss_kb = status_field(status, "VmRSS");
  f.hwm_kb = status_field(status, "VmHWM");
  f.threads = status_field(status, "Threads");
  p.signal(SIGTERM);
  p.finish(10);
  return f;
}

constexpr int RELOADS = 12;

// The timer on the unit with the schedule, its VmRSS (kB) once the listing
// is out and after RELOADS reloads of the same files; -1 for what failed.
std::pair<long, long> measure_reloads(const std::string& bin, const e2e::temp_dir& dir,
                                      const std::string& data) {
  std::pair<long, long> rss{-1, -1};
  e2e::unit_sim unit;
  unit.start({});
  const std::string run = unit.file("run");
  mkdir(run.c_str(), 0700);
  e2e::process p({bin, "-tty", unit.link(), "-prog_num", "32767", "-file", dir.file(data), "-dic",
                  dir.file("keys.dic")},
                 {"LC_ALL=C", "RUNTIME_DIRECTORY=" + run});
  if (!p.wait_for_output("Last sorted date", 60)) return rss;
  usleep(300 * 1000);
  rss.first = status_field(proc_status(p.pid()), "VmRSS");
  const std::string done = "reload: 32767 entries";
  for (int i = 1; i <= RELOADS; ++i) {
    p.signal(SIGUSR1);
    // Each reload's line, before the next is asked for.
    for (int waited = 0;; waited += 20) {
      const std::string& out = p.out();
      int seen = 0;
      for (std::size_t at = out.find(done); at != std::string::npos; at = out.find(done, at + 1))
        ++seen;
      if (seen >= i) break;
      if (waited > 60 * 1000 || p.ended()) return rss;
      usleep(20 * 1000);
    }
  }
  usleep(300 * 1000);
  rss.second = status_field(proc_status(p.pid()), "VmRSS");
  p.signal(SIGTERM);
  p.finish(10);
  return rss;
}

void print_reloads(const char* who, std::pair<long, long> rss) {
  std::printf(
      "  %-9s 32767 entries on the unit: VmRSS %6.2f MB at the start, %6.2f MB after %d reloads"
      " (target < 6.5); after / start: %.2f\n",
      who, rss.first / 1024.0, rss.second / 1024.0, RELOADS,
      rss.first > 0 ? static_cast<double>(rss.second) / rss.first : 0.0);
}

void print(const char* who, const figures& big, const figures& small) {
  std::printf(
      "  %-9s 32767 entries: VmRSS %6.2f MB (target < 6.5), VmHWM %6.2f MB, Threads %ld"
      " (target 1)\n",
      who, big.rss_kb / 1024.0, big.hwm_kb / 1024.0, big.threads);
  std::printf("  %-9s 1 entry:       VmRSS %6.2f MB, VmHWM %6.2f MB; 32767 / 1 entry: %.2f\n", "",
              small.rss_kb / 1024.0, small.hwm_kb / 1024.0,
              small.rss_kb > 0 ? static_cast<double>(big.rss_kb) / small.rss_kb : 0.0);
}

}  // namespace

int main() {
  e2e::temp_dir dir;
  const std::int64_t first = time(nullptr) + 3600;
  std::string big, small;
  for (int i = 0; i < 32767; ++i) {
    std::string code = std::to_string(i % 80 + 1);
    std::string line = e2e::dated_line(first + i * 60, code, 0, "entry " + std::to_string(i));
    big += line;
    if (i == 0) small = line;
  }
  std::string dic;
  for (int k = 1; k <= 80; ++k) dic += std::to_string(k) + "\\Key " + std::to_string(k) + "\\\n";
  dir.write("big.dat", big);
  dir.write("small.dat", small);
  dir.write("keys.dic", dic);

  std::printf("memory_bench: keytimer -T waiting, schedule of 32767 entries beside one of 1\n");
  const char* before = std::getenv("BEFORE");
  if (before && *before) {
    figures b_big = measure(before, dir, "big.dat"), b_small = measure(before, dir, "small.dat");
    print("before", b_big, b_small);
  }
  figures a_big = measure(KEYTIMER_BIN, dir, "big.dat"),
          a_small = measure(KEYTIMER_BIN, dir, "small.dat");
  print(before && *before ? "after" : "keytimer", a_big, a_small);

  std::printf("memory_bench: keytimer on the unit, schedule of 32767 entries, %d reloads\n",
              RELOADS);
  if (before && *before) print_reloads("before", measure_reloads(before, dir, "big.dat"));
  const std::pair<long, long> reloads = measure_reloads(KEYTIMER_BIN, dir, "big.dat");
  print_reloads(before && *before ? "after" : "keytimer", reloads);
  return a_big.rss_kb > 0 && a_small.rss_kb > 0 && reloads.second > 0 ? 0 : 1;
}
