// How late an entry fires: from the second an entry is due to the first byte
// of its firing (the CR before the key code) and to the key code itself, as
// the simulated unit sees them arrive on its pseudo-terminal, over a run of
// entries one second apart; beside a minimal reference program, measured in
// the same run against the same unit, that sleeps to each whole second and
// writes one byte.
//
// unitsim logs each event with the realtime clock at the arrival of its
// last byte: "cr" for a lone CR, "key CODE" for a key code line (its time
// is that of the CR after the code). Both programs and unitsim read the
// same realtime clock.
//
// Each program runs with its output to a file and on a terminal (where it
// writes a status line every second), and once more with its output to a
// file under a load on its control socket: 20 clients that connect and send
// nothing, and 200 status requests a second, each read whole (a process of
// the benchmark's own makes them). Each run comes after a run of the
// reference on the same line; with BEFORE=path/to/another/keytimer in the
// environment that program runs too, beside keytimer.
//
// Usage: firing_latency_bench [firings]   (a run; default 30: the median of a dozen swings by half
// between runs of one build)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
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

// The latency of each due second: the first event `what` that arrived in
// it or after it, in milliseconds (-1 when none came within the second).
std::vector<double> latencies(const std::vector<e2e::unit_event>& events,
                              const std::vector<long long>& due, const std::string& what) {
  std::vector<double> out;
  for (long long d : due) out.push_back(e2e::ms_into_second(events, d, what));
  return out;
}

struct figures {
  double median = 0, p90 = 0, worst = 0;
  int missing = 0;
};

figures summary(std::vector<double> ms) {
  figures f;
  std::vector<double> got;
  for (double v : ms) {
    if (v < 0)
      ++f.missing;
    else
      got.push_back(v);
  }
  if (got.empty()) return f;
  std::sort(got.begin(), got.end());
  f.median =
      got.size() % 2 ? got[got.size() / 2] : (got[got.size() / 2 - 1] + got[got.size() / 2]) / 2;
  f.p90 = got[(got.size() * 9) / 10 < got.size() ? (got.size() * 9) / 10 : got.size() - 1];
  f.worst = got.back();
  return f;
}

// The reference: sleep to each whole second of the realtime clock and write
// one byte (a CR) to the line.
void reference(const std::string& link, const std::vector<long long>& due) {
  int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) _exit(2);
  if (!e2e::write_cr_at_each_second(fd, due)) _exit(3);
  close(fd);
  _exit(0);
}

std::vector<long long> seconds_from(long long first, int n) {
  std::vector<long long> v;
  for (int i = 0; i < n; ++i) v.push_back(first + i);
  return v;
}

void print(const char* what, const figures& f, const figures* ref) {
  std::printf("  %-48s median %6.3f ms  p90 %6.3f ms  worst %6.3f ms", what, f.median, f.p90,
              f.worst);
  if (ref && ref->median > 0 && ref->worst > 0)
    std::printf("  (x%.2f, x%.2f of the reference)", f.median / ref->median, f.worst / ref->worst);
  if (f.missing) std::printf("  [%d missing]", f.missing);
  std::printf("\n");
}

volatile sig_atomic_t load_ends = 0;

