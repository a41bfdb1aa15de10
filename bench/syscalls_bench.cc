// System calls per firing: how many keytimer makes for each firing of a run
// of entries one second apart (from one due second to the next: the wake,
// the firing's bytes, the moment after it, the next wait), beside a minimal
// reference program, measured in the same run against the same unit, that
// sleeps to each whole second and writes one byte.
//
// keytimer runs twice: its standard output a file, and as a service whose
// output is the journal (the file taken for it: JOURNAL_STREAM names it),
// where each entry's line is written once it fired, whole.
//
// Both programs run under strace (-f -ttt): the calls that begin between the first
// and the last due second are counted, so the start-up and the end are left
// out. strace is a Debian package (strace); without it the benchmark says
// so and ends with status 0.
//
// Usage: syscalls_bench [firings]   (default 40; SYSCALLS_BENCH_TRACE=file
// keeps the trace of keytimer's run to a file there, to see which calls a
// firing makes)

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

long long realtime_s() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

std::vector<long long> seconds_from(long long first, int n) {
  std::vector<long long> v;
  for (int i = 0; i < n; ++i) v.push_back(first + i);
  return v;
}

// strace's path, or "" when it is not installed.
std::string strace_path() {
  const e2e::result r = e2e::run({"/bin/sh", "-c", "command -v strace"}, "", 10);
  std::string path = r.out.substr(0, r.out.find('\n'));
  return r.status == 0 && !path.empty() && path[0] == '/' ? path : "";
}

// The calls of a trace (strace -f -ttt -o) that began in [from, to), by
// name. A call strace shows in two parts ("<unfinished ...>", then
// "resumed>") counts once; signals and exits are no calls.
std::map<std::string, long> calls_between(const std::string& trace, double from, double to) {
  std::map<std::string, long> by_name;
  std::ifstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string first;
    s >> first;
    // "PID TIME call(" with -f and an -o file; "TIME call(" for the first
    // process in some versions.
    std::string time_field = first;
    if (first.find('.') == std::string::npos) s >> time_field;
    double t = std::atof(time_field.c_str());
    if (t < from || t >= to) continue;
    std::string rest;
    std::getline(s, rest);
    std::size_t b = rest.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    rest = rest.substr(b);
    if (rest.compare(0, 3, "---") == 0 || rest.compare(0, 3, "+++") == 0) continue;
    if (rest.compare(0, 4, "<...") == 0) continue;  // the second part of a call
    std::size_t paren = rest.find('(');
    if (paren == std::string::npos || paren == 0) continue;
    ++by_name[rest.substr(0, paren)];
  }
  return by_name;
}

long total(const std::map<std::string, long>& m) {
  long n = 0;
  for (const auto& [name, count] : m) n += count;
  return n;
}

void print(const char* what, const std::map<std::string, long>& m, int firings) {
  std::printf("  %-40s %6.2f system calls a firing (", what,
              static_cast<double>(total(m)) / firings);
  bool first = true;
  for (const auto& [name, count] : m) {
    std::printf("%s%s %.2f", first ? "" : ", ", name.c_str(), static_cast<double>(count) / firings);
    first = false;
  }
  std::printf(")\n");
}

// The reference, as this program run again under strace: sleeps to each due
// second and writes one CR to the line.
int reference_main(const char* link, long long first, int n) {
  int fd = open(link, O_RDWR | O_NOCTTY);
  if (fd < 0) return 2;
  if (!e2e::write_cr_at_each_second(fd, seconds_from(first, n))) return 3;
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--reference") == 0)
    return reference_main(argv[2], std::atoll(argv[3]), std::atoi(argv[4]));
  // A number among the arguments sets the count; the others (scripts/bench
  // passes its arguments to every benchmark) are not ours.
  int n = 40;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] >= '0' && argv[i][0] <= '9') n = std::atoi(argv[i]);
  if (n < 2) n = 2;
  const std::string strace = strace_path();
  if (strace.empty()) {
    std::printf("syscalls_bench: skipped: strace is not installed (Debian package strace)\n");
    return 0;
  }
  std::unique_ptr<e2e::unit_sim> unit;
  try {
    unit = std::make_unique<e2e::unit_sim>(std::vector<std::string>{});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "syscalls_bench: %s\n", e.what());
    return 1;
  }
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) {
    std::perror("syscalls_bench: /proc/self/exe");
    return 1;
  }
  self[len] = '\0';

  // n firings counted: n + 1 due seconds, from the first to the last.
  const std::string ref_trace = unit->file("reference.trace");
  const std::vector<long long> ref_due = seconds_from(realtime_s() + 2, n + 1);
  const e2e::result ref =
      e2e::run({strace, "-f", "-ttt", "-o", ref_trace, self, "--reference", unit->link(),
                std::to_string(ref_due.front()), std::to_string(n + 1)},
               "", n + 30);

  // keytimer with its standard output a file, and as a service: the file
  // taken for the journal (JOURNAL_STREAM names it, as systemd names the
  // journal's stream), where each entry's line is written once, whole.
  struct traced {
    std::string what;
    int status = -1;
    std::map<std::string, long> calls;
  };
  std::vector<traced> runs;
  for (const bool journal : {false, true}) {
    const std::string tag = journal ? "journal" : "file";
    const std::string kt_trace = unit->file("keytimer-" + tag + ".trace");
    const std::vector<long long> due = seconds_from(realtime_s() + 3, n + 1);
    const std::string data = unit->file("bench.dat");
    {
      std::ofstream f(data);
      for (long long d : due) f << e2e::dated_line(d, "12");
    }
    const std::string out = unit->file("out-" + tag + ".txt");
    std::string line = ": > '" + out + "'; ";
    if (journal) line += "JOURNAL_STREAM=$(stat -c %d:%i '" + out + "') ";
    line += "exec '" + strace + "' -f -ttt -o '" + kt_trace + "' '" + KEYTIMER_BIN + "' -tty '" +
            unit->link() + "' -file '" + data + "' -dic '" + unit->file("none.dic") + "' > '" +
            out + "'";
    const std::string run = unit->file("run");
    mkdir(run.c_str(), 0700);
    const e2e::result kt =
        e2e::run({"/bin/sh", "-c", line}, "", n + 60, {"RUNTIME_DIRECTORY=" + run});
    if (const char* keep = std::getenv("SYSCALLS_BENCH_TRACE"); keep && *keep && !journal)
      std::ofstream(keep) << e2e::read_file(kt_trace);
    runs.push_back({std::string("keytimer, ") + (journal ? "as a service (journal)" : "to a file") +
                        ", exit " + std::to_string(kt.status),
                    kt.status, calls_between(kt_trace, due.front(), due.back())});
  }
  unit->stop();

  if (ref.status != 0) {
    std::fprintf(stderr, "syscalls_bench: the reference failed (%d): %s\n", ref.status,
                 ref.err.c_str());
    return 1;
  }
  const auto ref_calls = calls_between(ref_trace, ref_due.front(), ref_due.back());
  std::printf("system calls per firing over %d firings (entries a second apart)\n", n);
  print("reference: sleep to the second, write", ref_calls, n);
  const double ref_per = static_cast<double>(total(ref_calls)) / n;
  bool good = true;
  for (const traced& r : runs) {
    print(r.what.c_str(), r.calls, n);
    const double per = static_cast<double>(total(r.calls)) / n;
    if (ref_per > 0) std::printf("    ratio to the reference = %.2f\n", per / ref_per);
    good = good && r.status == 1 && total(r.calls) > 0;
  }
  std::printf("  target: at most 6 system calls a firing\n");
  return good ? 0 : 1;
}
