// The simulated unit as a program: its link, its log, the line over a real
// pseudo-terminal, opened and closed the way keytimer opens a device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "unitsim_launcher.h"

namespace {

using e2e::now_s;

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
  EXPECT_TRUE(unit.wait_closed());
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

// The line's ends: the realpath of the link (the terminal's slave).
std::string slave_of(const std::string& link) {
  char buf[4096];
  return realpath(link.c_str(), buf) ? std::string(buf) : std::string();
}

// Opens the path as another user would (nobody, when the test runs as root):
// 0 when it opens, else errno.
int open_as_other_user(const std::string& path) {
  if (geteuid() != 0) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return errno;
    close(fd);
    return 0;
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(200);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    _exit(fd < 0 ? errno : 0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 255;
}

TEST(UnitsimE2E, TheLineCanBeTakenExclusivelyAndOpenedAgainAfterIt) {
  e2e::unit_sim unit;
  unit.start({});
  std::string slave = slave_of(unit.link());
  ASSERT_FALSE(slave.empty());
  if (geteuid() == 0) {
    ASSERT_EQ(0, chmod(slave.c_str(), 0666));  // let nobody try (by the slave's own path:
  }                                            // the link's folder is private)
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    {
      line l(unit.link());
      ASSERT_GE(l.fd(), 0) << std::strerror(errno);
      // As keytimer takes a device: flock, then TIOCEXCL.
      ASSERT_EQ(0, flock(l.fd(), LOCK_EX | LOCK_NB));
      ASSERT_EQ(0, ioctl(l.fd(), TIOCEXCL));
      EXPECT_EQ(EBUSY, open_as_other_user(slave));
      int other = open(unit.link().c_str(), O_RDWR | O_NOCTTY);
      ASSERT_GE(other, 0);
      EXPECT_NE(0, flock(other, LOCK_EX | LOCK_NB));
      close(other);
      termios t;
      ASSERT_EQ(0, tcgetattr(l.fd(), &t));
      EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG));
      EXPECT_EQ(0u, t.c_iflag & (IXON | IXOFF | ICRNL));
      EXPECT_EQ(0u, t.c_oflag & OPOST);
      EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & CSIZE);
      l.send("c\r/c\r");
      EXPECT_EQ("?\r\nOk\r\n", l.read_bytes(7));
      l.send(PHRASE + "/r 0,0\r");
      EXPECT_EQ("Ng\r\n", l.read_bytes(4));
      // Only the superuser's unitsim can clear it for a program that does
      // not (it must open the line for that); keytimer clears its own.
      if (geteuid() != 0) ioctl(l.fd(), TIOCNXCL);
    }
    // The last close clears the exclusive mode, as a real device's close does.
    double end = now_s() + 2;
    while (open_as_other_user(slave) != 0 && now_s() < end) usleep(5000);
    EXPECT_EQ(0, open_as_other_user(slave));
    // The probes above open the line too: the unit cleans up after each, and
    // the next run must not take the line before that.
    EXPECT_TRUE(unit.wait_closed(2));
  }
}

