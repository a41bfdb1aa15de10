/*
 * Starts a program with its streams on pipes or a pseudo-terminal, gathers what it prints and how
 * it ended, and adds helpers for time texts, temporary files and a notification socket. Output is
 * gathered only while a method of the process runs: pump moves ready bytes into r_, and reap
 * stores the status and usage there. finish comes last, as it closes the held terminal and drains
 * both streams before returning r_; run wraps the whole sequence.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {
double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

process::process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 output to)
    : process(argv, env, to, 0, 0) {}

process::process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 output to, int rows, int columns) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  const bool controlling = to == output::controlling_terminal;
  if (to != output::pipe) {
    // The master is the output; the slave stays open here too until the end,
    // so that the master does not report a hang-up before the program has
    // opened it.
    out[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (out[0] < 0 || grantpt(out[0]) != 0 || unlockpt(out[0]) != 0)
      throw std::runtime_error("posix_openpt");
    out[1] = open(ptsname(out[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (out[1] < 0) throw std::runtime_error("open the pseudo-terminal's slave");
    // With columns at 0, as the shorter constructor passes, the terminal keeps the size the kernel
    // gave it.
    if (columns > 0) {
      winsize size{};
      size.ws_row = static_cast<unsigned short>(rows);
      size.ws_col = static_cast<unsigned short>(columns);
      if (ioctl(out[0], TIOCSWINSZ, &size) != 0) throw std::runtime_error("TIOCSWINSZ");
    }
  } else if (pipe2(out, O_CLOEXEC)) {
    throw std::runtime_error("pipe");
  }
  pid_ = fork();
  if (pid_ == 0) {
    // TIOCSCTTY works only for a session leader without a controlling terminal, so setsid must
    // come first.
    if (controlling && (setsid() < 0 || ioctl(out[1], TIOCSCTTY, 0) != 0)) _exit(126);
    // Copies made by dup2 lose close-on-exec, so they stay open in the program while the original
    // descriptors close at execv.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv returns only on failure, and the test then sees status 127. _exit keeps the child from
    // running exit handlers and flushing buffers copied from the test program.
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent drops the child's ends: while it held a write end itself, pump would never read an
  // end of file there.
  close(in[0]);
  if (to != output::pipe)
    slave_ = out[1];
  else
    close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

process::~process() {
  // Once reaped, the process number may belong to another program, so it must not be killed then.
  if (!done_ && !reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (slave_ >= 0) close(slave_);
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

void process::write_input(const std::string& text) {
  if (in_ >= 0 && ::write(in_, text.data(), text.size()) < 0) {
  }
}

void process::close_input() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void process::signal(int sig) {
  if (pid_ > 0 && !done_) kill(pid_, sig);
}

void process::resize_terminal(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (slave_ < 0 || ioctl(out_, TIOCSWINSZ, &size) != 0)
    throw std::runtime_error("TIOCSWINSZ on the terminal's master");
}

// Waits up to timeout_ms for output, then does at most one read of 4096 bytes per stream; longer
// output takes repeated calls.
void process::pump(int timeout_ms) {
  pollfd fds[2];
  int n = 0;
  if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
  if (n == 0) {
    // With both streams closed there is nothing to poll; the sleep keeps finish from spinning
    // while the program still runs.
    if (timeout_ms > 0) usleep(timeout_ms * 1000);
    return;
  }
  if (poll(fds, n, timeout_ms) <= 0) return;
  for (int i = 0; i < n; ++i) {
    // POLLHUP can come without POLLIN; the read then gives 0 or an error, which closes the stream
    // below.
    if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
    char buf[4096];
    ssize_t k = read(fds[i].fd, buf, sizeof buf);
    bool is_out = fds[i].fd == out_;
    if (k > 0) {
      (is_out ? r_.out : r_.err).append(buf, static_cast<size_t>(k));
    } else {
      close(fds[i].fd);
      (is_out ? out_ : err_) = -1;
    }
  }
}

const std::string& process::out() {
  pump(0);
  return r_.out;
}

// Searches everything collected since the start, so text that came before the call counts at once.
// It also gives up early when both streams have closed.
bool process::wait_for_output(const std::string& text, double seconds) {
  double end = now_s() + seconds;
  while (r_.out.find(text) == std::string::npos) {
    if (now_s() >= end) return false;
    if (out_ < 0 && err_ < 0) return false;
    pump(20);
  }
  return true;
}

// With WNOHANG, wait4 returns 0 for a program still running, which gives false here; with 0 it
// blocks. The status can be collected just once, so reaped_ answers later calls.
bool process::reap(int options) {
  if (reaped_) return true;
  int st = 0;
  rusage use{};
  pid_t w;
  while ((w = wait4(pid_, &st, options, &use)) < 0 && errno == EINTR) {
  }
  if (w != pid_) return false;
  reaped_ = true;
  // A program killed by SIGKILL (9) gets 128 + 9 = 137.
  r_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r_.switches = use.ru_nvcsw + use.ru_nivcsw;
  r_.cpu_s = use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec +
             use.ru_stime.tv_usec / 1e6;
  return true;
}

bool process::ended() {
  pump(0);
  return reap(WNOHANG);
}

// Pumps between the checks, because a program blocked on a full pipe would never end. After the
// deadline it kills, then reaps with 0 to wait for the death.
result process::finish(double seconds) {
  double end = now_s() + seconds;
  while (!reap(WNOHANG)) {
    pump(20);
    if (reap(WNOHANG)) break;
    if (now_s() >= end) {
      r_.timed_out = true;
      kill(pid_, SIGKILL);
      reap(0);
      break;
    }
  }
  done_ = true;
  // The slave must close before the drain: while it is open the master reports no hang-up, and the
  // loop below would not end.
  if (slave_ >= 0) close(slave_);
  slave_ = -1;
  while (out_ >= 0 || err_ >= 0) pump(100);
  return r_;
}

result run(const std::vector<std::string>& argv, const std::string& input, double seconds,
           const std::vector<std::string>& env) {
  // The seconds count from finish, after the input has been written and closed.
  process p(argv, env);
  p.write_input(input);
  p.close_input();
  return p.finish(seconds);
}

std::string shown_jst(time_t t, const char* const weekdays[7]) {
  // Shifting by nine hours and reading the result as UTC gives JST without touching TZ: t = 0
  // becomes 1970-01-01 09:00:00, with tm_wday 4 (Thursday).
  const time_t shifted = t + 9 * 3600;
  std::tm x{};
  gmtime_r(&shifted, &x);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d (%s) %02d:%02d:%02d", x.tm_year + 1900,
                x.tm_mon + 1, x.tm_mday, weekdays[x.tm_wday], x.tm_hour, x.tm_min, x.tm_sec);
  return text;
}

std::string status_time(time_t t, bool with_date) {
  const time_t shifted = t + 9 * 3600;
  std::tm x{};
  gmtime_r(&shifted, &x);
  char text[32];
  std::strftime(text, sizeof text, with_date ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", &x);
  return text;
}

bool has_libsystemd(const std::string& bin) {
  result r = run({bin, "--version"}, "", 5);
  return r.out.find("built without libsystemd") == std::string::npos;
}

notify_socket::notify_socket(const std::string& path) {
  fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  // A failure does not throw; the test has to look at bound.
  bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

notify_socket::~notify_socket() {
  if (fd >= 0) close(fd);
}

// done is asked again after each message and at least about every 20 ms, so it may also watch
// things other than this socket.
bool notify_socket::take_until(const std::function<bool()>& done, double seconds) {
  const double end = now_s() + seconds;
  while (!done()) {
    if (now_s() >= end) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[512];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) continue;
    std::string m(buf, static_cast<std::size_t>(n));
    // Only a datagram that is exactly this text counts as a watchdog; one with further lines goes
    // to messages whole.
    if (m == "WATCHDOG=1")
      watchdogs.push_back(now_s());
    else
      messages.push_back(m);
  }
  return true;
}

std::string stty_of(const std::string& path) {
  result r = run({"/bin/stty", "-a", "-F", path}, "", 5);
  return r.out + r.err;
}

std::string dated_line(std::int64_t t, const std::string& code, int wait,
                       const std::string& comment) {
  time_t local = static_cast<time_t>(t + 9 * 3600);  // JST, whatever TZ says
  std::tm x{};
  gmtime_r(&local, &x);
  char date[64];
  std::snprintf(date, sizeof date, "0000000\\%04d\\%02d\\%02d\\%02d\\%02d\\%02d\\",
                x.tm_year + 1900, x.tm_mon + 1, x.tm_mday, x.tm_hour, x.tm_min, x.tm_sec);
  return date + code + "\\" + std::to_string(wait) + "\\" + comment + "\\1\\\n";
}

temp_dir::temp_dir() {
  char tmpl[] = "/tmp/keytimer-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

temp_dir::~temp_dir() {
  // The error_code overload reports failure without throwing, which matters in a destructor.
  std::error_code ignored;  // a folder that cannot go stays in /tmp
  std::filesystem::remove_all(path_, ignored);
}

void temp_dir::write(const std::string& name, const std::string& content) const {
  std::ofstream f(file(name), std::ios::binary);
  f << content;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string temp_dir::read(const std::string& name) const {
  return read_file(file(name));
}

// Drops at most one mark per line: "<3>bad\n<5>odd" becomes "bad\n<5>odd". A last line without a
// line end is kept as it is.
std::string without_priorities(const std::string& journal) {
  std::string plain;
  for (std::size_t at = 0; at < journal.size();) {
    if (journal.compare(at, 3, "<3>") == 0 || journal.compare(at, 3, "<4>") == 0) at += 3;
    std::size_t end = journal.find('\n', at);
    end = end == std::string::npos ? journal.size() : end + 1;
    plain.append(journal, at, end - at);
    at = end;
  }
  return plain;
}

}  // namespace e2e
