#include "unitsim_launcher.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace e2e {

bool write_cr_at_each_second(int fd, const std::vector<long long>& due) {
  for (long long d : due) {
    timespec at{static_cast<time_t>(d), 0};
    // The deadline is absolute, so a signal that interrupts the sleep just resumes it towards the
    // same second, and a late write does not delay the later ones. A second already past returns
    // at once.
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
    if (write(fd, "\r", 1) != 1) return false;
  }
  return true;
}

double ms_into_second(const std::vector<unit_event>& events, long long due,
                      const std::string& what) {
  for (const unit_event& e : events) {
    if (e.event != what || e.us < due * 1000000) continue;
    // The first match decides: with due 100, an event at 100250000 us gives 250.0, while one at
    // 101000000 gives -1.
    return e.us < (due + 1) * 1000000 ? (e.us - due * 1000000) / 1000.0 : -1;
  }
  return -1;
}

unit_sim::unit_sim(const std::vector<std::string>& options, const std::vector<std::string>& env) {
  start(options, env);
}

unit_sim::~unit_sim() {
  if (proc_) stop();
}

void unit_sim::start(const std::vector<std::string>& options, const std::vector<std::string>& env) {
  if (proc_) throw std::runtime_error("unitsim: already started");
  std::vector<std::string> argv = {UNITSIM_BIN, "--link", link(), "--log", log_path()};
  argv.insert(argv.end(), options.begin(), options.end());
  proc_ = std::make_unique<process>(argv, env);
  const std::string ready = "unitsim: ready on " + link() + "\n";
  if (!proc_->wait_for_output(ready, 5)) {
    // The result is taken before the process object goes, since the exception quotes its status
    // and error text. After the reset running() is false again.
    result r = proc_->finish(1);
    proc_.reset();
    throw std::runtime_error("unitsim did not become ready (status " + std::to_string(r.status) +
                             "): " + r.err);
  }
}

result unit_sim::stop_with(int sig, double seconds) {
  if (!proc_) return result{};
  proc_->signal(sig);
  result r = proc_->finish(seconds);
  proc_.reset();
  return r;
}

std::string unit_sim::log() const {
  return dir_.read("unitsim.log");
}

std::vector<unit_event> unit_sim::entries() const {
  std::vector<unit_event> out;
  std::istringstream in(log());
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    // Cuts at the first space only, so "1500 key 12" gives 1500 and "key 12".
    out.push_back({std::strtoll(line.c_str(), nullptr, 10), line.substr(space + 1)});
  }
  return out;
}

std::vector<std::string> unit_sim::events() const {
  std::vector<std::string> out;
  for (const unit_event& e : entries()) out.push_back(e.event);
  return out;
}

bool unit_sim::wait_for_event(const std::string& prefix, double seconds) {
  double end = now_s() + seconds;
  for (;;) {
    for (const unit_event& e : entries())
      if (e.event.compare(0, prefix.size(), prefix) == 0) return true;
    // Checked after the log is read, so even a wait of 0 seconds looks once.
    if (now_s() >= end) return false;
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

long unit_sim::closes() const {
  long n = 0;
  for (const unit_event& e : entries()) n += e.event == "close";
  return n;
}

bool unit_sim::wait_closed_since(long closes, double seconds) const {
  double end = now_s() + seconds;
  for (;;) {
    long open = 0, closed = 0;
    for (const unit_event& e : entries()) {
      open += e.event == "open" ? 1 : e.event == "close" ? -1 : 0;
      closed += e.event == "close";
    }
    // The balance alone could be satisfied by an earlier conversation; with closes() at 1
    // beforehand, a second close must appear. wait_closed() passes -1, which makes a log without
    // openings pass at once.
    if (open <= 0 && closed > closes) return true;
    if (now_s() >= end) return false;
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

std::string socket_of(const unit_sim& unit, const std::string& run) {
  char* real = realpath(unit.link().c_str(), nullptr);
  std::string name = real ? std::string(real).substr(5) : "line";
  std::free(real);
  for (char& c : name)
    if (c == '/') c = '-';
  return run + "/" + name + ".sock";
}

int connect_unix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace e2e
