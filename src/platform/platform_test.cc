// The host stand-ins: the PC clock, the console's display conversion, text
// files in DOS text mode, and the signals taken in the loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "calendar/calendar.h"
#include "platform/console.h"
#include "platform/control_socket.h"
#include "platform/loop.h"
#include "platform/pc_clock.h"
#include "platform/signals.h"
#include "platform/text_file.h"
#include "testing/test_support.h"

namespace keytimer::platform {
namespace {

TEST(HostClock, FollowsTheHostClock) {
  pc_clock& c = host_clock();
  std::int64_t t = c.now();
  EXPECT_LE(std::abs(t - static_cast<std::int64_t>(::time(nullptr))), 1);
}

TEST(HostClock, SetTimeAndDateMoveOnlyTheProgramsClock) {
  pc_clock& c = host_clock();
  std::int64_t before = c.now();
  std::tm was = local_time(before);
  ASSERT_TRUE(c.set_time(0, 0, 2, 0));
  std::tm t = local_time(c.now());
  EXPECT_EQ(was.tm_mday, t.tm_mday);
  EXPECT_EQ(0, t.tm_hour);
  EXPECT_EQ(0, t.tm_min);
  EXPECT_LE(t.tm_sec, 3);
  ASSERT_TRUE(c.set_date(1992, 12, 31));
  t = local_time(c.now());
  EXPECT_EQ(92, t.tm_year);
  EXPECT_EQ(11, t.tm_mon);
  EXPECT_EQ(31, t.tm_mday);
  EXPECT_EQ(0, t.tm_hour);
  // DOS refuses what is no time or no date; nothing changes then.
  std::int64_t kept = c.now();
  EXPECT_FALSE(c.set_time(0, 0, 60, 0));
  EXPECT_FALSE(c.set_time(24, 0, 0, 0));
  EXPECT_FALSE(c.set_time(0, 0, 0, 100));
  EXPECT_FALSE(c.set_date(1992, 2, 30));
  EXPECT_FALSE(c.set_date(1979, 1, 1));
  EXPECT_FALSE(c.set_date(1992, 13, 1));
  EXPECT_TRUE(c.set_date(1992, 2, 29));
  EXPECT_TRUE(c.set_date(1992, 12, 31));
  EXPECT_LE(c.now() - kept, 1);
  EXPECT_LE(std::abs(static_cast<std::int64_t>(::time(nullptr)) - before), 2)
      << "the host clock must not move";
  // Back to the host's time for the other tests.
  std::tm h = local_time(::time(nullptr));
  ASSERT_TRUE(c.set_date(h.tm_year + 1900, h.tm_mon + 1, h.tm_mday));
  h = local_time(::time(nullptr));
  ASSERT_TRUE(c.set_time(h.tm_hour, h.tm_min, h.tm_sec, 0));
  EXPECT_LE(std::abs(c.now() - static_cast<std::int64_t>(::time(nullptr))), 1);
}

TEST(HostLoop, WaitsToTheDeadlineOnTheClockAndLooksOnceAtAPastOne) {
  pc_clock& c = host_clock();
  std::int64_t t = c.now();
  auto start = std::chrono::steady_clock::now();
  waiting w;
  w.until_ns = next_second_ns();
  EXPECT_EQ(woke::time, host_wait(w));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(c.now(), t + 1);
  EXPECT_LT(took, std::chrono::milliseconds(1100));
  w.until_ns = 0;  // long past: one look, no sleep
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(woke::time, host_wait(w));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

// An error or a warning begins with its priority when the error stream is
// the journal's, in the same write; elsewhere it is printed as it is.
TEST(Console, ErrorsAndWarningsCarryTheirPriorityInTheJournal) {
  keytimer::testing::capture_console con;
  err_error("e %d\n", 1);
  err_warning("w %s\n", "x");
  con.err_journal = true;
  err_error("e %d\n", 2);
  err_warning("w %s\n", "y");
  err_printf("plain\n");
  EXPECT_EQ("e 1\nw x\n<3>e 2\n<4>w y\nplain\n", con.err);
  EXPECT_EQ("", con.out);
}

TEST(Console, DisplayConversion) {
  struct {
    std::string in, want;
  } cases[] = {
      {"Wake up", "Wake up"},
      {"\x90\x85", "\xe6\xb0\xb4"},                      // 水 from Shift-JIS
      {"\x93\xfa\x8c\x8e", "\xe6\x97\xa5\xe6\x9c\x88"},  // 日月
      {"\xe6\xb0\xb4", "\xe6\xb0\xb4"},                  // already UTF-8
      {"\x81\x20", "\x81\x20"},                          // neither: unchanged
      {"\x81", "\xef\xbf\xbd"},                          // a lone first byte: U+FFFD
      {"", ""},
      // Cut at a byte limit inside a character: shown without the broken
      // one, not as another character set.
      {std::string("A平日の朝に照明をつけて起床する").substr(0, 39), "A平日の朝に照明をつけて起"},
      {"\x92\xa9\x82\xc9\x8f", "朝に"},  // Shift-JIS 朝に and the first byte of 照
      {"A\x95", "A"},                    // 表 split at its second byte, 0x5C
      {"\x95", "\xef\xbf\xbd"},          // 表 alone split so: no lone byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, cp932_to_utf8_display(c.in.c_str()));
    // Without a copy: the field itself when it shows as it is.
    std::string storage = "left over from an earlier field";
    const char* text = cp932_to_utf8_display(c.in.c_str(), &storage);
    EXPECT_EQ(c.want, std::string(text));
    if (c.want == c.in) {
      EXPECT_EQ(c.in.c_str(), text);
    }
  }
}

TEST(Console, JournalTextIsUtf8WithoutControlsButLineEnds) {
  struct journal_case {
    const char* name;
    std::string in, want;
  };
  const journal_case cases[] = {
      {"ASCII and line ends pass", "Key 0,0\n\n", "Key 0,0\n\n"},
      {"the bell and CR go, a tab is a blank", "a\tb ...Done\a\r\n", "a b ...Done\n"},
      {"cursor sequences lose their ESC", "\x1b[1;1H\x7f", "[1;1H"},
      {"Shift-JIS becomes UTF-8", "(\x90\x85) \xb1", "(\xe6\xb0\xb4) \xef\xbd\xb1"},
      {"UTF-8 passes", "(\xe6\xb0\xb4)", "(\xe6\xb0\xb4)"},
      {"C1 controls go",
       "a\xc2\x85\xc2\x9f"
       "b\xc2\xa0",
       "ab\xc2\xa0"},
      {"bytes of neither become U+FFFD", "\xff\x80 \x90", "\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd"},
  };
  for (const journal_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, journal_text(c.in.data(), c.in.size()));
  }
}

TEST(Console, TheJournalStreamIsTheOneItsDeviceAndInodeName) {
  int p[2];
  ASSERT_EQ(0, ::pipe(p));
  struct stat st {};
  ASSERT_EQ(0, ::fstat(p[1], &st));
  const std::string dev = std::to_string(st.st_dev), ino = std::to_string(st.st_ino);
  EXPECT_TRUE(is_journal_stream(p[1], (dev + ":" + ino).c_str()));
  EXPECT_FALSE(is_journal_stream(p[1], (dev + ":" + std::to_string(st.st_ino + 1)).c_str()));
  EXPECT_FALSE(is_journal_stream(p[1], (dev + ":" + ino + "x").c_str()));
  EXPECT_FALSE(is_journal_stream(p[1], ""));
  EXPECT_FALSE(is_journal_stream(p[1], nullptr));
  ::close(p[0]);
  ::close(p[1]);
}

class TextFile : public ::testing::Test {
 protected:
  std::string path_ = ::testing::TempDir() + "text_file_test." + std::to_string(::getpid());
  void write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::vector<std::string> lines(int size) {
    text_reader r;
    EXPECT_TRUE(r.open(path_.c_str()));
    std::vector<std::string> got;
    std::vector<char> buf(static_cast<std::size_t>(size));
    while (r.read_line(buf.data(), size)) got.push_back(buf.data());
    return got;
  }
  void TearDown() override { std::remove(path_.c_str()); }
};

TEST_F(TextFile, ReadsAsDosTextMode) {
  write(
      "a\r\nb\nc\rd\r\n\x1a"
      "after");
  EXPECT_EQ((std::vector<std::string>{"a\n", "b\n", "c\rd\n"}), lines(1024));
  write("last line without end");
  EXPECT_EQ((std::vector<std::string>{"last line without end"}), lines(1024));
  write("abcdefg\r\n");
  EXPECT_EQ((std::vector<std::string>{"abc", "def", "g\n"}), lines(4));
  write("");
  EXPECT_TRUE(lines(1024).empty());
}

TEST_F(TextFile, MissingFile) {
  text_reader r;
  EXPECT_FALSE(r.open("/nonexistent/keytimer/file"));
}

// A folder opens, but its first read fails: the reason is kept for the
// message, not lost to a quiet end of file.
TEST_F(TextFile, AFolderFailsItsFirstReadWithTheReason) {
  ASSERT_EQ(0, ::mkdir(path_.c_str(), 0700));
  text_reader r;
  ASSERT_TRUE(r.open(path_.c_str()));
  char buf[16];
  EXPECT_FALSE(r.read_line(buf, sizeof buf));
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(EISDIR, r.error());
  r.close();
  ::rmdir(path_.c_str());
}

// A file that must be a regular file: a FIFO (whose open would wait for a
// writer) and a device are refused at once and named; a regular file reads,
// and a folder opens (its read then fails, as a plain open's does).
TEST_F(TextFile, OpenRegularRefusesWhatCouldWaitForEver) {
  ASSERT_EQ(0, ::mkfifo(path_.c_str(), 0600));
  text_reader r;
  EXPECT_FALSE(r.open_regular(path_.c_str()));
  EXPECT_STREQ("a FIFO", r.not_regular());
  EXPECT_FALSE(r.open_regular("/dev/null"));
  EXPECT_STREQ("a character device", r.not_regular());
  std::remove(path_.c_str());

  write("a\r\nb\n");
  ASSERT_TRUE(r.open_regular(path_.c_str()));
  EXPECT_EQ(nullptr, r.not_regular());
  char buf[8];
  ASSERT_TRUE(r.read_line(buf, sizeof buf));
  EXPECT_STREQ("a\n", buf);
  r.close();
  EXPECT_FALSE(r.open_regular("/nonexistent/keytimer/file"));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(nullptr, r.not_regular());
  EXPECT_TRUE(r.open_regular(::testing::TempDir().c_str()));
  EXPECT_FALSE(r.read_line(buf, sizeof buf));
  EXPECT_EQ(EISDIR, r.error());
}

// One name for a file, whichever way it is named: through a link, a
// relative path, ".." in the way; a file not there yet by its folder; ""
// when the folder is not there either. A file's stamp changes with its
// contents and tells a file that is gone.
TEST_F(TextFile, OneNameForAFileAndItsStamp) {
  const std::string folder = path_ + ".d";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
  char* real = ::realpath(folder.c_str(), nullptr);
  ASSERT_NE(nullptr, real);
  const std::string at = real;
  std::free(real);
  std::ofstream(folder + "/c2.dat") << "a\n";
  ASSERT_EQ(0, ::symlink("c2.dat", (folder + "/link").c_str()));
  char cwd[4096];
  ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, ::chdir(folder.c_str()));
  const struct {
    std::string name, one;
  } cases[] = {
      {folder + "/c2.dat", at + "/c2.dat"},
      {folder + "/link", at + "/c2.dat"},
      {"c2.dat", at + "/c2.dat"},
      {"./../" + folder.substr(folder.rfind('/') + 1) + "/c2.dat", at + "/c2.dat"},
      {folder + "/new.txt", at + "/new.txt"},
      {"new.txt", at + "/new.txt"},
      {folder + "/none/new.txt", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.one, canonical_path(c.name.c_str()));
  }
  ASSERT_EQ(0, ::chdir(cwd));

