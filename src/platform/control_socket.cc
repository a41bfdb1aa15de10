#include "platform/control_socket.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>

#include "platform/console.h"
#include "platform/loop.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/tty.h"
#include "platform/watch.h"

namespace keytimer::platform {
namespace {

// More clients than this wait in the kernel's backlog.
constexpr std::size_t MAX_CLIENTS = 8;
// A request line longer than this is no request.
constexpr std::size_t MAX_LINE = 1024;

struct client {
  int fd = -1;
  std::string in;
  bool ready = false;
  control_request request;
};

int listener = -1;
std::string listening_path;
gid_t socket_group = 0;
std::list<client> clients;
bool serving = false;
bool end_registered = false;

// The console of a request being served: each line printed goes to the
// client as "out TEXT" or "err TEXT".
class request_console : public console {
 public:
  request_console(int fd, console& timer) : fd_(fd), timer_(timer) {}
  void write(int stream, const char* data, std::size_t size) override {
    std::string& b = stream == 2 ? err_ : out_;
    b.append(data, size);
    std::size_t end;
    while ((end = b.find('\n')) != std::string::npos) {
      send_line((stream == 2 ? "err " : "out ") + b.substr(0, end));
      b.erase(0, end + 1);
    }
  }
  bool out_is_terminal() override { return false; }
  bool utf8_display() override { return timer_.utf8_display(); }
  int read_byte() override { return -1; }
  int input_fd() override { return -1; }
  // What is left without a line end goes as a line of its own.
  void flush() {
    if (!out_.empty()) send_line("out " + out_);
    if (!err_.empty()) send_line("err " + err_);
    out_.clear();
    err_.clear();
  }
  // False once the client went away or stopped reading for the send's
  // time limit: nothing more goes to it (a line cut in the middle would be
  // followed by no other), and the request goes on without it.
  bool send_line(const std::string& line) {
    if (gone_) return false;
    std::string text = line + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        gone_ = true;
        return false;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }
  console& timer() { return timer_; }

 private:
  int fd_;
  console& timer_;
  std::string out_, err_;
  bool gone_ = false;
};

request_console* active = nullptr;

void send_text(int fd, const std::string& text) {
  request_console c(fd, current_console());
  c.send_line(text);
}

void drop(std::list<client>::iterator it) {
  forget_watched_fd(it->fd);
  ::close(it->fd);
  clients.erase(it);
}

// Root, the timer's own user, or a member of the socket's group.
bool peer_allowed(int fd, uid_t* uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *uid = cred.uid;
  if (cred.uid == 0 || cred.uid == geteuid()) return true;
  if (cred.gid == socket_group) return true;
  gid_t groups[NGROUPS_MAX];
  len = sizeof groups;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &len) != 0) return false;
  for (socklen_t i = 0; i < len / sizeof(gid_t); ++i)
    if (groups[i] == socket_group) return true;
  return false;
}

void accept_clients() {
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // A client that stops reading cannot hold the timer for long.
    timeval limit{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    uid_t uid = 0;
    if (!peer_allowed(fd, &uid)) {
      send_text(fd, "err keytimer: the control socket " + listening_path +
                        " serves root, the timer's user and the members of group " +
                        std::to_string(socket_group) + "; uid " + std::to_string(uid) +
                        " is refused");
      send_text(fd, "status 1");
      ::close(fd);
      continue;
    }
    clients.push_back(client{fd, {}, false, {}});
    if (clients.size() >= MAX_CLIENTS) return;
  }
}