TEST(UnitsimE2E, KeysAreLoadedSentAsStoredAndSavedAtTheEnd) {
  e2e::unit_sim unit;
  unit.dir().write("keys", "/r 0,1\n0aA1A2A3A4A5A6A7A8A9AA\n/r 5,40\r\n01ff\r\n");
  unit.start({"--keys", unit.file("keys"), "--save-keys", unit.file("saved")});
  {
    line l(unit.link());
    l.send("c\r/c\r" + PHRASE + "/r 0,1\r");
    EXPECT_EQ("?\r\nOk\r\n0a\r\n\r\nA1\r\nA2\r\nA3\r\nA4\r\nA5\r\nA6\r\nA7\r\nA8\r\nA9\r\nAA\r\n",
              l.read_bytes(53));
    l.send("/w 2,0 2\r");
    EXPECT_EQ("Ok\r\n", l.read_bytes(4));
    l.send("Ab\rcD\r");
    EXPECT_EQ("Ok\r\n", l.read_bytes(4));
    l.send("/w 0,1 0\r");
    EXPECT_EQ("Ok\r\nOk\r\n", l.read_bytes(8));
  }
  // SIGINT ends it as SIGTERM does: the keys are saved, the link removed.
  e2e::result r = unit.stop_with(SIGINT);
  EXPECT_EQ(0, r.status) << r.err;
  std::string saved = unit.dir().read("saved");
  EXPECT_EQ(0u, saved.find("/r 0,0\n00\n/r 0,1\n00\n/r 0,2\n00\n"));
  EXPECT_NE(std::string::npos, saved.find("/r 1,40\n00\n/r 2,0\n02AbcD\n/r 2,1\n00\n"));
  EXPECT_EQ(saved.size() - 13, saved.find("/r 5,40\n01ff\n"));
  struct stat st;
  EXPECT_NE(0, lstat(unit.link().c_str(), &st));
}

TEST(UnitsimE2E, RefusesBadKeyFilesAndPathsThatAreNotLinks) {
  e2e::temp_dir dir;
  dir.write("keys", "/r 0,0\n03A1\n");
  e2e::result r = e2e::run({UNITSIM_BIN, "--link", dir.file("line"), "--keys", dir.file("keys")});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("unitsim: " + dir.file("keys") +
                ":2: the length field gives 3 items (6 characters) but 2 follow it\n",
            r.err);

  dir.write("line", "a file the user keeps\n");
  r = e2e::run({UNITSIM_BIN, "--link", dir.file("line")});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("unitsim: " + dir.file("line") + " exists and is not a link; not replacing it\n",
            r.err);
  EXPECT_EQ("a file the user keeps\n", dir.read("line"));

  r = e2e::run({UNITSIM_BIN, "--fail", "sulky", "--link", dir.file("line")});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("unitsim: --fail sulky: unknown mode (see --help)\n", r.err);

  // A rate the line cannot take is refused, not quietly made 9600.
  r = e2e::run({UNITSIM_BIN, "--baud", "12345", "--link", dir.file("line")});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(0u, r.err.find("unitsim: --baud 12345: a line cannot take it (one of 50 75 "));

  r = e2e::run({UNITSIM_BIN, "--help"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(0u, r.out.find("usage: unitsim --link PATH [options]\n"));
}

// --version answers with the name and keytimer's own version, status 0,
// whatever else the line holds.
TEST(UnitsimE2E, VersionIsKeytimersVersion) {
  e2e::result keytimer = e2e::run({KEYTIMER_BIN, "--version"});
  ASSERT_EQ(0u, keytimer.out.find("keytimer ")) << keytimer.out;
  const std::string version = keytimer.out.substr(9, keytimer.out.find('\n') - 9);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{UNITSIM_BIN, "--version"},
        std::vector<std::string>{UNITSIM_BIN, "--link", "/nonexistent/line", "--version"}}) {
    SCOPED_TRACE(args.back());
    e2e::result r = e2e::run(args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("unitsim " + version + "\n", r.out);
    EXPECT_EQ("", r.err);
  }
}

// A key data file written by an old DOS editor (CR LF, a Ctrl-Z at the end)
// is read by the unit as keytimer reads it.
TEST(UnitsimE2E, KeyFilesAreReadAsKeytimerReadsThem) {
  e2e::unit_sim unit;
  unit.dir().write("keys", "/r 0,0\r\n01C3\r\n\x1a");
  unit.start({"--keys", unit.file("keys"), "--save-keys", unit.file("saved")});
  e2e::result r = unit.stop();
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, unit.dir().read("saved").find("/r 0,0\n01C3\n/r 0,1\n00\n"));
}

