// The simulated unit as a program: its link, its log, the line over a real
// pseudo-terminal, opened and closed the way keytimer opens a device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "unitsim_launcher.h"

namespace {

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The program's end of the line, opened as keytimer opens a device.
class line {
 public:
  explicit line(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ~line() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  void send(const std::string& s) {
    ASSERT_EQ(static_cast<ssize_t>(s.size()), write(fd_, s.data(), s.size()));
  }
  // Reads until `n` bytes have come or the seconds pass.
  std::string read_bytes(size_t n, double seconds = 2) {
    std::string got;
    double end = now_s() + seconds;
    while (got.size() < n && now_s() < end) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[4096];
      ssize_t k = read(fd_, buf, std::min(sizeof buf, n - got.size()));
      if (k <= 0) break;
      got.append(buf, static_cast<size_t>(k));
    }
    return got;
  }
  // Whatever arrives within the seconds.
  std::string read_for(double seconds) { return read_bytes(1 << 20, seconds); }

 private:
  int fd_ = -1;
};

const std::string PHRASE = "/XE Pondwinter FOB.\r";

TEST(UnitsimE2E, AnswersTheConnectionAndLogsKeyCodesThenRemovesItsLink) {
  e2e::unit_sim unit;
  unit.start({});
  struct stat st;
  ASSERT_EQ(0, lstat(unit.link().c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  {
    line l(unit.link());
    ASSERT_GE(l.fd(), 0) << std::strerror(errno);
    l.send("c\r/c\r");
    EXPECT_EQ("?\r\nOk\r\n", l.read_bytes(7));
    l.send(PHRASE);
    l.send("\r12\r");
    l.send("\r");
    ASSERT_TRUE(unit.wait_for_event("cr", 2));
  }
  e2e::result r = unit.stop();
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("unitsim: ready on " + unit.link() + "\n", r.out);
  EXPECT_NE(0, lstat(unit.link().c_str(), &st)) << "the link is left behind";
  std::vector<std::string> want = {"start " + unit.link(),
                                   "open",
                                   "probe c",
                                   "probe /c",
                                   "phrase ok",
                                   "cr",
                                   "key 12",
                                   "cr",
                                   "close",
                                   "stop"};
  EXPECT_EQ(want, unit.events());
}

}  // namespace
