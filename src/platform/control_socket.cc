#include "platform/control_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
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

// A request line longer than this is no request.
constexpr std::size_t MAX_LINE = 1024;

std::int64_t monotonic_now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * NS_PER_S + ts.tv_nsec;
}

// A client: it sends its request line (reading), its request waits for its
// turn or is carried out (waiting), what is left of its answer goes to it
// before it is closed (closing).
enum class phase { reading, waiting, closing };

struct client {
  int fd = -1;
  phase at = phase::reading;
  std::string in;
  control_request request;
  std::string out;  // what waits to go to it, from out_from on
  std::size_t out_from = 0;
  std::int64_t moved_ns = 0;  // it connected, sent its line, or read a byte
  std::int64_t said_ns = 0;   // the last line put in its buffer
  bool more = false;          // its request's work goes on (MORE)
  bool gone = false;          // dropped: erased once it is not served

  std::size_t pending() const { return out.size() - out_from; }
};

int listener = -1;
std::string listening_path;
gid_t socket_group = 0;
std::list<client> clients;
bool serving = false;
client* served = nullptr;
bool end_registered = false;
// The loop's deadline for the clients' times, and who hears of a request
// that became ready.
int clients_time = -1;
void (*request_listener)() = nullptr;

void request_ready() {
  if (request_listener) request_listener();
}

// Closes the client's connection; the list keeps it until it is not served.
void drop(client& c) {
  if (c.gone) return;
  unwatch_fd(c.fd);
  forget_watched_fd(c.fd);
  ::close(c.fd);
  c.fd = -1;
  c.gone = true;
  c.more = false;
}

// The moment the first client's time runs out or its alive line is due.
void arm_clients_time() {
  std::int64_t first = NO_DEADLINE;
  auto at = [&](std::int64_t t) {
    if (t < first) first = t;
  };
  for (const client& c : clients) {
    if (c.gone) continue;
    if (c.pending() > 0 || c.at == phase::reading) at(c.moved_ns + IDLE_S * NS_PER_S);
    if (c.at == phase::waiting) at(c.said_ns + ALIVE_S * NS_PER_S);
  }
  move_deadline(clients_time, first);
}

// What the loop watches a client for: a client whose request is taken is
// watched for its going away (a hang-up comes whatever is asked), and for
// room when something waits for it. Its times with it.
void watch_for(client& c) {
  if (c.gone) return;
  short events = c.at == phase::reading ? POLLIN : 0;
  if (c.pending() > 0) events |= POLLOUT;
  modify_fd(c.fd, events);
  arm_clients_time();
}

