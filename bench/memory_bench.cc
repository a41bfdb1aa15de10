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
// Target: VmRSS at 32767 entries under 6.5 MB; Threads: 1.
//
// Usage: memory_bench

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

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
  return a_big.rss_kb > 0 && a_small.rss_kb > 0 ? 0 : 1;
}
