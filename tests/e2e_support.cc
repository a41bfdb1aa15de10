#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

process::process(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

process::~process() {
  if (!done_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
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

void process::pump(int timeout_ms) {
  pollfd fds[2];
  int n = 0;
  if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
  if (n == 0) {
    if (timeout_ms > 0) usleep(timeout_ms * 1000);
    return;
  }
  if (poll(fds, n, timeout_ms) <= 0) return;
  for (int i = 0; i < n; ++i) {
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

bool process::wait_for_output(const std::string& text, double seconds) {
  double end = now_s() + seconds;
  while (r_.out.find(text) == std::string::npos) {
    if (now_s() >= end) return false;
    if (out_ < 0 && err_ < 0) return false;
    pump(20);
  }
  return true;
}

result process::finish(double seconds) {
  double end = now_s() + seconds;
  int st = 0;
  for (;;) {
    pump(20);
    pid_t w = waitpid(pid_, &st, WNOHANG);
    if (w == pid_) break;
    if (now_s() >= end) {
      r_.timed_out = true;
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      break;
    }
  }
  done_ = true;
  while (out_ >= 0 || err_ >= 0) pump(100);
  r_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r_;
}

result run(const std::vector<std::string>& argv, const std::string& input, double seconds,
           const std::vector<std::string>& env) {
  process p(argv, env);
  p.write_input(input);
  p.close_input();
  return p.finish(seconds);
}

temp_dir::temp_dir() {
  char tmpl[] = "/tmp/keytimer-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

temp_dir::~temp_dir() {
  std::error_code ignored;  // a folder that cannot go stays in /tmp
  std::filesystem::remove_all(path_, ignored);
}

void temp_dir::write(const std::string& name, const std::string& content) const {
  std::ofstream f(file(name), std::ios::binary);
  f << content;
}

std::string temp_dir::read(const std::string& name) const {
  std::ifstream f(file(name), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace e2e