// The load (a process of its own, ended by SIGTERM): once the socket is
// there, 20 clients that send nothing (one that the timer drops is
// replaced), and a status request every 5 ms, read to its end. At its end
// it writes how many were asked and answered (their status line came) to
// `counts`.
[[noreturn]] void load(const std::string& sock, const std::string& counts) {
  signal(SIGTERM, [](int) { load_ends = 1; });
  std::vector<int> idle;
  long long next = realtime_us();
  long asked = 0, answered = 0;
  while (!load_ends) {
    for (auto it = idle.begin(); it != idle.end();) {
      pollfd p{*it, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        close(*it);
        it = idle.erase(it);
      } else {
        ++it;
      }
    }
    while (idle.size() < 20) {
      int fd = e2e::connect_unix(sock);
      if (fd < 0) break;
      idle.push_back(fd);
    }
    if (idle.size() == 20) {
      int fd = e2e::connect_unix(sock);
      if (fd >= 0) {
        const char line[] = "status\n";
        ++asked;
        if (send(fd, line, sizeof line - 1, MSG_NOSIGNAL) > 0) {
          char buf[4096];
          std::string got;
          ssize_t k;
          while ((k = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(k));
          if (got.size() >= 9 && got.compare(got.size() - 9, 9, "status 0\n") == 0) ++answered;
        }
        close(fd);
      }
    }
    next += 5000;
    const long long wait = next - realtime_us();
    if (wait > 0) usleep(static_cast<useconds_t>(wait));
    if (wait < -100000) next = realtime_us();  // fell behind: no burst to catch up
  }
  std::ofstream(counts) << asked << " " << answered << "\n";
  _exit(0);
}

// One run of a program on the unit, its output to a file or a terminal;
// the due seconds. Its exit status in *status. With `loaded` the load
// above runs on its control socket meanwhile; what it counted in *counts.
std::vector<long long> run_program(const std::string& bin, e2e::unit_sim& unit, int n,
                                   bool terminal, int* status, bool loaded = false,
                                   std::string* counts = nullptr) {
  std::vector<long long> due = seconds_from(realtime_us() / 1000000 + 3, n);
  const std::string data = unit.file("bench.dat");
  {
    std::ofstream f(data);
    for (long long d : due) f << e2e::dated_line(d, "12");
  }
  const std::vector<std::string> args = {bin,  "-tty", unit.link(),          "-file",
                                         data, "-dic", unit.file("none.dic")};
  if (terminal) {
    e2e::process p(args, {}, e2e::output::terminal);
    *status = p.finish(n + 60).status;
  } else {
    // The standard output a file, as a service's log would be.
    std::string line = "exec";
    for (const auto& a : args) line += " '" + a + "'";
    line += " > '" + unit.file("out.txt") + "'";
    const std::string run = unit.file("run");
    mkdir(run.c_str(), 0700);
    pid_t loader = -1;
    if (loaded) {
      loader = fork();
      if (loader == 0) load(e2e::socket_of(unit, run), unit.file("load.txt"));
    }
    *status = e2e::run({"/bin/sh", "-c", line}, "", n + 60, {"RUNTIME_DIRECTORY=" + run}).status;
    if (loader > 0) {
      kill(loader, SIGTERM);
      waitpid(loader, nullptr, 0);
      if (counts) *counts = e2e::read_file(unit.file("load.txt"));
    }
  }
  return due;
}

// The reference on the unit; its due seconds.
std::vector<long long> run_reference(e2e::unit_sim& unit, int n, bool* ok) {
  std::vector<long long> due = seconds_from(realtime_us() / 1000000 + 1, n);
  pid_t ref = fork();
  if (ref == 0) reference(unit.link(), due);
  int status = 0;
  waitpid(ref, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) *ok = false;
  return due;
}

}  // namespace

int main(int argc, char** argv) {
  // A number among the arguments sets the count; the others (scripts/bench
  // passes its arguments to every benchmark) are not ours.
  int n = 30;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] >= '0' && argv[i][0] <= '9') n = std::atoi(argv[i]);
  if (n < 1) n = 1;
  std::unique_ptr<e2e::unit_sim> unit;
  try {
    unit = std::make_unique<e2e::unit_sim>(std::vector<std::string>{});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "firing_latency_bench: %s\n", e.what());
    return 1;
  }
  const char* before = std::getenv("BEFORE");
  struct program {
    const char* name;
    std::string bin;
  };
  std::vector<program> programs;
  if (before && *before) programs.push_back({"before", before});
  programs.push_back({before && *before ? "after" : "keytimer", KEYTIMER_BIN});

  // The reference before each run of a program, all on the same line.
  struct run {
    std::string what;
    std::vector<long long> due;
    int status;
    std::string counts;  // of the load: "asked answered"
  };
  std::vector<run> runs;
  std::vector<long long> ref_due;
  bool ref_ok = true;
  for (int kind = 0; kind < 3; ++kind)
    for (const auto& p : programs) {
      const bool terminal = kind == 1, loaded = kind == 2;
      for (long long d : run_reference(*unit, n, &ref_ok)) ref_due.push_back(d);
      run r;
      r.what = std::string(p.name) + (terminal ? ", terminal"
                                      : loaded ? ", file, loaded"
                                               : ", file");
      r.due = run_program(p.bin, *unit, n, terminal, &r.status, loaded, &r.counts);
      runs.push_back(r);
    }
  unit->stop();
  if (!ref_ok) {
    std::fprintf(stderr, "firing_latency_bench: the reference failed\n");
    return 1;
  }
  std::vector<e2e::unit_event> events = unit->entries();
  figures r = summary(latencies(events, ref_due, "cr"));
  std::printf("firing latency over %d firings a run, due second to arrival at unitsim\n", n);
  print("reference: sleep to the second, write 1 byte", r, nullptr);
  bool good = r.missing == 0;
  for (const auto& x : runs) {
    figures first = summary(latencies(events, x.due, "cr"));
    std::string what = x.what + ": first byte (CR), exit " + std::to_string(x.status);
    print(what.c_str(), first, &r);
    good = good && x.status == 1 && first.missing == 0;
    if (!x.counts.empty()) {
      long asked = 0, answered = 0;
      std::sscanf(x.counts.c_str(), "%ld %ld", &asked, &answered);
      std::printf("    the load: %ld status requests over the run, %ld answered\n", asked,
                  answered);
    }
  }
  std::printf(
      "  targets: median at most x1.1 the reference with output to a file (loaded too: 200 "
      "status requests a second and 20 idle clients on the control socket), x1.3 on a "
      "terminal; worst at most x1.5\n");
  return good ? 0 : 1;
}
