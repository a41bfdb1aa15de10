// Many timers on a small machine: 64 keytimer instances, each with its own
// simulated unit, all pinned to the same 2 CPUs (taskset -c), with entries
// at the same seconds; how late their firings reach the units, median and
// 99th percentile over every firing of every instance. Beside a reference in
// the same run, at the same time, on the same 2 CPUs: 64 programs, each on a
// unit of its own, that sleep to each of their due seconds and write one
// byte (a CR).
//
// The two groups take turns every two seconds: the reference fires at the
// seconds 0, 4, 8, ... of a phase, keytimer at 2, 6, 10, ...; each keytimer
// entry pauses a second after its firing, so that its closing CR goes out
// at 3, 7, 11, ..., outside both bursts of firings. So a change of the
// machine's load (the machine is shared) meets both groups alike, and what
// one group does between its firings (a wake every second) weighs on the
// other.
//
// The latency of a firing is from its due second to the arrival of its first
// byte (the CR before the key code) at its unitsim, which logs each event
// with the realtime clock; the units themselves are not pinned. The
// instances write their output to pipes: no terminal to update, as under a
// service manager.
//
// With BEFORE=path/to/another/keytimer in the environment that program has
// phases of its own, each beside the reference too, taking turns with
// keytimer's, in three rounds.
//
// Targets: median and p99 at most 1.2x the reference's. Printed beside
// them, a quieter figure: the median over the due seconds of each second's
// worst firing.
//
// With SCALE_BENCH_SECONDS set, each due second's median and worst are
// printed too; with SCALE_BENCH_FIRINGS=path, every firing's latency is
// added to that file as a line "group second ms" (group: reference-before,
// before, reference, keytimer), so that the figures of several runs can be
// taken together: one run's p99 is its worst burst or two.
//
// Usage: scale_bench [firings]   (a phase; default 5)

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

constexpr int INSTANCES = 64;
constexpr int GAP_S = 4;
constexpr int ROUNDS = 3;

// CPU seconds of the reference, the program before and keytimer, whole runs.
double cpu_used[3] = {0, 0, 0};

long long realtime_us() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

// The latency of each due second at one unit, in milliseconds; a firing that
// did not come within its second is counted as missing.
void add_latencies(const std::vector<e2e::unit_event>& events, const std::vector<long long>& due,
                   std::vector<double>* out, int* missing) {
  for (long long d : due) {
    const double ms = e2e::ms_into_second(events, d, "cr");
    if (ms < 0)
      ++*missing;
    else
      out->push_back(ms);
  }
}

struct figures {
  double median = 0, p99 = 0, worst = 0;
  // The median over the due seconds of each second's worst firing: what a
  // spike of the machine does to one burst weighs as one second of many,
  // where the p99 (the 1% worst of all firings) is often one or two bursts.
  double seconds_worst = 0;
  int missing = 0;
  std::size_t count = 0;
};

figures summary(std::vector<double> ms, int missing) {
  figures f;
  f.missing = missing;
  f.count = ms.size();
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  f.median = ms[ms.size() / 2];
  std::size_t at = (ms.size() * 99) / 100;
  f.p99 = ms[at < ms.size() ? at : ms.size() - 1];
  f.worst = ms.back();
  return f;
}

std::vector<long long> seconds_from(long long first, int n) {
  std::vector<long long> v;
  for (int i = 0; i < n; ++i) v.push_back(first + static_cast<long long>(i) * GAP_S);
  return v;
}

// The two CPUs everything under test runs on: the last two this program may
// use.
std::vector<int> two_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cpus;
  for (int c = CPU_SETSIZE - 1; c >= 0 && cpus.size() < 2; --c)
    if (CPU_ISSET(c, &set)) cpus.insert(cpus.begin(), c);
  return cpus;
}

// One reference program: sleeps to each due second and writes a CR.
pid_t start_reference(const std::string& link, const std::vector<long long>& due,
                      const std::vector<int>& cpus) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  sched_setaffinity(0, sizeof set, &set);
  int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) _exit(2);
  if (!e2e::write_cr_at_each_second(fd, due)) _exit(3);
  // Its end (the close, the exit) in the second after, as keytimer's pause
  // puts its own: not in the burst of the last firing.
  sleep(1);
  close(fd);
  _exit(0);
}

// One phase: 64 reference programs and 64 instances of the program, at
// once, on the same 2 CPUs, each on a unit of its own; the reference fires at
// the even seconds of the phase, the program at the odd ones. The due
// seconds of each are added to ref_due and kt_due.
void run_phase(const std::string& bin, std::vector<std::unique_ptr<e2e::unit_sim>>& units, int n,
               const std::vector<int>& cpus, const std::string& cpu_list, int cpu_slot,
               std::vector<long long>* ref_due, std::vector<long long>* kt_due, int* failures) {
  // Time for 64 programs to start and connect before the first entry.
  const long long first = realtime_us() / 1000000 + 8;
  std::vector<long long> ref = seconds_from(first, n), kt = seconds_from(first + 2, n);
  std::vector<std::unique_ptr<e2e::process>> runs;
  for (int i = 0; i < INSTANCES; ++i) {
    auto& u = units[INSTANCES + i];
    const std::string data = u->file("scale.dat");
    {
      std::ofstream f(data);
      // A second's pause after each: the closing CR goes out in the second
      // after, not in the burst of firings.
      for (long long d : kt) f << e2e::dated_line(d, "12", 1);
    }
    runs.push_back(std::make_unique<e2e::process>(
        std::vector<std::string>{"/usr/bin/taskset", "-c", cpu_list, bin, "-tty", u->link(),
                                 "-file", data, "-dic", u->file("none.dic")}));
  }
  std::vector<pid_t> pids;
  for (int i = 0; i < INSTANCES; ++i) pids.push_back(start_reference(units[i]->link(), ref, cpus));
  for (pid_t p : pids) {
    rusage u{};
    int status = 0;
    wait4(p, &status, 0, &u);
    cpu_used[0] +=
        u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
  }
  for (auto& r : runs) {
    e2e::result done = r->finish(n * GAP_S + 60);
    if (done.status != 1) ++*failures;
    cpu_used[cpu_slot] += done.cpu_s;
  }
  ref_due->insert(ref_due->end(), ref.begin(), ref.end());
  kt_due->insert(kt_due->end(), kt.begin(), kt.end());
}

