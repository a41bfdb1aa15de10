#include "runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "options.h"
#include "unit.h"

namespace unitsim {
namespace {

// An unpaced line sends chunks of FAST_CHUNK bytes, FAST_CHAR_US apart per
// byte (about 80,000 bytes a second).
constexpr int FAST_CHUNK = 16;
constexpr std::int64_t FAST_CHAR_US = 12;

std::int64_t clock_us(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
std::int64_t realtime_us() {
  return clock_us(CLOCK_REALTIME);
}
std::int64_t mono_us() {
  return clock_us(CLOCK_MONOTONIC);
}

// Characters follow each other on a grid of character times, so that the
// rate is the line's even when a wake-up comes late; after a pause longer
// than a character (nothing to send, or a late wake-up) the grid starts
// afresh, so a late character never lets a run of them out at once.
std::int64_t next_slot(std::int64_t due, std::int64_t took) {
  std::int64_t now = mono_us();
  if (due < now - took) due = now;
  return due + took;
}

void message(const std::string& text) {
  std::fprintf(stderr, "unitsim: %s\n", text.c_str());
}

// Links `target` at `path`: a link already there is replaced (atomically);
// anything else at `path` is an error.
bool make_link(const std::string& target, const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    message(path + " exists and is not a link; not replacing it");
    return false;
  }
  // A new name beside it, then renamed over it; an existing name is never
  // taken (symlink does not replace).
  std::string tmp;
  for (int tries = 0;; ++tries) {
    tmp = path + ".unitsim-" + std::to_string(getpid()) + "-" + std::to_string(tries);
    if (symlink(target.c_str(), tmp.c_str()) == 0) break;
    if (errno != EEXIST || tries == 100) {
      message("cannot link " + path + ": " + std::strerror(errno));
      return false;
    }
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    message("cannot link " + path + ": " + std::strerror(errno));
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Removes the link if it is still ours.
void remove_link(const std::string& target, const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n < 0) return;
  buf[n] = 0;
  if (target == buf) unlink(path.c_str());
}

class session {
 public:
  session(const options& o, key_store& keys, std::FILE* log)
      : o_(o),
        log_(log),
        unit_(o.unit, keys, [this](std::int64_t us, const std::string& e) { write_log(us, e); }) {
    if (o.baud > 0) {
      char_us_ = (10 * 1000000 + o.baud - 1) / o.baud;
      prctl(PR_SET_TIMERSLACK, 1UL);  // wake on the character time, not 50 us later
    }
  }
  ~session() {
    if (master_ >= 0) close(master_);
    if (notify_ >= 0) close(notify_);
  }

  bool open_terminal();
  int loop(int stop_fd);
  void finish();
  void write_log(std::int64_t us, const std::string& e) {
    if (!log_) return;
    std::fprintf(log_, "%lld %s\n", static_cast<long long>(us), e.c_str());
    std::fflush(log_);
  }

 private:
  void read_master(std::int64_t limit);
  void write_master();
  void notify_events();
  void look_for_program();
  void line_down();
  void hang_up();
  short master_state() const {
    pollfd p = {master_, POLLIN, 0};
    return poll(&p, 1, 0) > 0 ? p.revents : 0;
  }

  const options& o_;
  std::FILE* log_;
  unit unit_;
  int master_ = -1, notify_ = -1;
  std::string slave_path_;
  bool up_ = false;                         // a program has the line open
  int own_opens_ = 0;                       // IN_OPEN events of our own clean-up opens
  std::int64_t char_us_ = 0;                // one character time, 0 when not paced
  std::int64_t next_tx_ = 0, next_rx_ = 0;  // monotonic
  bool hung_up_ = false;
  std::string tx_pending_;   // taken from the unit, not yet taken by the terminal
  bool tx_blocked_ = false;  // the terminal took no more: wait for POLLOUT
};

bool session::open_terminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    message(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    return false;
  }
  char name[256];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    message(std::string("cannot name the pseudo-terminal: ") + std::strerror(errno));
    return false;
  }
  slave_path_ = name;
  if (o_.raw) {
    // The settings stay with the terminal while the master is open.
    int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t;
    if (slave < 0 || tcgetattr(slave, &t) != 0) {
      message(slave_path_ + ": " + std::strerror(errno));
      if (slave >= 0) close(slave);
      return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // An unpaced line says 9600 baud, the rate of the unit's line.
    speed_t speed = B9600;
    bool known = o_.baud == 0 || line_speed(o_.baud, &speed);
    if (!known || cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0 ||
        tcsetattr(slave, TCSANOW, &t) != 0) {
      message(slave_path_ + ": cannot set the line to " + std::to_string(o_.baud ? o_.baud : 9600) +
              " baud: " + std::strerror(known ? errno : EINVAL));
      close(slave);
      return false;
    }
    close(slave);
  }
  notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_ < 0 || inotify_add_watch(notify_, name, IN_OPEN) < 0) {
    message(slave_path_ + ": cannot watch opens: " + std::strerror(errno));
    return false;
  }
  return make_link(slave_path_, o_.link);
}

void session::notify_events() {
  alignas(inotify_event) char buf[4096];
  bool opened = false;
  for (;;) {
    ssize_t n = read(notify_, buf, sizeof buf);
    if (n <= 0) break;
    opened = true;  // only IN_OPEN is watched; what counts is the master's mark
  }
  if (opened && !up_) look_for_program();
}

// Someone opened the slave while nobody had it: a program, unless the mark
// of a closed line is back and it was our own clean-up open. An opener that
// has come and gone already (stty) still makes an opening of the line.
void session::look_for_program() {
  short s = master_state();
  bool gone = s & POLLHUP;
  if (gone && !(s & POLLIN) && own_opens_ > 0) {
    own_opens_ = 0;
    return;
  }
  own_opens_ = 0;
  up_ = true;
  next_tx_ = next_rx_ = mono_us();
  unit_.line_opened(realtime_us());
  if (gone) line_down();
}

// The last program has closed the line and what it sent has been read.
void session::line_down() {
  read_master(1 << 20);
  up_ = false;
  tx_pending_.clear();
  tx_blocked_ = false;
  // Clear what the last program left (its exclusive mode, unread input) only
  // while the line is still free: a program that has opened it again since
  // holds its own exclusive mode, and must keep it. The close is logged after
  // it, so that whoever waits for the close finds the line clean.
  if (master_state() & POLLHUP) {
    int fd = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ioctl(fd, TIOCNXCL);
      tcflush(fd, TCIFLUSH);
      close(fd);
      ++own_opens_;
    }
  }
  unit_.line_closed(realtime_us());
}

