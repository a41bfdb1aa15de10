#include "platform/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/control_socket.h"
#include "platform/process.h"
#include "platform/watch.h"

namespace keytimer::platform {
namespace {

bool same_name(const char* a, const char* b) {
  return strcasecmp(a, b) == 0;
}

// The speeds the line is set to or found at, with their termios codes.
struct speed_code {
  int baud;
  speed_t code;
};
constexpr speed_code speeds[] = {
    {300, B300},   {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

speed_t speed_of(int baud) {
  for (const speed_code& s : speeds)
    if (s.baud == baud) return s.code;
  return B0;
}

// 0 for a code not above.
long baud_of(speed_t code) {
  for (const speed_code& s : speeds)
    if (s.code == code) return s.baud;
  return 0;
}

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

long long monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

line* installed = nullptr;

// "held by another program", and which when it is a keytimer timer that
// answers on the device's control socket.
std::string held_by(const std::string& path) {
  pid_t pid = 0;
  int fd = connect_control_socket(path, &pid, nullptr);
  if (fd < 0) return "held by another program";
  ::close(fd);
  return "held by another program: " + describe_holder(pid);
}

}  // namespace

std::string device_file_name(const std::string& path) {
  // Made absolute and without doubled "/", so that two spellings of one path
  // give one name.
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    if (char* cwd = ::getcwd(nullptr, 0)) {
      full = std::string(cwd) + "/" + full;
      std::free(cwd);
    }
  }
  std::string simple;
  for (char c : full)
    if (c != '/' || simple.empty() || simple.back() != '/') simple.push_back(c);
  // Under /dev the name starts after it; elsewhere the path's first "/" is
  // kept, as "-", so that no path outside /dev takes the name of one in it.
  std::size_t from = simple.compare(0, 5, "/dev/") == 0 ? 5 : 0;
  std::string name;
  for (std::size_t i = from; i < simple.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(simple[i]);
    if (c == '/') {
      name.push_back('-');
    } else if (c == '-' || c == '\\' || c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      name += hex;
    } else {
      name.push_back(static_cast<char>(c));
    }
  }
  return name;
}

std::string tty_path(const char* ttydev) {
  if (same_name(ttydev, "AUX")) return "/dev/ttyS0";
  for (int i = 1; i <= 4; ++i) {
    char com[5] = {'C', 'O', 'M', static_cast<char>('0' + i), '\0'};
    if (same_name(ttydev, com)) return "/dev/ttyS" + std::to_string(i - 1);
  }
  return ttydev;
}

void tty::configure(const line_config& config) {
  config_ = config;
  failed_ = false;
}

tty::open_result tty::open() {
  if (fd_ >= 0) return opened;
  // In test mode nothing is sent or received: the device is not opened at
  // all, so its lock and its settings stay with whoever has them.
  if (config_.optional) return absent;
  if (failed_) return absent;
  const char* ttydev = config_.ttydev.c_str();
  std::string path = tty_path(ttydev);
  name_ = path == ttydev ? path : path + " (" + ttydev + ")";

  // Each refusal: the message, and the caller ends the program.
  auto refuse = [&](int fd, const std::string& why) {
    if (fd >= 0) ::close(fd);
    failed_ = true;
    err_error("open_tty: %s\n", why.c_str());
    return refused;
  };

  // O_NONBLOCK so that the open does not wait for a modem's carrier.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == EBUSY) return refuse(-1, "tty device " + name_ + " is " + held_by(path));
    return refuse(-1, "can't open tty device " + name_ + " (" + std::strerror(e) + ")");
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    if (e == EWOULDBLOCK) return refuse(fd, "tty device " + name_ + " is " + held_by(path));
    return refuse(fd, "can't lock tty device " + name_ + " (" + std::strerror(e) + ")");
  }
  termios found;
  if (tcgetattr(fd, &found) != 0)
    return refuse(fd, name_ + " is not a tty device (" + std::strerror(errno) + ")");
  if (ioctl(fd, TIOCEXCL) != 0)
    return refuse(fd, "can't take tty device " + name_ + " (" + std::strerror(errno) + ")");
  // The descriptor stays non-blocking: reads are made after poll, and a
  // write that finds the output queue full waits in poll.

  saved_ = found;
  fd_ = fd;
  char_ns_ = -1;
  closing_ = false;
  lost_ = false;
  if (!close_registered_) {
    close_registered_ = true;
    at_process_end([this] {
      close_registered_ = false;
      close();
    });
  }
  return opened;
}

bool tty::set_raw(int baud, int data_bits, bool two_stop, int parity) {
  if (fd_ < 0) return true;
  speed_t speed = speed_of(baud);
  auto refuse = [&](const std::string& what) {
    err_error("set_line: tty device %s did not take the settings (%s)\n", name_.c_str(),
              what.c_str());
    return false;
  };
  if (speed == B0) return refuse("speed " + std::to_string(baud));

  termios t = saved_;
  cfmakeraw(&t);
  tcflag_t size = data_bits == 5 ? CS5 : data_bits == 6 ? CS6 : data_bits == 7 ? CS7 : CS8;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= size | CLOCAL | CREAD;
  if (parity != 0) t.c_cflag |= PARENB | (parity == 1 ? PARODD : 0);
  if (two_stop) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | ISTRIP);
  t.c_iflag |= IGNPAR | IGNBRK;
  if (parity != 0) t.c_iflag |= INPCK;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  char_ns_ = -1;  // read again from the new settings
  if (tcsetattr(fd_, TCSANOW, &t) != 0) return refuse(std::strerror(errno));