figures measure(std::vector<std::unique_ptr<e2e::unit_sim>>& all, bool programs,
                const std::vector<long long>& due, const char* group) {
  std::vector<std::unique_ptr<e2e::unit_sim>*> units;
  for (int i = 0; i < INSTANCES; ++i) units.push_back(&all[(programs ? INSTANCES : 0) + i]);
  // Second by second: every firing, and the worst of each due second over
  // the instances (what a spike hits).
  std::vector<double> ms, worsts;
  int missing = 0;
  const char* dump = std::getenv("SCALE_BENCH_FIRINGS");
  std::ofstream firings;
  if (dump && *dump) firings.open(dump, std::ios::app);
  for (long long d : due) {
    std::vector<double> one;
    for (auto* u : units) add_latencies((*u)->entries(), {d}, &one, &missing);
    for (double ms_one : one) firings << group << ' ' << d << ' ' << ms_one << '\n';
    ms.insert(ms.end(), one.begin(), one.end());
    if (one.empty()) continue;
    std::sort(one.begin(), one.end());
    worsts.push_back(one.back());
    if (std::getenv("SCALE_BENCH_SECONDS"))
      std::printf("    %lld: median %.3f worst %.3f ms\n", d, one[one.size() / 2], one.back());
  }
  figures f = summary(ms, missing);
  if (!worsts.empty()) {
    std::sort(worsts.begin(), worsts.end());
    f.seconds_worst = worsts[worsts.size() / 2];
  }
  return f;
}

void print(const char* who, const figures& f, const figures* ref) {
  std::printf("  %-34s median %7.3f ms  p99 %7.3f ms  worst %7.3f ms  (%zu firings", who, f.median,
              f.p99, f.worst, f.count);
  if (f.missing) std::printf(", %d missing", f.missing);
  std::printf(")");
  if (ref && ref->median > 0 && ref->p99 > 0)
    std::printf("  x%.2f median, x%.2f p99 of the reference", f.median / ref->median,
                f.p99 / ref->p99);
  std::printf("\n  %-34s median of each second's worst %7.3f ms", "", f.seconds_worst);
  if (ref && ref->seconds_worst > 0) std::printf("  x%.2f", f.seconds_worst / ref->seconds_worst);
  std::printf("\n");
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 5;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] >= '0' && argv[i][0] <= '9') n = std::atoi(argv[i]);
  if (n < 1) n = 1;
  const std::vector<int> cpus = two_cpus();
  if (cpus.size() < 2) {
    std::fprintf(stderr, "scale_bench: fewer than 2 CPUs to pin to\n");
    return 1;
  }
  const std::string cpu_list = std::to_string(cpus[0]) + "," + std::to_string(cpus[1]);
  std::vector<std::unique_ptr<e2e::unit_sim>> units;
  try {
    for (int i = 0; i < 2 * INSTANCES; ++i)
      units.push_back(std::make_unique<e2e::unit_sim>(std::vector<std::string>{}));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scale_bench: %s\n", e.what());
    return 1;
  }
  std::printf(
      "scale: %d instances pinned to CPUs %s, %d rounds of %d firings each, %d s apart; machine "
      "load %s (%ld CPUs)\n",
      INSTANCES, cpu_list.c_str(), ROUNDS, n, GAP_S, load_average().c_str(),
      sysconf(_SC_NPROCESSORS_ONLN));

  // Phases of the program before (if any) and keytimer, in turn, so that a
  // change of the machine's load meets both alike; the reference runs beside
  // each.
  int failures = 0;
  const char* before = std::getenv("BEFORE");
  const bool with_before = before && *before;
  std::vector<long long> ref_b, before_due, ref_k, kt_due;
  for (int round = 0; round < ROUNDS; ++round) {
    if (with_before) run_phase(before, units, n, cpus, cpu_list, 1, &ref_b, &before_due, &failures);
    run_phase(KEYTIMER_BIN, units, n, cpus, cpu_list, 2, &ref_k, &kt_due, &failures);
  }
  for (auto& u : units) u->stop();

  if (with_before) {
    const figures ref = measure(units, false, ref_b, "reference-before");
    print("reference beside before", ref, nullptr);
    print("before: first byte of the firing", measure(units, true, before_due, "before"), &ref);
  }
  const figures ref = measure(units, false, ref_k, "reference");
  print(with_before ? "reference beside after" : "reference: sleep, write 1 byte", ref, nullptr);
  const figures kt = measure(units, true, kt_due, "keytimer");
  print(with_before ? "after: first byte of the firing" : "keytimer: first byte of the firing", kt,
        &ref);
  std::printf("  CPU of whole runs: reference %.3f s, %s%.3f s, keytimer %.3f s\n", cpu_used[0],
              with_before ? "before " : "", with_before ? cpu_used[1] : 0.0, cpu_used[2]);
  std::printf("  targets: median and p99 at most x1.2 the reference; load after %s\n",
              load_average().c_str());
  return failures == 0 && kt.missing == 0 ? 0 : 1;
}