void session::read_master(std::int64_t limit) {
  char buf[4096];
  while (limit > 0 && master_ >= 0) {
    ssize_t n = read(master_, buf, static_cast<size_t>(std::min<std::int64_t>(limit, sizeof buf)));
    if (n <= 0) return;
    unit_.receive(std::string(buf, static_cast<size_t>(n)), realtime_us());
    limit -= n;
    if (unit_.wants_hangup()) return;
  }
}

// Sends what may go now: on a paced line one character, else a small chunk.
// Bytes taken from the unit are the line's from then on: what the terminal
// does not take at once waits in tx_pending_ for room.
void session::write_master() {
  const bool paced = char_us_ > 0;
  if (tx_pending_.empty()) {
    // whole-reply: everything that may go, in one write.
    const std::size_t chunk = o_.unit.whole_reply ? ~std::size_t{0} : paced ? 1 : FAST_CHUNK;
    std::uint8_t b;
    while (tx_pending_.size() < chunk && unit_.next_byte(&b)) tx_pending_ += static_cast<char>(b);
  }
  if (tx_pending_.empty()) return;
  ssize_t w = write(master_, tx_pending_.data(), tx_pending_.size());
  if (w <= 0) {
    tx_blocked_ = true;  // the terminal is full: wait until it takes more
    return;
  }
  tx_pending_.erase(0, static_cast<size_t>(w));
  next_tx_ = next_slot(next_tx_, w * (paced ? char_us_ : FAST_CHAR_US));
}