  termios back;
  if (tcgetattr(fd_, &back) != 0) return refuse(std::strerror(errno));
  if (cfgetospeed(&back) != speed || cfgetispeed(&back) != speed)
    return refuse("speed " + std::to_string(baud));
  if ((back.c_cflag & CSIZE) != size) return refuse(std::to_string(data_bits) + " data bits");
  if ((back.c_cflag & (PARENB | PARODD)) != (t.c_cflag & (PARENB | PARODD)))
    return refuse(parity == 0 ? "no parity" : parity == 1 ? "odd parity" : "even parity");
  if ((back.c_cflag & CSTOPB) != (t.c_cflag & CSTOPB))
    return refuse(two_stop ? "2 stop bits" : "1 stop bit");
  if ((back.c_cflag & (CLOCAL | CREAD | CRTSCTS)) != (CLOCAL | CREAD))
    return refuse("CLOCAL, CREAD, no CRTSCTS");
  if (back.c_iflag & (IXON | IXOFF | IXANY)) return refuse("no IXON, IXOFF, IXANY");
  if (back.c_lflag & (ICANON | ECHO | ISIG)) return refuse("raw");
  return true;
}

void tty::flush_input() {
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
}

long tty::write_some(const std::uint8_t* bytes, std::size_t n, const char* operation) {
  if (fd_ < 0 || lost_) return -1;
  for (;;) {
    ssize_t w = ::write(fd_, bytes, n);
    if (w > 0) return static_cast<long>(w);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) return 0;
    report_lost(operation, w < 0 ? std::strerror(errno) : "nothing written");
    return -1;
  }
}

long tty::output_queued() {
  int queued = 0;
  if (fd_ < 0 || ioctl(fd_, TIOCOUTQ, &queued) != 0) return -1;
  return queued;
}

std::int64_t tty::char_ns() {
  if (char_ns_ >= 0) return char_ns_;
  termios t;
  if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return 0;
  const long baud = baud_of(cfgetispeed(&t));
  const tcflag_t size = t.c_cflag & CSIZE;
  const int data = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
  const int bits = 1 + data + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);
  char_ns_ = baud > 0 ? bits * 1000000000LL / baud : 0;
  return char_ns_;
}

long tty::read_some(std::uint8_t* bytes, std::size_t n, const char* operation) {
  if (fd_ < 0 || lost_) return -1;
  for (;;) {
    ssize_t r = ::read(fd_, bytes, n);
    if (r > 0) return static_cast<long>(r);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) return 0;
    pollfd p{fd_, 0, 0};
    bool hangup = poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
    if (r == 0 && !hangup) {
      // In canonical mode (the line as the user set it) the unit's
      // end-of-file character reads as nothing: the byte was that character.
      termios t;
      if (tcgetattr(fd_, &t) == 0 && (t.c_lflag & ICANON)) {
        bytes[0] = t.c_cc[VEOF];
        return 1;
      }
    }
    int e = errno;
    report_lost(operation, hangup ? "hang-up" : r == 0 ? "end of file" : std::strerror(e));
    return -1;
  }
}

void tty::report_lost(const char* operation, const char* reason) {
  if (closing_ || lost_) return;
  lost_ = true;
  err_error("%s: tty device %s went away (%s)\n", operation, name_.c_str(), reason);
}

void tty::close() {
  if (fd_ < 0) return;
  closing_ = true;
  // Let what was sent go out, for a while; drop only what is still queued
  // then, so that the close does not wait on it. A flush after a drain that
  // ended would throw away what a pseudo-terminal still holds for its reader
  // (TIOCOUTQ does not count it): the last bytes sent would never arrive.
  long long deadline = monotonic_ms() + drain_limit_ms;
  int dropped = 0;
  for (;;) {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    if (monotonic_ms() >= deadline) {
      dropped = queued;
      tcflush(fd_, TCOFLUSH);
      break;
    }
    sleep_ms(10);
  }
  // An end whose last bytes could not go out says so, so that "...Done" is
  // not the last word about a key code that never reached the unit: the
  // line hung up at the end (after the last wait, which would have reported
  // it), or it did not take what was queued.
  pollfd p{fd_, 0, 0};
  bool gone = poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
  if (!lost_) {
    if (gone)
      err_warning(
          "close_tty: tty device %s went away (hang-up); the last bytes sent may not have "
          "reached it\n",
          name_.c_str());
    else if (dropped > 0)
      err_error(
          "close_tty: tty device %s did not take the last %d bytes in %d seconds; they "
          "were dropped\n",
          name_.c_str(), dropped, drain_limit_ms / 1000);
  }
  tcsetattr(fd_, TCSANOW, &saved_);
  ioctl(fd_, TIOCNXCL);
  flock(fd_, LOCK_UN);
  forget_watched_fd(fd_);
  ::close(fd_);
  fd_ = -1;
  // A closed line is not a lost one: a wait after the close idles on the
  // clock, as before the open. closing_ stays: a read or write that fails
  // from now on is the close's doing, not the device's.
  lost_ = false;
}

tty& host_tty() {
  static tty t;
  return t;
}

line& current_line() {
  return installed ? *installed : host_tty();
}

void set_line(line* l) {
  installed = l;
}

}  // namespace keytimer::platform