TEST(UnitsimE2E, AStaleLinkIsReplaced) {
  e2e::unit_sim unit;
  ASSERT_EQ(0, symlink("/dev/pts/no-such-terminal", unit.link().c_str()));
  unit.start({});
  std::string slave = slave_of(unit.link());
  EXPECT_EQ(0u, slave.find("/dev/pts/"));
  line l(unit.link());
  l.send("c\r");
  EXPECT_EQ("?\r\n", l.read_bytes(3));
}

TEST(UnitsimE2E, PacedLineTakesACharacterTimePerCharacterBothWays) {
  e2e::unit_sim unit;
  std::string data = "/r 0,0\n14";
  for (int i = 0; i < 20; ++i) data += "5A";
  unit.dir().write("keys", data + "\n");
  unit.start({"--baud", "9600", "--keys", unit.file("keys")});
  const double char_s = 10.0 / 9600;
  line l(unit.link());
  // Out of the unit: the reply to a read, 6 + 20 x 4 = 86 characters. The
  // time is taken from the request on: a reader that comes late to the
  // first byte finds the next ones already there, and would measure less
  // than the line took.
  double t0 = now_s();
  l.send("/r 0,0\r");
  std::string first = l.read_bytes(1);
  std::string rest = l.read_bytes(85, 3);
  double took = now_s() - t0;
  EXPECT_EQ("14\r\n\r\n", (first + rest).substr(0, 6));
  EXPECT_EQ(86u, first.size() + rest.size());
  EXPECT_GE(took, 86 * char_s);
  EXPECT_LT(took, 5 * 85 * char_s);
  // Into the unit: 100 CRs written at once arrive one character time apart.
  l.send(std::string(100, '\r'));
  double end = now_s() + 3;
  std::vector<e2e::unit_event> crs;
  while (crs.size() < 100 && now_s() < end) {
    usleep(20000);
    crs.clear();
    for (const auto& e : unit.entries())
      if (e.event == "cr") crs.push_back(e);
  }
  ASSERT_EQ(100u, crs.size());
  double spread = (crs.back().us - crs.front().us) / 1e6;
  EXPECT_GE(spread, 98 * char_s);
  EXPECT_LT(spread, 5 * 99 * char_s);
  // Never two characters within less than a character time of a third.
  for (size_t i = 2; i < crs.size(); ++i)
    EXPECT_GE(crs[i].us - crs[i - 2].us, static_cast<std::int64_t>(char_s * 1e6) - 100) << i;
}

TEST(UnitsimE2E, HangupClosesTheLineAndRemovesTheLink) {
  e2e::unit_sim unit({"--fail", "hangup"});
  line l(unit.link());
  l.send("c\r/c\r" + PHRASE);
  EXPECT_EQ("?\r\nOk\r\n", l.read_bytes(7));
  l.send("\r");
  ASSERT_TRUE(unit.wait_for_event("hangup", 2));
  // The program's end sees the hang-up: poll says so and a read gives 0 or EIO.
  pollfd p = {l.fd(), POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 2000));
  EXPECT_TRUE(p.revents & POLLHUP);
  char c;
  ssize_t n = read(l.fd(), &c, 1);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n << " " << std::strerror(errno);
  struct stat st;
  EXPECT_NE(0, lstat(unit.link().c_str(), &st));
  e2e::result r = unit.stop();
  EXPECT_EQ(0, r.status) << r.err;
}