// Writes what the client can take now, without waiting.
void flush(client& c) {
  while (!c.gone && c.pending() > 0) {
    ssize_t n = ::send(c.fd, c.out.data() + c.out_from, c.pending(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      drop(c);
      break;
    }
    c.out_from += static_cast<std::size_t>(n);
    c.moved_ns = monotonic_now_ns();
  }
  if (c.out_from == c.out.size()) {
    c.out.clear();
    c.out_from = 0;
  } else if (c.out_from > OUTPUT_WAITS_AT) {
    c.out.erase(0, c.out_from);
    c.out_from = 0;
  }
  watch_for(c);
}

// Puts a line in the client's buffer and writes what it takes. False once
// the client is gone, or what waits for it would grow past MAX_OUTPUT (it
// does not read: it is dropped).
bool queue(client& c, const std::string& line) {
  if (c.gone) return false;
  if (c.pending() + line.size() + 1 > MAX_OUTPUT) {
    drop(c);
    return false;
  }
  const std::int64_t now = monotonic_now_ns();
  if (c.pending() == 0) c.moved_ns = now;  // its time to read runs from here
  c.out += line;
  c.out += '\n';
  c.said_ns = now;
  flush(c);
  return !c.gone;
}

// The console of a request being served: each line printed goes to the
// client as "out TEXT" or "err TEXT".
class request_console : public console {
 public:
  request_console(client& c, console& timer) : client_(c), timer_(timer) {}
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
  // False once the client went away or was dropped for not reading:
  // nothing more goes to it, and the request goes on without it.
  bool send_line(const std::string& line) { return queue(client_, line); }
  console& timer() { return timer_; }
  client& of() { return client_; }

 private:
  client& client_;
  console& timer_;
  std::string out_, err_;
};

request_console* active = nullptr;

// One line to a peer that is not kept, if it takes it at once.
void send_text(int fd, const std::string& text) {
  const std::string line = text + "\n";
  ssize_t n;
  do n = ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
}

// The client side: the whole request line, waiting as long as it takes.
bool send_all(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The clients that were dropped go, but the one being served.
void sweep() {
  for (auto it = clients.begin(); it != clients.end();) {
    if (it->gone && &*it != served)
      it = clients.erase(it);
    else
      ++it;
  }
}

std::size_t live_clients() {
  std::size_t n = 0;
  for (const client& c : clients)
    if (!c.gone) ++n;
  return n;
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

void on_client(int fd, short revents, void* data);

void accept_clients() {
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // The socket's group as it is now: one that an administrator gave it
    // (chgrp) while the timer runs is the one its mode lets in.
    struct stat st {};
    if (::stat(listening_path.c_str(), &st) == 0) socket_group = st.st_gid;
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
    if (live_clients() >= MAX_CLIENTS) {
      send_text(fd, "err keytimer: the control socket " + listening_path + " serves " +
                        std::to_string(MAX_CLIENTS) + " clients at once; try again later");
      send_text(fd, "status 1");
      ::close(fd);
      continue;
    }
    client c;
    c.fd = fd;
    c.moved_ns = c.said_ns = monotonic_now_ns();
    clients.push_back(std::move(c));
    client& added = clients.back();
    if (!watch_fd(fd, POLLIN, on_client, &added)) {
      drop(added);
      continue;
    }
    arm_clients_time();
  }
}

// Reads what a client sent; true when its request line is complete.
bool read_client(client& c) {
  char buf[256];
  ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  if (n <= 0) {
    drop(c);  // gone before its request was whole
    return false;
  }
  c.in.append(buf, static_cast<std::size_t>(n));
  std::size_t end = c.in.find('\n');
  if (end == std::string::npos) {
    if (c.in.size() > MAX_LINE) {
      queue(c,
            "err keytimer: the request line is longer than " + std::to_string(MAX_LINE) + " bytes");
      queue(c, "status 1");
      drop(c);
    }
    return false;
  }
  std::string line = c.in.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  c.request.line = line;
  c.at = phase::waiting;
  c.moved_ns = c.said_ns = monotonic_now_ns();
  watch_for(c);
  return true;
}

// The clients whose time ran out are dropped; those whose request waits
// hear that the timer is there.
void expire_clients() {
  const std::int64_t now = monotonic_now_ns();
  const std::int64_t idle = IDLE_S * NS_PER_S;
  for (client& c : clients) {
    if (c.gone) continue;
    if (c.pending() > 0 && now - c.moved_ns >= idle) {
      drop(c);  // it does not read
    } else if (c.at == phase::reading && now - c.moved_ns >= idle) {
      queue(c, "err keytimer: no request line came within " + std::to_string(IDLE_S) +
                   " s; the connection is closed");
      queue(c, "status 1");
      drop(c);
    } else if (c.at == phase::waiting && now - c.said_ns >= ALIVE_S * NS_PER_S) {
      queue(c, "alive");
    }
  }
}

// After its last line: closed once that went.
void finish(client& c) {
  c.at = phase::closing;
  c.more = false;
  if (c.pending() == 0)
    drop(c);
  else
    watch_for(c);
}

// What came on a client.
void on_client(int, short revents, void* data) {
  client& c = *static_cast<client*>(data);
  if (c.gone) return;
  bool ready = false;
  if ((revents & POLLIN) && c.at == phase::reading) ready = read_client(c);
  if (c.gone) return;
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
    drop(c);  // gone: its request's work stops
    return;
  }
  if (revents & POLLOUT) {
    flush(c);
    if (c.at == phase::closing && c.pending() == 0) drop(c);
    if (c.more && c.pending() < OUTPUT_WAITS_AT) ready = true;
  }
  if (ready) request_ready();
}

void on_listener(int, short, void*) {
  sweep();
  accept_clients();
}

// The clients' times: those whose time ran out go, the alive lines that
// are due are sent.
void on_clients_time(void*) {
  expire_clients();
  sweep();
  arm_clients_time();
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

// A user's or a group's name, else its number.
std::string user_name(uid_t uid) {
  const passwd* p = ::getpwuid(uid);
  return p ? p->pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  const group* g = ::getgrgid(gid);
  return g ? g->gr_name : std::to_string(gid);
}

// The line after "PATH: Permission denied", from the socket itself.
std::string who_may_ask_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return who_may_ask(path, user_name(st.st_uid), group_name(st.st_gid), (st.st_mode & S_IWGRP) != 0,
                     ::getuid());
}

}  // namespace