  const file_stamp first = stamp_of((folder + "/link").c_str());
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first, stamp_of((folder + "/c2.dat").c_str()));
  std::ofstream(folder + "/c2.dat") << "ab\n";
  EXPECT_NE(first, stamp_of((folder + "/c2.dat").c_str()));
  std::remove((folder + "/link").c_str());
  std::remove((folder + "/c2.dat").c_str());
  EXPECT_FALSE(stamp_of((folder + "/c2.dat").c_str()).exists);
  ::rmdir(folder.c_str());
}

// The signals come through the signalfd into the loop: Ctrl-C opens the
// prompt there (the wait is held until it is answered), SIGTERM ends the
// program through the exit path at once.
TEST(Signals, TakenInTheLoopWhileTheProgramWaits) {
  struct removal {
    ~removal() { remove_signal_handlers(); }
  } removal;
  ASSERT_TRUE(install_signal_handlers());
  ASSERT_GE(signal_fd(), 0);
  keytimer::testing::capture_console con;
  con.input = "n\n";
  ::kill(::getpid(), SIGINT);  // blocked: it waits for the loop
  waiting w;
  w.until_ns = 0;
  EXPECT_EQ(woke::time, host_wait(w));
  EXPECT_EQ("\nAbort (Y/N)? ", con.out);
  EXPECT_FALSE(prompt_open());
  EXPECT_EQ(1u, con.input_pos);  // "n" and nothing after it

  // A resized terminal ends nothing and says nothing.
  con.out.clear();
  ::kill(::getpid(), SIGWINCH);
  EXPECT_EQ(woke::time, host_wait(w));
  EXPECT_EQ("", con.out);
  EXPECT_EQ("", con.err);

  ::kill(::getpid(), SIGTERM);
  EXPECT_EQ(1, keytimer::testing::exit_status_of([&] { host_wait(w); }));
  EXPECT_EQ("main: ended by SIGTERM\n", con.err);
}

