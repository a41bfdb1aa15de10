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
// Usage: firing_latency_bench [firings]   (default 20)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

struct event {
  long long us;
  std::string what;
};

long long realtime_us() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

std::vector<event> read_log(const std::string& path) {
  std::vector<event> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    events.push_back({std::atoll(line.substr(0, space).c_str()), line.substr(space + 1)});
  }
  return events;
}

// The latency of each due second: the first event `what` that arrived in
// it or after it, in milliseconds (-1 when none came within the second).
std::vector<double> latencies(const std::vector<event>& events, const std::vector<long long>& due,
                              const std::string& what) {
  std::vector<double> out;
  for (long long d : due) {
    double ms = -1;
    for (const auto& e : events) {
      if (e.what != what || e.us < d * 1000000) continue;
      if (e.us < (d + 1) * 1000000) ms = (e.us - d * 1000000) / 1000.0;
      break;
    }
    out.push_back(ms);
  }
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
  for (long long d : due) {
    timespec at{static_cast<time_t>(d), 0};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
    if (write(fd, "\r", 1) != 1) _exit(3);
  }
  close(fd);
  _exit(0);
}

std::vector<long long> seconds_from(long long first, int n) {
  std::vector<long long> v;
  for (int i = 0; i < n; ++i) v.push_back(first + i);
  return v;
}

void print(const char* what, const figures& f, const figures* ref) {
  std::printf("  %-44s median %6.3f ms  p90 %6.3f ms  worst %6.3f ms", what, f.median, f.p90,
              f.worst);
  if (ref && ref->median > 0 && ref->worst > 0)
    std::printf("  (x%.2f, x%.2f of the reference)", f.median / ref->median, f.worst / ref->worst);
  if (f.missing) std::printf("  [%d missing]", f.missing);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // A number among the arguments sets the count; the others (scripts/bench
  // passes its arguments to every benchmark) are not ours.
  int n = 20;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] >= '0' && argv[i][0] <= '9') n = std::atoi(argv[i]);
  if (n < 1) n = 1;
  char dir[] = "/tmp/keytimer_latency_XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string link = std::string(dir) + "/line";
  const std::string log = std::string(dir) + "/unit.log";
  const std::string data = std::string(dir) + "/bench.dat";

  // The unit.
  int ready[2];
  if (pipe(ready) != 0) return 1;
  pid_t sim = fork();
  if (sim == 0) {
    dup2(ready[1], 1);
    close(ready[0]);
    execl(UNITSIM_BIN, UNITSIM_BIN, "--link", link.c_str(), "--log", log.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  std::string said;
  for (;;) {
    pollfd p{ready[0], POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    char buf[256];
    ssize_t k = read(ready[0], buf, sizeof buf);
    if (k <= 0) break;
    said.append(buf, static_cast<std::size_t>(k));
    if (said.find("ready on") != std::string::npos) break;
  }
  if (said.find("ready on") == std::string::npos) {
    std::fprintf(stderr, "firing_latency_bench: unitsim did not start: %s\n", said.c_str());
    kill(sim, SIGKILL);
    return 1;
  }

  // The reference, then keytimer, one after the other on the same line.
  std::vector<long long> ref_due = seconds_from(realtime_us() / 1000000 + 1, n);
  pid_t ref = fork();
  if (ref == 0) reference(link, ref_due);
  int status = 0;
  waitpid(ref, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "firing_latency_bench: the reference failed\n");
    kill(sim, SIGTERM);
    return 1;
  }

  std::vector<long long> kt_due = seconds_from(realtime_us() / 1000000 + 3, n);
  {
    std::ofstream f(data);
    for (long long d : kt_due) f << e2e::dated_line(d, "12");
  }
  pid_t kt = fork();
  if (kt == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execl(KEYTIMER_BIN, KEYTIMER_BIN, "-tty", link.c_str(), "-file", data.c_str(), "-dic",
          (std::string(dir) + "/none.dic").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  waitpid(kt, &status, 0);
  int kt_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  std::vector<event> events = read_log(log);
  unlink(log.c_str());
  unlink(data.c_str());
  rmdir(dir);

  figures r = summary(latencies(events, ref_due, "cr"));
  figures first = summary(latencies(events, kt_due, "cr"));
  figures key = summary(latencies(events, kt_due, "key 12"));
  std::printf(
      "firing latency over %d firings, due second to arrival at unitsim (keytimer exit %d)\n", n,
      kt_status);
  print("reference: sleep to the second, write 1 byte", r, nullptr);
  print("keytimer: first byte of the firing (CR)", first, &r);
  print("keytimer: the key code (its closing CR)", key, &r);
  std::printf("  targets: median under 2 ms, worst under 20 ms, no worse than x2 the reference\n");
  return kt_status == 1 && first.missing == 0 && r.missing == 0 ? 0 : 1;
}