// A service instance's socket (/run/keytimer/NAME/) belongs to the
// instance's user and group: Group= opens it to another group.
std::string who_may_ask(const std::string& path, const std::string& owner, const std::string& group,
                        bool group_may, unsigned asker) {
  std::string text = "keytimer: the timer serves root, its user " + owner;
  if (group_may) text += " and the members of the socket's group " + group;
  text += "; uid " + std::to_string(asker) + " is none of them: ask as root (sudo)";
  const std::string run = "/run/keytimer/";
  const std::size_t slash = path.find('/', run.size());
  if (path.compare(0, run.size(), run) == 0 && slash != std::string::npos &&
      path.find('/', slash + 1) == std::string::npos) {
    text += ", or open the socket to a group of yours: systemctl edit keytimer@" +
            path.substr(run.size(), slash - run.size()) +
            ", and under [Service] Group=GROUP, then restart it";
  } else {
    text += " or as one of them";
  }
  return text;
}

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
  watch_fd(listener, POLLIN, on_listener, nullptr);
  clients_time = add_deadline(NO_DEADLINE, on_clients_time, nullptr);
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
  for (client& c : clients) {
    if (c.gone || c.at != phase::waiting) continue;
    queue(c, "err keytimer: the timer ended before it carried out \"" + c.request.line + "\"");
    queue(c, "status 1");
  }
  for (client& c : clients) drop(c);
  clients.clear();
  remove_deadline(clients_time);
  clients_time = -1;
  if (listener >= 0) {
    unwatch_fd(listener);
    forget_watched_fd(listener);
    ::close(listener);
    ::unlink(listening_path.c_str());
  }
  listener = -1;
  listening_path.clear();
}

void set_request_listener(void (*listener)()) {
  request_listener = listener;
}

bool request_work_waits() {
  if (serving) return false;
  for (const client& c : clients)
    if (!c.gone && c.more && c.pending() < OUTPUT_WAITS_AT) return true;
  return false;
}

bool request_pending() {
  for (const client& c : clients)
    if (!c.gone && c.at == phase::waiting) return true;
  return false;
}

bool serving_request() {
  return serving;
}

bool request_output_waits() {
  return active && active->of().pending() > OUTPUT_WAITS_AT;
}

void serve_requests(const request_handler& handler) {
  if (serving) return;
  for (auto it = clients.begin(); it != clients.end(); ++it) {
    client& c = *it;
    if (c.gone || c.at != phase::waiting) continue;
    if (client_gone(c.fd)) {
      drop(c);
      continue;
    }
    // Work in slices goes on once its client has read what came before.
    if (c.more && c.pending() >= OUTPUT_WAITS_AT) continue;
    console& timer = current_console();
    request_console rc(c, timer);
    active = &rc;
    served = &c;
    serving = true;
    set_console(&rc);
    int status = handler(c.request);
    set_console(&timer);
    serving = false;
    served = nullptr;
    active = nullptr;
    rc.flush();
    if (c.gone) continue;  // went away, or stopped reading: its work ends
    c.more = status == MORE;
    if (status == MORE || status == LATER) continue;
    c.request.more = nullptr;
    rc.send_line("status " + std::to_string(status));
    finish(c);
  }
  sweep();
  arm_clients_time();
}

