// Under systemd the standard streams go to the journal, which JOURNAL_STREAM
// names. The journal shows a line that is not UTF-8, or holds a BEL or other
// control character, only as a blob: to it the program writes UTF-8 without
// control characters but the line ends, whatever the locale. Anywhere else
// the bytes are as they always were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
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
// `journal`, JOURNAL_STREAM names that pipe. `env` entries ("NAME=value")
// are added to the environment.
one_stream run_on_one_pipe(const std::vector<std::string>& argv, bool journal,
                           const std::vector<std::string>& env = {}) {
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
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(p[1]);
  one_stream r;
  double end = e2e::now_s() + 10;
  for (;;) {
    pollfd fd{p[0], POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      char buf[4096];
      ssize_t n = read(p[0], buf, sizeof buf);
      if (n <= 0) break;
      r.bytes.append(buf, static_cast<std::size_t>(n));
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
  // The warning carries its priority there.
  std::string journal_header = header;
  journal_header.insert(journal_header.find("read_dic_file: "), "<4>");
  EXPECT_EQ(journal_header + "2027-01-01 (" + friday_utf8 + ") 07:00:00  0sec. 12 " + comment_utf8 +
                "\n" + "2027-01-01 (" + friday_utf8 +
                ") hh:mm:ss  <------------------ Last sorted date (     1 week) \n" +
                "2027-01-01 (" + friday_utf8 + ") 07:00:00  0sec. 12 " + comment_utf8 +
                " ...Done\n",
            without_listing_time(journal.bytes));
  EXPECT_TRUE(valid_utf8_without_controls_but_line_ends(journal.bytes)) << journal.bytes;
}

// In the journal an error line begins with "<3>" and a warning with "<4>",
// the priorities of the journal's stream protocol; on any other stream the
// lines are as they always were.
// Standard output and error on one pipe, or in one file, outside the
// journal: a message of the error stream (the end by SIGTERM) that comes
// while an entry line waits for its "...Done" begins a line of its own.
TEST(JournalE2E, AMessageNeverLandsInsideAnOpenEntryLine) {
  e2e::temp_dir dir;
  dir.write("t.dat", "0000000\\2027\\01\\01\\07\\00\\00\\12\\0\\ok\\1\\\n");
  const std::string entry = "2027-01-01 (\x8b\xe0) 07:00:00  0sec. 12 ok";
  for (const char* to : {"2>&1", ">\"$OUT\" 2>&1"}) {
    SCOPED_TRACE(to);
    const std::string out = dir.file("out.txt");
    e2e::process timer(
        {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + to, BIN, "-T", "-test",
         "20270101065900", "-file", dir.file("t.dat"), "-dic", dir.file("none.dic")},
        {"LC_ALL=C", "OUT=" + out});
    const bool to_file = std::string(to) != "2>&1";
    // The entry line waits, without its line end, after the listing's last
    // line (the entry is also listed, with its line end).
    const std::string waiting = "Last sorted date";
    auto bytes = [&] { return to_file ? e2e::read_file(out) : timer.out(); };
    auto open_entry = [&] {
      const std::string b = bytes();
      const std::size_t mark = b.find(waiting);
      return mark != std::string::npos && b.find(entry, mark) != std::string::npos;
    };
    for (const double end = e2e::now_s() + 5; !open_entry() && e2e::now_s() < end;)
      timer.wait_for_output("\x01", 0.02);  // collects the output meanwhile
    ASSERT_TRUE(open_entry()) << bytes();
    timer.signal(SIGTERM);
    e2e::result r = timer.finish(5);
    EXPECT_EQ(1, r.status);
    const std::string all = to_file ? e2e::read_file(out) : r.out;
    const std::string last = entry + " \nmain: ended by SIGTERM\n";
    ASSERT_GE(all.size(), last.size()) << all;
    EXPECT_EQ(last, all.substr(all.size() - last.size())) << all;
  }
}

TEST(JournalE2E, ErrorsAndWarningsCarryTheirPriority) {
  e2e::temp_dir dir;
  dir.write("cut.dat", "0000000\\2027\\01\\01\\07\\00\\00\\12\\300\\ok\\1\\\n");
  dir.write("bad.dat", "0111110\\0000\\00\n");
  struct {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string journal;  // the lines after "Crossam2 data file = F"
  } cases[] = {
      {"a warning",
       {"-file", dir.file("cut.dat"), "-test", "20261231000000", "--check", "--next", "1"},
       3,
       "<4>read_data_file: " + dir.file("cut.dat") +
           ", line 1: the wait field (3 bytes) is cut to its first 2 bytes: \"30\"\n"
           "2027-01-01 (\xe9\x87\x91) 07:00:00  30sec. 12 ok\n"
           "<4>" +
           BIN + ": --check: " + dir.file("cut.dat") +
           ", line 1: what the line fires or when is not what it says\n"},
      {"an error",
       {"-file", dir.file("bad.dat"), "--check"},
       1,
       "<3>read_data_file: Data file error! Line no. = 1\n<3>read_data_file: " +
           dir.file("bad.dat") +
           ", line 1: 2 fields, 11 expected; each field ends with a backslash (the month field "
           "has none)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{BIN};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const std::string header = "Crossam2 data file = " + c.words[1] + "\n";
    one_stream journal = run_on_one_pipe(argv, true);
    EXPECT_EQ(c.status, journal.status);
    EXPECT_EQ(header + c.journal, journal.bytes);
    // Elsewhere: no prefix, the bell where the system rings it.
    one_stream plain = run_on_one_pipe(argv, false);
    EXPECT_EQ(c.status, plain.status);
    std::string bytes = plain.bytes;
    std::string want = header + c.journal;
    for (std::size_t at; (at = want.find("<3>")) != std::string::npos ||
                         (at = want.find("<4>")) != std::string::npos;)
      want.erase(at, 3);
    if (c.status == 1) want.replace(want.find(" = 1\n"), 5, " = 1\a\n");
    if (c.status == 3) want.replace(want.find("(\xe9\x87\x91)"), 5, "(\x8b\xe0)");
    EXPECT_EQ(want, bytes);
  }
}

// The save, the load, --send, the connection and the line on the real
// stack: in the journal each error begins with "<3>" and each warning with
// "<4>"; elsewhere the bytes are as they always were. DIR stands for the
// test's folder, LINK for the unit's line, BIN for the program.
TEST(JournalE2E, TheJobsAndTheLineGiveTheirPriority) {
  e2e::temp_dir dir;
  dir.write("empty.txt", "");
  dir.write("one.txt", "/r 2,17\n05C0FFEE0123\n");
  dir.write("c2.dic", "12\\Lights\\\n1 2\\Two words\\\n");
  std::string all;
  for (int k = 0; k < 246; ++k)
    all += "/r " + std::to_string(k / 41) + "," + std::to_string(k % 41) + "\n" +
           (k == 0 ? "01C3\n" : "00\n");
  dir.write("all.txt", all);
  struct {
    const char* name;
    std::vector<std::string> unit;  // the unit's options; none: no unit
    std::vector<std::string> words;
    std::vector<std::string> env;
    int status;
    std::string journal;  // the standard output and error, in the journal
  } cases[] = {
      {"a device that is not there",
       {},
       {"-tty", "/nonexistent/ttyS9", "-load", "DIR/all.txt"},
       {},
       1,
       "ttydev = /nonexistent/ttyS9\n<3>open_tty: can't open tty device /nonexistent/ttyS9 (No "
       "such file or directory)\n"},
      {"a phrase that is not one",
       {},
       {"-T", "-load", "DIR/all.txt"},
       {"C2_DEVICE_PHRASE=bad"},
       1,
       "Test Mode(not send data to tty device)\n<3>main: C2_DEVICE_PHRASE is not a device phrase "
       "(a slash and 18 printable ASCII characters)\n"},
      {"a save in test mode",
       {},
       {"-T", "-save", "DIR/k.txt"},
       {},
       1,
       "Test Mode(not send data to tty device)\nKey 0,0 (data number = -48)\n<4>save_data_all: "
       "test mode reads nothing from the unit; no file was written to DIR/k.txt\n"},
      {"a save to a folder that is not there",
       {},
       {"-T", "-save", "DIR/no/k.txt"},
       {},
       1,
       "Test Mode(not send data to tty device)\n<3>Can't open DIR/no/k.txt\n<3>save_data_all: "
       "DIR/no/k.txt: No such file or directory\n"},
      {"an all-keys load of an empty file",
       {},
       {"-T", "-load", "DIR/empty.txt"},
       {},
       1,
       "Test Mode(not send data to tty device)\n<3>DIR/empty.txt is somthing wrong !\n"
       "<3>load_data_all: DIR/empty.txt, line 1: the file ends after 0 records, key 0,0 "
       "expected; nothing was sent (a file of one key is loaded with -key KEY)\n"},
      {"a code with a blank",
       {},
       {"-T", "-dic", "DIR/c2.dic", "--send", "Two words"},
       {},
       0,
       "Test Mode(not send data to tty device)\nCrossam2 dictionary file = DIR/c2.dic\n"
       "<4>BIN: --send: the key code \"1 2\" has a blank in it; the unit receives it as it "
       "stands\nBIN: --send: test mode: nothing was sent; a run sends CR, 1 2, CR, CR\n"},
      {"a load the line hangs up on",
       {"--fail", "hangup"},
       {"-tty", "LINK", "-load", "DIR/all.txt"},
       {},
       1,
       "ttydev = LINK\nKey 0,0 (data number = 1)\n<3>rs_receive: tty device LINK went away "
       "(hang-up)\n<3>load_data_all: the line went away at key 0,0: no key was written from "
       "DIR/all.txt; key 0,0 may hold its old record or the new one, and the others hold what "
       "they held\n"},
      {"a --send the line hangs up on",
       {"--fail", "hangup"},
       {"-tty", "LINK", "-dic", "DIR/c2.dic", "--send", "12"},
       {},
       1,
       "ttydev = LINK\nCrossam2 dictionary file = DIR/c2.dic\n<3>rs_receive: tty device LINK "
       "went away (hang-up)\n<3>BIN: --send: the line went away; the code did not reach the "
       "unit\n"},
  };
  for (const auto& c : cases) {
    for (bool journal : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (journal ? ", in the journal" : ", elsewhere"));
      std::unique_ptr<e2e::unit_sim> unit;
      if (!c.unit.empty()) unit = std::make_unique<e2e::unit_sim>(c.unit);
      auto filled = [&](std::string text) {
        const std::pair<std::string, std::string> names[] = {
            {"DIR", dir.path()}, {"LINK", unit ? unit->link() : ""}, {"BIN", BIN}};
        for (const auto& [name, value] : names)
          for (std::size_t at = 0; (at = text.find(name, at)) != std::string::npos;
               at += value.size())
            text.replace(at, name.size(), value);
        return text;
      };
      std::vector<std::string> argv{BIN};
      for (const auto& w : c.words) argv.push_back(filled(w));
      one_stream r = run_on_one_pipe(argv, journal, c.env);
      EXPECT_EQ(c.status, r.status);
      std::string want = filled(c.journal);
      // A unit that hangs up is seen by the loop's receive or by the send
      // that was going on, whichever meets it first: either line, with the
      // same priority.
      if (unit) {
        const std::string gone = "tty device " + unit->link() + " went away";
        const std::string on_receive = "rs_receive: " + gone + " (hang-up)\n";
        const std::string on_send = "rs_send_byte: " + gone + " (Input/output error)\n";
        const std::size_t at = want.find(on_receive);
        if (at != std::string::npos && r.bytes.find(on_send) != std::string::npos)
          want.replace(at, on_receive.size(), on_send);
      }
      EXPECT_EQ(journal ? want : e2e::without_priorities(want), r.bytes);
    }
  }
}

}  // namespace