TEST(UnitsimE2E, XoffFromTheProgramHoldsABurstAndNotAFlood) {
  const std::string xoff = "\x13", xon = "\x11";
  std::string want;
  for (int i = 0; i < 12500; ++i) {
    char b[16];
    snprintf(b, sizeof b, "%06d\r\n", i);
    want += b;
  }
  {
    // 100 KB, more than the terminal holds: it all comes, in order, once
    // the XOFF that the first byte brought is lifted.
    e2e::unit_sim unit({"--fail", "burst:100000"});
    line l(unit.link());
    l.send(xoff);
    EXPECT_EQ("", l.read_for(0.2));
    l.send(xon);
    std::string got = l.read_bytes(100000, 5);
    EXPECT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got) << "the burst arrived changed";
  }
  {
    // XOFF in the middle stops it within the few bytes on their way.
    e2e::unit_sim unit({"--fail", "burst:30000"});
    line l(unit.link());
    l.send("x");
    std::string got = l.read_bytes(10000, 3);
    l.send(xoff);
    got += l.read_for(0.2);
    size_t held_at = got.size();
    // What was on its way to this slow reader still comes; then it stops.
    EXPECT_LT(held_at, 10000u + 4096u);
    EXPECT_EQ("", l.read_for(0.2));
    l.send(xon);
    got += l.read_bytes(30000 - held_at, 5);
    EXPECT_TRUE(want.substr(0, 30000) == got) << "the burst arrived changed";
  }
  {
    e2e::unit_sim unit({"--fail", "flood:2000"});
    line l(unit.link());
    l.send(xoff);
    EXPECT_EQ(want.substr(0, 2000), l.read_bytes(2000));
  }
}

TEST(UnitsimE2E, InitialisationSendsGoAndChecksTheBlock) {
  static const unsigned char image[115] = {
      0xA2, 0x10, 0xBD, 0x23, 0x10, 0x9D, 0x00, 0x01, 0xCA, 0x10, 0xF7, 0xA2, 0x40, 0xBD, 0x33,
      0x10, 0x9D, 0x00, 0x0B, 0xCA, 0x10, 0xF7, 0x3C, 0x00, 0x2B, 0x3C, 0x00, 0x2C, 0x3C, 0x32,
      0x06, 0x58, 0x4C, 0x00, 0x0B, 0x7F, 0xD7, 0x3C, 0x80, 0xDF, 0x8F, 0xDE, 0x42, 0xEA, 0x20,
      0x58, 0xC4, 0x4C, 0x15, 0x0B, 0x00, 0x4F, 0xFE, 0x6F, 0xFF, 0x8F, 0xFE, 0x3C, 0x00, 0xDA,
      0xCF, 0xDA, 0x64, 0x06, 0xD0, 0x05, 0x6F, 0xFE, 0x4C, 0x00, 0x01, 0xC2, 0x9F, 0xFE, 0x7F,
      0xFF, 0x20, 0xEE, 0xC0, 0x20, 0xC8, 0xC5, 0x9F, 0xFC, 0x20, 0x2A, 0x0B, 0xA5, 0x25, 0xD0,
      0xED, 0x80, 0xD6, 0xA7, 0x23, 0x01, 0x60, 0xBF, 0x23, 0x3C, 0x00, 0x2A, 0xA2, 0x00, 0x20,
      0x44, 0xCD, 0xC9, 0x2F, 0xD0, 0xF1, 0xE8, 0x4C, 0x9E, 0xC9,
  };
  std::string block(reinterpret_cast<const char*>(image), sizeof image);
  block.append(141, '\xff');
  for (bool good : {true, false}) {
    SCOPED_TRACE(good);
    e2e::unit_sim unit({"--init", "--init-delay", "100"});
    line l(unit.link());
    double t0 = now_s();
    EXPECT_EQ("GO", l.read_bytes(2));
    EXPECT_GE(now_s() - t0, 0.09);
    std::string sent = block;
    if (!good) sent[114] = '\0';
    l.send(sent);
    ASSERT_TRUE(unit.wait_for_event("init ", 2));
    l.send("c\r");
    EXPECT_EQ("?\r\n", l.read_bytes(3));
    std::vector<std::string> events = unit.events();
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ("init go", events[2]);
    EXPECT_EQ(good ? "init ok" : "init bad 1 bytes differ, first at 114: got 00 want C9",
              events[3]);
  }
}

}  // namespace