void abandon_request(int status) {
  if (!active) return;
  request_console* c = active;
  active = nullptr;
  served = nullptr;
  serving = false;
  set_console(&c->timer());
  c->flush();
  c->send_line("status " + std::to_string(status));
  drop(c->of());  // what the socket did not take is lost: the program ends
}

int connect_control_socket(const std::string& device_path, pid_t* pid, std::string* refused) {
  const std::string name = socket_name_of(device_path);
  for (const std::string& folder : client_folders()) {
    const std::string path = folder + "/" + name;
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) continue;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_un a = address_of(path);
    // A full queue (a timer that does not accept: a stopped one) is tried
    // again for ANSWER_WAIT_S seconds, without ever blocking.
    const std::int64_t give_up = monotonic_now_ns() + ANSWER_WAIT_S * NS_PER_S;
    int r;
    while ((r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) != 0 &&
           (errno == EAGAIN || errno == EINTR) && monotonic_now_ns() < give_up) {
      const timespec pause{0, 10 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
    if (r == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      ucred cred{};
      socklen_t len = sizeof cred;
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
      if (pid) *pid = cred.pid;
      return fd;
    }
    int e = errno;
    ::close(fd);
    if (e == EACCES && refused && refused->empty()) {
      *refused = path + ": " + std::strerror(e);
      const std::string who = who_may_ask_at(path);
      if (!who.empty()) *refused += "\n" + who;
    }
    if (e == EAGAIN && refused && refused->empty())
      *refused = path + ": the timer took no connection for " + std::to_string(ANSWER_WAIT_S) +
                 " s (a stopped process?)";
  }
  return -1;
}

bool send_request_line(const std::string& line) {
  return active && active->send_line(line);
}

console& timer_console() {
  return active ? active->timer() : current_console();
}

void tell_timer(const std::string& line, int stream) {
  const std::string text = line + "\n";
  console& c = active ? active->timer() : current_console();
  c.write(stream, text.data(), text.size());
}

namespace {

// "the timer at PATH (pid N)": the peer of the client's socket.
std::string peer_of(int fd) {
  sockaddr_un a{};
  socklen_t len = sizeof a;
  std::string path = "the control socket";
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
      len > offsetof(sockaddr_un, sun_path) && a.sun_path[0] != '\0')
    path = std::string(a.sun_path, strnlen(a.sun_path, sizeof a.sun_path));
  ucred cred{};
  len = sizeof cred;
  getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
  return "the timer at " + path + " (pid " + std::to_string(cred.pid) + ")";
}

}  // namespace

namespace {

// The client's wait for its answer, in the loop: what came on the socket,
// and the deadline of the timer's silence.
struct answer_wait {
  int fd = -1;
  std::string in;
  bool closed = false;  // the timer closed its end: what came is still read
  bool silent = false;  // nothing came for ANSWER_WAIT_S seconds
  long came = 0;        // reads, the end among them
  int give_up = -1;     // the loop's deadline
};

void read_answer_bytes(int fd, short, void* data) {
  answer_wait& a = *static_cast<answer_wait*>(data);
  char buf[4096];
  const ssize_t got = ::read(fd, buf, sizeof buf);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  ++a.came;
  if (got <= 0) {
    a.closed = true;
    unwatch_fd(fd);
    move_deadline(a.give_up, NO_DEADLINE);
    return;
  }
  a.in.append(buf, static_cast<std::size_t>(got));
  // Something came: the timer is there (a byte read in the same turn as
  // the deadline takes its silence back).
  a.silent = false;
  move_deadline(a.give_up, monotonic_now_ns() + ANSWER_WAIT_S * NS_PER_S);
}

void answer_late(void* data) {
  answer_wait& a = *static_cast<answer_wait*>(data);
  // While the prompt is open the user's answer comes first.
  if (prompt_open()) {
    move_deadline(a.give_up, monotonic_now_ns() + ANSWER_WAIT_S * NS_PER_S);
    return;
  }
  a.silent = true;
}

// Out of the loop, then closed.
void close_answer(answer_wait& a) {
  if (a.fd < 0) return;
  unwatch_fd(a.fd);
  remove_deadline(a.give_up);
  a.give_up = -1;
  forget_watched_fd(a.fd);
  ::close(a.fd);
  a.fd = -1;
}

}  // namespace