TEST(Signals, RemovalPutsBackWhatTheInstallFound) {
  sigset_t before, during, after;
  sigprocmask(SIG_SETMASK, nullptr, &before);
  struct sigaction pipe_before, pipe_during;
  sigaction(SIGPIPE, nullptr, &pipe_before);
  ASSERT_TRUE(install_signal_handlers());
  sigprocmask(SIG_SETMASK, nullptr, &during);
  sigaction(SIGPIPE, nullptr, &pipe_during);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH}) {
    SCOPED_TRACE(sig);
    EXPECT_TRUE(sigismember(&during, sig));
  }
  EXPECT_EQ(SIG_IGN, pipe_during.sa_handler);
  remove_signal_handlers();
  sigprocmask(SIG_SETMASK, nullptr, &after);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH}) {
    SCOPED_TRACE(sig);
    EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig));
  }
  struct sigaction pipe_after;
  sigaction(SIGPIPE, nullptr, &pipe_after);
  EXPECT_EQ(pipe_before.sa_handler, pipe_after.sa_handler);
  EXPECT_EQ(-1, signal_fd());
}

// A client the socket's mode keeps out hears who may ask the timer, and
// how it can: a service instance's socket is opened to a group by the
// instance's Group=.
TEST(ControlSocket, ARefusedClientHearsWhoMayAsk) {
  const struct {
    std::string path;
    bool group_may;
    std::string line;
  } cases[] = {
      {"/run/user/1000/keytimer/ttyUSB0.sock", true,
       "keytimer: the timer serves root, its user alice and the members of the socket's group "
       "crossam2; uid 1001 is none of them: ask as root (sudo) or as one of them"},
      {"/run/keytimer/ttyUSB0/ttyUSB0.sock", true,
       "keytimer: the timer serves root, its user alice and the members of the socket's group "
       "crossam2; uid 1001 is none of them: ask as root (sudo), or open the socket to a group "
       "of yours: systemctl edit keytimer@ttyUSB0, and under [Service] Group=GROUP, then "
       "restart it"},
      {"/run/keytimer/crossam2\\x2da/crossam2\\x2da.sock", true,
       "keytimer: the timer serves root, its user alice and the members of the socket's group "
       "crossam2; uid 1001 is none of them: ask as root (sudo), or open the socket to a group "
       "of yours: systemctl edit keytimer@crossam2\\x2da, and under [Service] Group=GROUP, then "
       "restart it"},
      // A socket whose mode keeps its group out too.
      {"/tmp/ttyUSB0.sock", false,
       "keytimer: the timer serves root, its user alice; uid 1001 is none of them: ask as root "
       "(sudo) or as one of them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.line, who_may_ask(c.path, "alice", "crossam2", c.group_may, 1001));
  }
}

}  // namespace
}  // namespace keytimer::platform
