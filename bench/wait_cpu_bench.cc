// What waiting costs: the CPU time keytimer uses while it waits for an entry
// a minute ahead, as a share of the wall time, beside a loop that polls the
// clock with no pause between readings (how the timer waited on the machine
// it was written for), measured over the same minute in the same run.
//
// keytimer runs in test mode (-T: nothing is sent, so no unit is needed)
// with its standard output on a pseudo-terminal, so the status line is
// written every second as a user sees it. The busy-polling reference runs on
// a thread of this program meanwhile; its CPU time is that thread's.
//
// Usage: wait_cpu_bench [seconds]   (default 60)

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "e2e_support.h"

namespace {

double mono_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double thread_cpu_s() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  // A number among the arguments sets the length; the others (scripts/bench
  // passes its arguments to every benchmark) are not ours.
  int seconds = 60;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] >= '0' && argv[i][0] <= '9') seconds = std::atoi(argv[i]);
  if (seconds < 2) seconds = 2;

  char dir[] = "/tmp/keytimer_wait_cpu_XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string data = std::string(dir) + "/bench.dat";
  std::string dic = std::string(dir) + "/none.dic";
  time_t due = time(nullptr) + seconds;
  if (FILE* f = std::fopen(data.c_str(), "w")) {
    std::fputs(e2e::dated_line(due, "12", 0, "bench").c_str(), f);
    std::fclose(f);
  }

  // keytimer, its standard output a pseudo-terminal (drained by `p`).
  double start = mono_s();
  e2e::process p({KEYTIMER_BIN, "-T", "-file", data, "-dic", dic}, {}, e2e::output::terminal);
  p.close_input();

  // The reference: poll the clock with no pause until keytimer ends.
  double busy_cpu0 = thread_cpu_s();
  double busy_start = mono_s();
  unsigned long readings = 0;
  for (;;) {
    for (int i = 0; i < 100000; ++i) {
      volatile time_t t = time(nullptr);
      (void)t;
      ++readings;
    }
    if (p.ended()) break;
    if (mono_s() - start > seconds + 30) {
      std::fprintf(stderr, "wait_cpu_bench: keytimer did not end\n");
      break;
    }
  }
  double busy_wall = mono_s() - busy_start;
  double busy_cpu = thread_cpu_s() - busy_cpu0;
  double wall = mono_s() - start;
  e2e::result r = p.finish(0);  // ended, or killed now
  std::size_t terminal_bytes = r.out.size();
  unlink(data.c_str());
  rmdir(dir);

  double kt_cpu = r.cpu_s;
  int code = r.timed_out ? -1 : r.status;
  double kt_share = kt_cpu / wall;
  double busy_share = busy_cpu / busy_wall;
  std::printf("wait of %d s for one entry (-T, output on a terminal: %zu bytes, exit %d)\n",
              seconds, terminal_bytes, code);
  std::printf("  keytimer:     cpu %.4f s over %.2f s wall = %.4f%% of the wall time\n", kt_cpu,
              wall, 100 * kt_share);
  std::printf("  busy polling: cpu %.2f s over %.2f s wall = %.2f%% (%lu readings)\n", busy_cpu,
              busy_wall, 100 * busy_share, readings);
  std::printf("  ratio keytimer / busy polling = %.6f (target: keytimer under 0.1%%)\n",
              busy_share > 0 ? kt_share / busy_share : 0.0);
  return code == 1 ? 0 : 1;
}
