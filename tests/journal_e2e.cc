// Under systemd the standard streams go to the journal, which JOURNAL_STREAM
// names. The journal shows a line that is not UTF-8, or holds a BEL or other
// control character, only as a blob: to it the program writes UTF-8 without
// control characters but the line ends, whatever the locale. Anywhere else
// the bytes are as they always were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

const std::string BIN = KEYTIMER_BIN;

struct one_stream {
  int status = -1;
  std::string bytes;  // the standard output and error, in the order written
};

// Runs the program with its standard output and error on one pipe, as
// systemd connects both to one journal stream, in the C locale. With
// `journal`, JOURNAL_STREAM names that pipe. `then_do` is called once, when
// what came so far holds `when`.
one_stream run_on_one_pipe(const std::vector<std::string>& argv, bool journal,
                           const std::string& when = "",
                           const std::function<void()>& then_do = nullptr) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    dup2(p[1], 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LANG", "C", 1);
    unsetenv("JOURNAL_STREAM");
    if (journal) {
      struct stat st {};
      fstat(1, &st);
      setenv("JOURNAL_STREAM",
             (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(p[1]);
  std::function<void()> then = then_do;
  one_stream r;
  double end = e2e::now_s() + 10;
  for (;;) {
    pollfd fd{p[0], POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      char buf[4096];
      ssize_t n = read(p[0], buf, sizeof buf);
      if (n <= 0) break;
      r.bytes.append(buf, static_cast<std::size_t>(n));
      if (then && r.bytes.find(when) != std::string::npos) {
        then();
        then = nullptr;
      }
    }
    if (e2e::now_s() > end) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// The "Last sorted date" line shows the second the listing was made: one
// before the entry, or the entry's own on a slow start. It becomes hh:mm:ss.
std::string without_listing_time(std::string out) {
  std::size_t mark = out.find("  <------------------ Last sorted date");
  if (mark == std::string::npos || mark < 8) return out;
  std::string at = out.substr(mark - 8, 8);
  if (at == "06:59:59" || at == "07:00:00") out.replace(mark - 8, 8, "hh:mm:ss");
  return out;
}

bool valid_utf8_without_controls_but_line_ends(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return false;
    if (len == 1 && ((c < 0x20 && c != '\n') || c == 0x7F)) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// One entry on a Friday with a Shift-JIS comment (水曜, a tab, ok), rehearsed
// with -T from the second before it: the run lists it, fires it with
// "...Done" and the bell, and ends (status 1).
TEST(JournalE2E, TheJournalGetsUtf8WithoutControlsAndOtherStreamsTheBytesAsBefore) {
  e2e::temp_dir dir;
  dir.write("t.dat", "0000000\\2027\\01\\01\\07\\00\\00\\12\\0\\\x90\x85\x97\x6a\tok\\1\\\n");
  const std::vector<std::string> argv = {BIN,     "-T",
                                         "-test", "20270101065959",
                                         "-file", dir.file("t.dat"),
                                         "-dic",  dir.file("none.dic")};
  const std::string header =
      "Test Mode(not send data to tty device)\n"
      "Crossam2 data file = " +
      dir.file("t.dat") +
      "\n"
      // The dictionary that -dic names is not there: said, and the run goes on.
      "read_dic_file: can't open " +
      dir.file("none.dic") +
      ": No such file or directory; the listing shows the key codes\n"
      "\n---------------- print sorted database "
      "----------------------------------------\n";

  one_stream plain = run_on_one_pipe(argv, false);
  EXPECT_EQ(1, plain.status);
  const std::string friday = "\x8b\xe0", comment = "\x90\x85\x97\x6a\tok";
  EXPECT_EQ(header + "2027-01-01 (" + friday + ") 07:00:00  0sec. 12 " + comment + "\n" +
                "2027-01-01 (" + friday +
                ") hh:mm:ss  <------------------ Last sorted date (     1 week) \n" +
                "2027-01-01 (" + friday + ") 07:00:00  0sec. 12 " + comment + " ...Done\a\n",
            without_listing_time(plain.bytes));

  one_stream journal = run_on_one_pipe(argv, true);
  EXPECT_EQ(1, journal.status);
  const std::string friday_utf8 = "\xe9\x87\x91", comment_utf8 = "\xe6\xb0\xb4\xe6\x9b\x9c ok";
  EXPECT_EQ(header + "2027-01-01 (" + friday_utf8 + ") 07:00:00  0sec. 12 " + comment_utf8 + "\n" +
                "2027-01-01 (" + friday_utf8 +
                ") hh:mm:ss  <------------------ Last sorted date (     1 week) \n" +
                "2027-01-01 (" + friday_utf8 + ") 07:00:00  0sec. 12 " + comment_utf8 +
                " ...Done\n",
            without_listing_time(journal.bytes));
  EXPECT_TRUE(valid_utf8_without_controls_but_line_ends(journal.bytes)) << journal.bytes;
}

// The timer has fired the first entry and shows the next one, its line open
// until " ...Done", when the line goes away (an adapter pulled). On one
// journal stream the error must not be joined to the waiting entry's line,
// as if that entry had been sent: the line is ended first. On a plain pipe
// the bytes are as they always were.
TEST(JournalE2E, AnErrorWhileTheNextEntryWaitsIsAJournalLineOfItsOwn) {
  for (bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "journal" : "plain pipe");
    e2e::unit_sim unit(std::vector<std::string>{});
    e2e::temp_dir dir;
    const time_t due = time(nullptr) + 2;
    dir.write("c2.dat", e2e::dated_line(due, "12") + e2e::dated_line(due + 60, "20", 0, "next"));
    one_stream r = run_on_one_pipe(
        {BIN, "-tty", unit.link(), "-file", dir.file("c2.dat"), "-dic", dir.file("none.dic")},
        journal, " ...Done", [&] { unit.stop(); });
    EXPECT_EQ(1, r.status) << r.bytes;
    const std::string waiting = "0sec. 20 next ";  // the line ends in a blank
    const std::size_t at = r.bytes.find(waiting, r.bytes.find(" ...Done"));
    ASSERT_NE(std::string::npos, at) << r.bytes;
    const std::string rest = r.bytes.substr(at + waiting.size());
    const std::string gone = "tty device " + unit.link() + " went away";
    if (journal) {
      ASSERT_EQ('\n', rest[0]) << r.bytes;
      EXPECT_NE(std::string::npos, rest.substr(1, rest.find('\n', 1)).find(gone)) << r.bytes;
    } else {
      EXPECT_NE(std::string::npos, rest.substr(0, rest.find('\n')).find(gone)) << r.bytes;
    }
  }
}

}  // namespace
