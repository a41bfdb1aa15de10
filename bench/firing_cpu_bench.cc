// What a firing costs the CPU: the time keytimer spends on the CPU for each
// firing of a run of entries one second apart (from just before the first
// due second to just after the last: the wakes, the firings' bytes, the
// messages, the next waits), read from the scheduler's own account of the
// process (/proc/PID/schedstat: nanoseconds on a CPU), beside a minimal
// reference program, measured in the same run against the same unit, that
// sleeps to each whole second and writes one byte. The start-up and the end
// are left out.
//
// keytimer writes its output to a pipe, as under a service manager.
//
// Usage: firing_cpu_bench [firings]   (default 30; three rounds, each a run
// of the reference and one of keytimer)

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

long long realtime_us() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

// Sleeps until the realtime clock reads `us`.
void sleep_until_us(long long us) {
  const long long left = us - realtime_us();
  if (left > 0) usleep(static_cast<useconds_t>(left));
}

// The process's time on a CPU so far, in nanoseconds; -1 when it is gone.
long long cpu_ns(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  if (!(f >> ns)) return -1;
  return ns;
}

std::vector<long long> seconds_from(long long first, int n) {
  std::vector<long long> v;
  for (int i = 0; i < n; ++i) v.push_back(first + i);
  return v;
}

// The CPU time of `pid` from half a second before the first due second to
// half a second after the last, in nanoseconds; -1 when it could not be read.
long long cpu_over(pid_t pid, const std::vector<long long>& due) {
  sleep_until_us(due.front() * 1000000 - 500000);
  const long long a = cpu_ns(pid);
  sleep_until_us(due.back() * 1000000 + 500000);
  const long long b = cpu_ns(pid);
  return a < 0 || b < 0 ? -1 : b - a;
}

// The reference: sleeps to each second and writes a CR; its CPU time over
// the firings.
long long reference_run(e2e::unit_sim& unit, int n) {
  const std::vector<long long> due = seconds_from(realtime_us() / 1000000 + 2, n);
  pid_t ref = fork();
  if (ref == 0) {
    int fd = open(unit.link().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || !e2e::write_cr_at_each_second(fd, due)) _exit(2);
    // It stays until it is read: its account goes with it at its end.
    pause();
    _exit(0);
  }
  const long long ns = cpu_over(ref, due);
  kill(ref, SIGTERM);
  int status = 0;
  waitpid(ref, &status, 0);
  return ns;
}

// keytimer on the unit with an entry at each second; its CPU time over the
// firings.
long long keytimer_run(e2e::unit_sim& unit, int n, int* status) {
  // The start-up (the unit's connection) comes before the first due second.
  const std::vector<long long> due = seconds_from(realtime_us() / 1000000 + 3, n);
  const std::string data = unit.file("cpu.dat");
  {
    std::ofstream f(data);
    for (long long d : due) f << e2e::dated_line(d, "12");
    // An entry after the last keeps the timer running while it is read.
    f << e2e::dated_line(due.back() + 5, "12");
  }
  e2e::process p({KEYTIMER_BIN, "-tty", unit.link(), "-file", data, "-dic", unit.file("none.dic")});
  const long long ns = cpu_over(p.pid(), due);
  *status = p.finish(30).status;
  return ns;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 30;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] >= '0' && argv[i][0] <= '9') n = std::atoi(argv[i]);
  if (n < 2) n = 2;
  std::unique_ptr<e2e::unit_sim> unit;
  try {
    unit = std::make_unique<e2e::unit_sim>(std::vector<std::string>{});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "firing_cpu_bench: %s\n", e.what());
    return 1;
  }
  std::printf("CPU time a firing over %d firings a run (/proc/PID/schedstat)\n", n);
  bool good = true;
  for (int round = 1; round <= 3; ++round) {
    const long long ref = reference_run(*unit, n);
    int status = -1;
    const long long kt = keytimer_run(*unit, n, &status);
    if (ref <= 0 || kt < 0 || status != 1) {
      std::printf("  round %d: not measured (reference %lld ns, keytimer %lld ns, exit %d)\n",
                  round, ref, kt, status);
      good = false;
      continue;
    }
    const double ref_us = ref / 1000.0 / n, kt_us = kt / 1000.0 / n;
    std::printf("  round %d: reference %7.1f us  keytimer %7.1f us  (x%.2f of the reference)\n",
                round, ref_us, kt_us, kt_us / ref_us);
  }
  std::printf("  target: at most x2 the reference\n");
  return good ? 0 : 1;
}