// Reads what a client sent; true when its request line is complete.
bool read_client(std::list<client>::iterator it) {
  char buf[256];
  ssize_t n = ::recv(it->fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  if (n <= 0) {
    drop(it);  // gone before its request was whole
    return false;
  }
  it->in.append(buf, static_cast<std::size_t>(n));
  std::size_t end = it->in.find('\n');
  if (end == std::string::npos) {
    if (it->in.size() > MAX_LINE) {
      send_text(it->fd, "err keytimer: the request line is longer than " +
                            std::to_string(MAX_LINE) + " bytes");
      send_text(it->fd, "status 1");
      drop(it);
    }
    return false;
  }
  std::string line = it->in.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  it->request.line = line;
  it->ready = true;
  return true;
}

// A client that closed its end. One that only shut down its sending, as
// socat does at the end of its input, still reads the answer.
bool client_gone(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

}  // namespace

std::string socket_name_of(const std::string& device_path) {
  std::string path = device_path;
  if (char* real = ::realpath(device_path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  return device_file_name(path) + ".sock";
}

std::vector<std::string> socket_folders() {
  std::vector<std::string> folders;
  const char* runtime = std::getenv("RUNTIME_DIRECTORY");
  if (runtime && *runtime) {
    // systemd gives a list, split by colons, when the unit names several.
    std::string first = runtime;
    folders.push_back(first.substr(0, first.find(':')));
  }
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) folders.push_back(std::string(xdg) + "/keytimer");
  folders.push_back("/run/keytimer");
  return folders;
}

namespace {

// The folders a client looks in: those above, then each folder of
// /run/keytimer (a service instance's runtime folder).
std::vector<std::string> client_folders() {
  std::vector<std::string> folders = socket_folders();
  if (DIR* d = ::opendir("/run/keytimer")) {
    std::vector<std::string> found;
    while (dirent* e = ::readdir(d))
      if (e->d_type == DT_DIR && e->d_name[0] != '.')
        found.push_back(std::string("/run/keytimer/") + e->d_name);
    ::closedir(d);
    std::sort(found.begin(), found.end());
    folders.insert(folders.end(), found.begin(), found.end());
  }
  return folders;
}

}  // namespace

bool listen_control_socket(const std::string& device_path) {
  if (listener >= 0) return true;
  const std::string folder = socket_folders().front();
  const std::string path = folder + "/" + socket_name_of(device_path);
  auto warn = [&](const std::string& why) {
    err_printf(
        "keytimer: no control socket at %s (%s); --status, --send and --reload cannot reach "
        "this timer\n",
        path.c_str(), why.c_str());
    return false;
  };
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return warn("the path is too long");
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return warn(std::strerror(errno));

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return warn(std::strerror(errno));
  sockaddr_un a = address_of(path);
  // Created with mode 0660 from the start: there is no moment in which
  // another user could connect.
  mode_t old_mask = ::umask(0117);
  int r = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (r != 0 && errno == EADDRINUSE) {
    // A socket is there: another timer's, or one that a killed timer left.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool answers = ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(probe);
    if (answers) {
      ::umask(old_mask);
      ::close(fd);
      return warn("another program listens on it");
    }
    ::unlink(path.c_str());
    r = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  int e = errno;
  ::umask(old_mask);
  if (r != 0 || ::listen(fd, 8) != 0) {
    if (r == 0) {
      e = errno;
      ::unlink(path.c_str());
    }
    ::close(fd);
    return warn(std::strerror(e));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) socket_group = st.st_gid;
  listener = fd;
  listening_path = path;
  if (!end_registered) {
    end_registered = true;
    at_process_end([] {
      end_registered = false;
      close_control_socket();
    });
  }
  return true;
}

const std::string& control_socket_path() {
  return listening_path;
}

void close_control_socket() {
  abandon_request(1);
  // A request that waited for its turn hears that it will not have it.
  for (const client& c : clients) {
    if (!c.ready) continue;
    send_text(c.fd,
              "err keytimer: the timer ended before it carried out \"" + c.request.line + "\"");
    send_text(c.fd, "status 1");
  }
  for (auto it = clients.begin(); it != clients.end();) drop(it++);
  if (listener >= 0) {
    forget_watched_fd(listener);
    ::close(listener);
    ::unlink(listening_path.c_str());
  }
  listener = -1;
  listening_path.clear();
}

int add_control_fds(pollfd* p, int n, int room) {
  if (listener < 0) return n;
  if (n < room && clients.size() < MAX_CLIENTS) p[n++] = {listener, POLLIN, 0};
  for (const client& c : clients)
    if (!c.ready && n < room) p[n++] = {c.fd, POLLIN, 0};
  return n;
}

bool handle_control_fds(const pollfd* p, int first, int count) {
  bool ready = false;
  for (int i = first; i < first + count; ++i) {
    if (!p[i].revents) continue;
    if (p[i].fd == listener) {
      accept_clients();
      continue;
    }
    for (auto it = clients.begin(); it != clients.end(); ++it) {
      if (it->fd == p[i].fd && !it->ready) {
        ready |= read_client(it);
        break;
      }
    }
  }
  return ready;
}

bool request_pending() {
  for (const client& c : clients)
    if (c.ready) return true;
  return false;
}

bool serving_request() {
  return serving;
}

void serve_requests(const request_handler& handler) {
  if (serving) return;
  for (auto it = clients.begin(); it != clients.end();) {
    if (!it->ready) {
      ++it;
      continue;
    }
    if (client_gone(it->fd)) {
      drop(it++);
      continue;
    }
    console& timer = current_console();
    request_console c(it->fd, timer);
    active = &c;
    serving = true;
    set_console(&c);
    int status = handler(it->request);
    set_console(&timer);
    serving = false;
    active = nullptr;
    c.flush();
    if (status == LATER) {
      ++it;
      continue;
    }
    c.send_line("status " + std::to_string(status));
    drop(it++);
  }
}

void abandon_request(int status) {
  if (!active) return;
  request_console* c = active;
  active = nullptr;
  serving = false;
  set_console(&c->timer());
  c->flush();
  c->send_line("status " + std::to_string(status));
  for (auto it = clients.begin(); it != clients.end(); ++it) {
    if (it->ready) {
      drop(it);
      break;
    }
  }
}

int connect_control_socket(const std::string& device_path, pid_t* pid, std::string* refused) {
  const std::string name = socket_name_of(device_path);
  for (const std::string& folder : client_folders()) {
    const std::string path = folder + "/" + name;
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) continue;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a = address_of(path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      ucred cred{};
      socklen_t len = sizeof cred;
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
      if (pid) *pid = cred.pid;
      return fd;
    }
    int e = errno;
    ::close(fd);
    if (e == EACCES && refused && refused->empty()) *refused = path + ": " + std::strerror(e);
  }
  return -1;
}

bool send_request_line(const std::string& line) {
  return active && active->send_line(line);
}

void tell_timer(const std::string& line) {
  const std::string text = line + "\n";
  console& c = active ? active->timer() : current_console();
  c.write(2, text.data(), text.size());
}

int run_request(int fd, const std::string& line, const answer_handler& on_line) {
  request_console sender(fd, current_console());
  sender.send_line(line);
  std::string in;
  bool closed = false;  // the timer closed its end: what came is still read
  for (;;) {
    // While the Ctrl-C prompt is open the answer is read but waits: the
    // timer goes on, and nothing is printed under the prompt.
    std::size_t end;
    while (!prompt_open() && (end = in.find('\n')) != std::string::npos) {
      std::string l = in.substr(0, end);
      in.erase(0, end + 1);
      if (l.compare(0, 4, "out ") == 0) {
        out_printf("%s\n", l.c_str() + 4);
      } else if (l.compare(0, 4, "err ") == 0) {
        err_printf("%s\n", l.c_str() + 4);
      } else if (l.compare(0, 7, "status ") == 0) {
        ::close(fd);
        return std::atoi(l.c_str() + 7);
      } else if (on_line) {
        const std::size_t blank = l.find(' ');
        const std::string kind = l.substr(0, blank);
        const std::string text = blank == std::string::npos ? "" : l.substr(blank + 1);
        if (!on_line(kind, text)) {
          ::close(fd);  // the timer hears it and stops
          return 1;
        }
      }
    }
    if (closed && !prompt_open()) break;
    // A console that never waits (a test's) answers at once.
    if (prompt_open() && current_console().input_fd() < 0) {
      answer_prompt(current_console().read_byte());
      continue;
    }
    pollfd p[3] = {{closed ? -1 : fd, POLLIN, 0}, {signal_fd(), POLLIN, 0}, {-1, POLLIN, 0}};
    if (prompt_open()) p[2].fd = current_console().input_fd();
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[2].revents) answer_prompt(current_console().read_byte());
    if (p[1].revents) {
      signalfd_siginfo info;
      if (::read(signal_fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        // Ctrl-C asks, as in a direct run; a reload is the timer's.
        if (info.ssi_signo == SIGINT) {
          open_prompt();
        } else if (info.ssi_signo != SIGUSR1) {
          ::close(fd);
          end_by_signal(static_cast<int>(info.ssi_signo));
        }
      }
    }
    if (p[0].revents) {
      char buf[4096];
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) closed = true;
      if (got > 0) in.append(buf, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  err_printf("keytimer: the running timer closed the control socket before it answered\n");
  return 1;
}

void close_client(int fd) {
  ::close(fd);
}

std::string holder_unit(pid_t pid) {
  std::ifstream cgroup("/proc/" + std::to_string(pid) + "/cgroup");
  std::string line, unit;
  while (std::getline(cgroup, line)) {
    std::size_t slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    std::string last = line.substr(slash + 1);
    if (last.size() > 8 && last.compare(last.size() - 8, 8, ".service") == 0) unit = last;
  }
  return unit;
}

std::string describe_holder(pid_t pid) {
  std::string text = "a keytimer timer, pid " + std::to_string(pid);
  const std::string unit = holder_unit(pid);
  if (!unit.empty()) text += " (" + unit + ")";
  return text;
}

}  // namespace keytimer::platform