int run_request(int fd, const std::string& line, const answer_handler& on_line) {
  send_all(fd, line + "\n");
  answer_wait a;
  // Out of the loop however the run ends (a signal's end, which a test's
  // catcher turns into an exception, among them).
  struct registered {
    answer_wait& a;
    ~registered() { close_answer(a); }
  } registration{a};
  a.fd = fd;
  // The timer that runs says something at least once a second.
  a.give_up = add_deadline(monotonic_now_ns() + ANSWER_WAIT_S * NS_PER_S, answer_late, &a);
  watch_fd(fd, POLLIN, read_answer_bytes, &a);
  for (;;) {
    // While the Ctrl-C prompt is open the answer is read but waits: the
    // timer goes on, and nothing is printed under the prompt.
    std::size_t end;
    while (!prompt_open() && (end = a.in.find('\n')) != std::string::npos) {
      std::string l = a.in.substr(0, end);
      a.in.erase(0, end + 1);
      if (l.compare(0, 4, "out ") == 0) {
        out_printf("%s\n", l.c_str() + 4);
      } else if (l.compare(0, 4, "err ") == 0) {
        err_printf("%s\n", l.c_str() + 4);
      } else if (l.compare(0, 7, "status ") == 0) {
        close_answer(a);
        return std::atoi(l.c_str() + 7);
      } else if (l == "alive") {
        // the timer is there
      } else if (on_line) {
        const std::size_t blank = l.find(' ');
        const std::string kind = l.substr(0, blank);
        const std::string text = blank == std::string::npos ? "" : l.substr(blank + 1);
        if (!on_line(kind, text)) {
          close_answer(a);  // the timer hears it and stops
          return 1;
        }
      }
    }
    if (a.closed && !prompt_open()) break;
    if (a.silent) {
      // Nothing for the whole time: a timer that does not run (stopped).
      const std::string who = peer_of(a.fd);
      close_answer(a);
      err_printf("keytimer: %s did not answer for %d s; the request \"%s\" is given up\n",
                 who.c_str(), ANSWER_WAIT_S, line.c_str());
      return 1;
    }
    // Until something comes, the timer's silence runs out or the prompt
    // opens or closes (the signals are the loop's: Ctrl-C asks, as in a
    // direct run; a reload is the timer's; a resized terminal ends nothing;
    // the others end the program).
    const long before = a.came;
    const bool was_open = prompt_open();
    run_until([&] { return a.came != before || a.silent || prompt_open() != was_open; },
              NO_DEADLINE);
  }
  close_answer(a);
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

pid_t device_lock_holder(const std::string& device_path) {
  struct stat st {};
  if (::stat(device_path.c_str(), &st) != 0) return 0;
  // "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF": the holder, and the
  // file as the major and minor (hex) of its file system and its inode. A
  // line with "->" waits for the lock and holds nothing.
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    char kind[16], advisory[16], mode[16];
    long pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (line.find("->") != std::string::npos) continue;
    const char* fields = std::strchr(line.c_str(), ':');
    if (!fields || std::sscanf(fields + 1, "%15s %15s %15s %ld %x:%x:%llu", kind, advisory, mode,
                               &pid, &major, &minor, &inode) != 7)
      continue;
    if (std::strcmp(kind, "FLOCK") == 0 && pid > 0 && major == ::major(st.st_dev) &&
        minor == ::minor(st.st_dev) && inode == static_cast<unsigned long long>(st.st_ino))
      return static_cast<pid_t>(pid);
  }
  return 0;
}

std::string program_of(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::string describe_holder(pid_t pid) {
  std::string text = "a keytimer timer, pid " + std::to_string(pid);
  const std::string unit = holder_unit(pid);
  if (!unit.empty()) text += " (" + unit + ")";
  return text;
}

}  // namespace keytimer::platform