// The device goes away: its name first, then the line.
void session::hang_up() {
  hung_up_ = true;
  up_ = false;
  remove_link(slave_path_, o_.link);
  close(master_);
  master_ = -1;
}

int session::loop(int stop_fd) {
  for (;;) {
    std::int64_t now = mono_us();
    if (!hung_up_) unit_.tick(realtime_us());
    if (!hung_up_ && unit_.wants_hangup()) hang_up();

    bool tx_wait = false;  // waiting for the character time
    if (up_ && !tx_blocked_ && (!tx_pending_.empty() || unit_.has_output())) {
      if (now < next_tx_) {
        tx_wait = true;
      } else {
        write_master();
        if (!tx_blocked_) continue;
      }
    }

    pollfd fds[3];
    int nfds = 0;
    fds[nfds++] = {stop_fd, POLLIN, 0};
    int notify_at = -1, master_at = -1;
    if (!hung_up_) {
      notify_at = nfds;
      fds[nfds++] = {notify_, POLLIN, 0};
    }
    // While nobody has the line the master only says so (POLLHUP): it is
    // not watched then, the next IN_OPEN is.
    bool rx_paced = char_us_ > 0 && now < next_rx_;
    if (up_ && (!rx_paced || tx_blocked_)) {
      master_at = nfds;
      short events = static_cast<short>((rx_paced ? 0 : POLLIN) | (tx_blocked_ ? POLLOUT : 0));
      fds[nfds++] = {master_, events, 0};
    }

    std::int64_t wait = -1;  // microseconds
    auto sooner = [&](std::int64_t us) {
      us = std::max<std::int64_t>(us, 0);
      if (wait < 0 || us < wait) wait = us;
    };
    if (tx_wait) sooner(next_tx_ - now);
    if (up_ && rx_paced) sooner(next_rx_ - now);
    if (!hung_up_ && unit_.next_timer() >= 0) sooner(unit_.next_timer() - realtime_us());

    timespec ts{static_cast<time_t>(wait / 1000000), static_cast<long>(wait % 1000000) * 1000};
    int r = ppoll(fds, static_cast<nfds_t>(nfds), wait < 0 ? nullptr : &ts, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      message(std::string("poll: ") + std::strerror(errno));
      return 1;
    }
    if (fds[0].revents) return 0;
    if (notify_at >= 0 && fds[notify_at].revents) notify_events();
    if (master_at >= 0 && up_) {
      short ev = fds[master_at].revents;
      if (ev & POLLOUT) tx_blocked_ = false;
      if (ev & POLLIN) {
        read_master(char_us_ > 0 ? 1 : 1 << 16);
        if (char_us_ > 0) next_rx_ = next_slot(next_rx_, char_us_);
      } else if (ev & (POLLHUP | POLLERR)) {
        line_down();
      }
    }
  }
}

// At the end: openings and closes that came before the stop still count.
void session::finish() {
  if (!hung_up_) {
    notify_events();
    if (up_ && (master_state() & POLLHUP)) line_down();
  }
  remove_link(slave_path_, o_.link);
}

}  // namespace

int run_unit(const options& o, key_store& keys, int stop_fd, std::FILE* ready) {
  std::FILE* log = nullptr;
  if (o.log == "-") {
    log = stderr;
  } else if (!o.log.empty()) {
    log = std::fopen(o.log.c_str(), "w");
    if (!log) {
      message(o.log + ": " + std::strerror(errno));
      return 1;
    }
  }
  int status = 1;
  {
    session s(o, keys, log);
    if (s.open_terminal()) {
      s.write_log(realtime_us(), "start " + o.link);
      std::fprintf(ready, "unitsim: ready on %s\n", o.link.c_str());
      std::fflush(ready);
      status = s.loop(stop_fd);
      s.finish();
      s.write_log(realtime_us(), "stop");
    }
  }
  if (status == 0 && !o.save_keys.empty()) {
    std::string error;
    if (!keys.save(o.save_keys, &error)) {
      message(error);
      status = 1;
    }
  }
  if (log && log != stderr) std::fclose(log);
  return status;
}

}  // namespace unitsim
