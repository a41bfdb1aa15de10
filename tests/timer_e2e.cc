// The built program's timer run: entries a few seconds ahead fire their key
// codes on their seconds, through the connection step, the listing and the
// waits, to the normal end with status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

const std::string BIN = KEYTIMER_BIN;
const std::string HEADER =
    "\n---------------- print sorted database ----------------------------------------\n";
const char* WEEKDAYS[] = {"\x93\xfa", "\x8c\x8e", "\x89\xce", "\x90\x85",
                          "\x96\xd8", "\x8b\xe0", "\x93\x79"};

// A schedule entry at a time value, as a data line and as the listing shows
// it (without the dictionary: the code stands for its name).
struct entry {
  time_t at;
  std::string code;
  int wait;
  std::string comment;

  std::tm local() const {
    time_t shifted = at + 9 * 3600;
    std::tm x{};
    gmtime_r(&shifted, &x);
    return x;
  }
  std::string data_line() const { return e2e::dated_line(at, code, wait, comment); }
  std::string listed(const std::string& name) const {
    std::tm x = local();
    char line[160];
    std::snprintf(line, sizeof line, "%04d-%02d-%02d (%s) %02d:%02d:%02d  %dsec. %s %s",
                  x.tm_year + 1900, x.tm_mon + 1, x.tm_mday, WEEKDAYS[x.tm_wday], x.tm_hour,
                  x.tm_min, x.tm_sec, wait, name.c_str(), comment.c_str());
    return line;
  }
};

// The key codes the unit heard, in order, with when each came.
std::vector<e2e::unit_event> keys_heard(const e2e::unit_sim& unit) {
  std::vector<e2e::unit_event> keys;
  for (const auto& e : unit.entries())
    if (e.event.rfind("key ", 0) == 0) keys.push_back(e);
  return keys;
}

std::vector<std::string> names_of(const std::vector<e2e::unit_event>& events) {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.event);
  return names;
}

std::string schedule_of(const std::vector<entry>& entries) {
  std::string text = "# written by the end-to-end test\n";
  for (const auto& e : entries) text += e.data_line();
  return text;
}

// The "Last sorted date" line of the first pass, whatever second it shows.
bool is_last_sorted_line_of_pass_one(const std::string& line) {
  const std::string tail = "  <------------------ Last sorted date (     1 week) ";
  return line.size() == 24 + tail.size() && line.compare(24, std::string::npos, tail) == 0 &&
         line[4] == '-' && line[10] == ' ' && line[11] == '(';
}

// Splits the standard output at the "Last sorted date" line: what comes
// before it, and after it.
void split_at_last_sorted(const std::string& out, std::string& before, std::string& line,
                          std::string& after) {
  std::size_t mark = out.find("  <------------------ Last sorted date");
  ASSERT_NE(std::string::npos, mark) << out;
  std::size_t start = out.rfind('\n', mark) + 1;
  std::size_t end = out.find('\n', mark);
  before = out.substr(0, start);
  line = out.substr(start, end - start);
  after = out.substr(end + 1);
}

TEST(TimerE2E, TestModeRunsItsWholeCourseWithoutAUnit) {
  e2e::temp_dir dir;
  time_t now = time(nullptr);
  std::vector<entry> entries = {{now + 3, "12", 1, "first"}, {now + 4, "5", 0, "second"}};
  dir.write("t.dat", schedule_of(entries));
  const std::string tty = dir.file("no-such-device");
  e2e::result r =
      e2e::run({BIN, "-T", "-tty", tty, "-file", dir.file("t.dat"), "-dic", dir.file("none.dic")},
               "", 15, {"LC_ALL=C"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(1, r.status);
  // The dictionary that -dic names is missing: said, and the run goes on.
  EXPECT_EQ("Test Mode(not send data to tty device)\nread_dic_file: can't open " +
                dir.file("none.dic") +
                ": No such file or directory; the listing shows the key codes\n",
            r.err);
  std::string before, line, after;
  split_at_last_sorted(r.out, before, line, after);
  EXPECT_EQ("ttydev = " + tty + "\nCrossam2 data file = " + dir.file("t.dat") + "\n" + HEADER +
                entries[0].listed("12") + "\n" + entries[1].listed("5") + "\n",
            before);
  EXPECT_TRUE(is_last_sorted_line_of_pass_one(line)) << line;
  EXPECT_EQ(entries[0].listed("12") + " ...Done\a\n" + entries[1].listed("5") + " ...Done\a\n",
            after);
}

// The status line on a terminal of 60 columns ends at its last column
// instead of wrapping over the line below it, and after the terminal is
// resized to 40 columns while the timer waits, it ends at the new last
// column: the exact bytes the terminal gets.
TEST(TimerE2E, TheStatusLineFitsTheTerminalAndFollowsAResize) {
  e2e::temp_dir dir;
  // A rehearsal from Friday 2027-01-01 06:59:59 (JST); the entry is due four
  // seconds on.
  const time_t due = 1798754403;  // 2027-01-01 07:00:03 JST
  const entry e{due, "12", 0, "x"};
  dir.write("t.dat", schedule_of({e}));
  e2e::process timer({BIN, "-T", "-test", "20270101065959", "-file", dir.file("t.dat"), "-dic",
                      dir.file("none.dic")},
                     {"LC_ALL=C"}, e2e::output::controlling_terminal, 24, 60);
  const std::string waiting = e.listed("12") + " ";
  ASSERT_TRUE(timer.wait_for_output(waiting + "\x1b[s", 5)) << timer.out();
  ASSERT_TRUE(timer.wait_for_output("\x1b[u", 2)) << timer.out();
  timer.resize_terminal(24, 40);
  e2e::result r = timer.finish(10);
  EXPECT_EQ(1, r.status);
  const std::size_t at = r.out.rfind(waiting);
  ASSERT_NE(std::string::npos, at) << r.out;
  // The first status line shows 07:00:00, or 07:00:01 when the start came
  // late in its second.
  const std::string wait = r.out.substr(at + waiting.size());
  const std::size_t second_at = wait.find(":") + 5;
  ASSERT_LT(second_at, wait.size()) << wait;
  const int first = wait[second_at] - '0';
  auto status = [&](int column, int second) {
    return "\x1b[s\x1b[H\x1b[K\x1b[;" + std::to_string(column) + "H2027-01-01 (" + WEEKDAYS[5] +
           ") 07:00:0" + std::to_string(second) + "\x1b[u";
  };
  std::string want = status(37, first);
  for (int second = first + 1; second <= 3; ++second) want += status(17, second);
  EXPECT_EQ(want + "...Done\a\r\n", wait);
}

// A rehearsal lists the week of its moment, not the week the host is in:
// the example schedule from a Friday 06:59:59 lists the seven days from that
// Friday, in the timer's first pass under -T and in --check's first 14
// firings alike (a single date beyond the week waits for the pass of its
// week, in the 2019 case years on). The moments lie before
// and after any day the tests run on: one at the README's example, one over a
// leap day, one years back.
TEST(TimerE2E, ARehearsalListsTheWeekOfItsMoment) {
  const std::string dat = std::string(EXAMPLES_DIR) + "/c2.dat";
  const std::string dic = std::string(EXAMPLES_DIR) + "/c2.dic";
  const std::string WEEKEND = "\x8b\x4e\x8f\xb0 (\x8b\x78\x93\xfa)";  // the weekend comment
  const std::string PASSED = "read_data_file: " + dat +
                             ", line 32: the date 2027-01-01 00:00:00 has passed; the entry will "
                             "never fire\n";
  struct {
    const char* moment;
    int year, month, day;  // the Friday of the moment
    bool once_to_come;     // the example's 2027-01-01 00:00:00 lies ahead
  } cases[] = {
      {"20270101065959", 2027, 1, 1, false},
      {"20320227065959", 2032, 2, 27, false},
      {"20191227065959", 2019, 12, 27, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    // The seven days from the Friday: weekdays at 07:00, the weekend at
    // 09:30, every night at 23:00.
    std::string week;
    for (int d = 0; d < 7; ++d) {
      std::tm t{};
      t.tm_year = c.year - 1900;
      t.tm_mon = c.month - 1;
      t.tm_mday = c.day + d;
      t.tm_hour = 12;
      time_t at = timegm(&t);
      gmtime_r(&at, &t);
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d (%s) ", t.tm_year + 1900, t.tm_mon + 1,
                    t.tm_mday, WEEKDAYS[t.tm_wday]);
      const bool weekend = t.tm_wday == 0 || t.tm_wday == 6;
      week += date +
              (weekend ? "09:30:00  3sec. Lights " + WEEKEND : "07:00:00  3sec. Lights Wake up") +
              "\n" + date + "23:00:00  0sec. Power Power off\n";
    }
    const std::string files =
        "Crossam2 data file = " + dat + "\nCrossam2 dictionary file = " + dic + "\n";

    e2e::process timer({BIN, "-T", "-test", c.moment, "-file", dat, "-dic", dic}, {"LC_ALL=C"});
    ASSERT_TRUE(timer.wait_for_output("Last sorted date", 10)) << timer.out();
    timer.signal(SIGTERM);
    e2e::result r = timer.finish(5);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Test Mode(not send data to tty device)\n" + (c.once_to_come ? "" : PASSED) +
                  "main: ended by SIGTERM\n",
              r.err);
    std::string before, line, after;
    split_at_last_sorted(r.out, before, line, after);
    EXPECT_EQ(files + HEADER + week, before);
    // The pass begins on the rehearsed day.
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", c.year, c.month, c.day);
    EXPECT_EQ(day, line.substr(0, 10)) << line;

    e2e::result check =
        e2e::run({BIN, "-test", c.moment, "-file", dat, "-dic", dic, "--check", "--next", "14"}, "",
                 10, {"LC_ALL=C"});
    EXPECT_EQ(c.once_to_come ? 0 : 2, check.status);  // 2: it warned
    EXPECT_EQ(files + week, check.out);
    EXPECT_EQ(c.once_to_come ? "" : PASSED, check.err);
  }
}

// Files as people write them, through the built program in test mode: a
// bad line gives the system's line and then what is wrong, and ends with
// status 1; a folder is refused; a file with a byte order mark and a field
// cut inside a UTF-8 character runs, with its warning, and lists on a UTF-8
// terminal without the broken character.
TEST(TimerE2E, HandWrittenSchedules) {
  e2e::temp_dir dir;
  dir.write("tab.dat", "0111110\t0000\t00\t00\t07\t00\t00\t12\t3\tWake up\t1\t\n");
  dir.write("cut.dat",
            "\xEF\xBB\xBF# three seconds after the -test moment: still to come when a loaded\n"
            "# machine takes a second or two to start the program\n"
            "0000000\\2030\\01\\01\\00\\00\\03\\12\\0\\A平日の朝に照明をつけて起床する\\1\\\n");
  struct {
    std::string file, err, listed;
  } cases[] = {
      {dir.file("tab.dat"),
       "read_data_file: Data file error! Line no. = 1\a\nread_data_file: " + dir.file("tab.dat") +
           ", line 1: 0 fields, 11 expected; each field ends with a backslash (the weekdays field "
           "has none); a tab stands where a backslash belongs\n",
       ""},
      {dir.path(), "read_data_file: Can't read " + dir.path() + ": Is a directory\n", ""},
      {dir.file("cut.dat"),
       "read_data_file: " + dir.file("cut.dat") +
           ", line 3: the comment field (46 bytes) is cut to its first 39 bytes: "
           "\"A平日の朝に照明をつけて起\"\n",
       "0sec. 12 A平日の朝に照明をつけて起\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    e2e::result r =
        e2e::run({BIN, "-T", "-test", "20300101000000", "-tty", dir.file("none"), "-file", c.file},
                 "", 10, {"LC_ALL=C.UTF-8"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Test Mode(not send data to tty device)\n" + c.err, r.err);
    if (!c.listed.empty()) {
      EXPECT_NE(std::string::npos, r.out.find(c.listed)) << r.out;
    }
  }
}

// The events of the unit's log from the first after `from` (the time of the
// entry line), each with the second of its arrival relative to `base`.
std::vector<std::string> events_from(const e2e::unit_sim& unit, const std::string& from,
                                     time_t base) {
  std::vector<std::string> out;
  bool on = false;
  for (const auto& e : unit.entries()) {
    if (e.event == from) on = true;
    if (!on) continue;
    out.push_back("+" + std::to_string(e.us / 1000000 - base) + " " + e.event);
  }
  return out;
}

// Entries a few seconds ahead fire their key codes in order on their
// seconds: the connection, then CR code CR at each due second and the
// closing CR after each pause.
TEST(TimerE2E, EntriesFireOnTheirSecondsAtTheUnit) {
  e2e::unit_sim unit(std::vector<std::string>{});
  e2e::temp_dir dir;
  time_t due = time(nullptr) + 3;  // room for a slow start on a loaded machine
  std::vector<entry> entries = {
      {due, "12", 1, "first"}, {due + 1, "5", 0, "second"}, {due + 1, "20", 0, "same second"}};
  dir.write("t.dat", schedule_of(entries));
  e2e::result r = e2e::run(
      {BIN, "-tty", unit.link(), "-file", dir.file("t.dat"), "-dic", EXAMPLES_DIR "/c2.dic"}, "",
      15, {"LC_ALL=C"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.err);
  std::string before, line, after;
  split_at_last_sorted(r.out, before, line, after);
  const std::string record = "\x98\x5e\x89\xe6";  // the dictionary's name of 20
  EXPECT_EQ(entries[0].listed("Lights") + " ...Done\a\n" + entries[1].listed("Power") +
                " ...Done\a\n" + entries[2].listed(record) + " ...Done\a\n",
            after);
  unit.stop();
  std::vector<std::string> connection;
  for (const auto& e : unit.events()) {
    if (e == "cr") break;
    connection.push_back(e);
  }
  EXPECT_EQ(std::vector<std::string>(
                {"start " + unit.link(), "open", "probe c", "probe /c", "phrase ok"}),
            connection);
  EXPECT_EQ(std::vector<std::string>({"+0 cr", "+0 key 12", "+1 cr", "+1 cr", "+1 key 5", "+1 cr",
                                      "+1 cr", "+1 key 20", "+1 cr", "+1 close", "+1 stop"}),
            events_from(unit, "cr", due));
  // Each code within the first half of its second.
  for (const auto& e : unit.entries()) {
    if (e.event.rfind("key ", 0) == 0) {
      EXPECT_LT(e.us % 1000000, 500000) << e.event;
    }
  }
}

// A unit that never answers: two connection attempts, each ended by the
// receive time-out, then the error line with the bell and status 255.
// The unit holds the connection with XOFF for 4 seconds: the entry that
// falls due meanwhile is fired once the program is connected, at once,
// with a line saying how late it is, and the run ends as usual.
TEST(TimerE2E, AnEntryDueWhileConnectingFiresAtOnce) {
  e2e::unit_sim unit({"--fail", "xoff-hold:4000"});
  e2e::temp_dir dir;
  time_t due = time(nullptr) + 2;
  std::vector<entry> entries = {{due, "12", 0, "first"}};
  dir.write("t.dat", schedule_of(entries));
  e2e::result r =
      e2e::run({BIN, "-tty", unit.link(), "-file", dir.file("t.dat")}, "", 15, {"LC_ALL=C"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(1, r.status);
  std::string before, line, after;
  split_at_last_sorted(r.out, before, line, after);
  EXPECT_EQ(HEADER + entries[0].listed("12") + "\n",
            before.substr(before.size() - HEADER.size() - entries[0].listed("12").size() - 1));
  EXPECT_EQ(entries[0].listed("12") + " ...Done\a\n", after);
  const std::string when = entries[0].listed("12").substr(0, 24);
  const std::string head = "run_schedule: " + when + " 12 12 fired ";
  const std::string tail = " seconds late: it fell due while the program was starting\n";
  ASSERT_GT(r.err.size(), head.size() + tail.size()) << r.err;
  EXPECT_EQ(head, r.err.substr(0, head.size()));
  EXPECT_EQ(tail, r.err.substr(r.err.size() - tail.size()));
  const int late = std::atoi(r.err.c_str() + head.size());
  EXPECT_GE(late, 1);
  EXPECT_LE(late, 4);
  unit.stop();
  std::vector<std::string> fired = events_from(unit, "key 12", due);
  ASSERT_FALSE(fired.empty());
  EXPECT_EQ("key 12", fired[0].substr(fired[0].find(' ') + 1));
}

// The state file's name for a device outside /dev: the whole path, "/" as
// "-", and "-" as \x2d ("/tmp/keytimer-e2e-Ab12Cd/line" is
// "-tmp-keytimer\x2de2e\x2dAb12Cd-line").
std::string state_name_of(const std::string& path) {
  std::string name;
  for (char c : path) name += c == '/' ? "-" : c == '-' ? "\\x2d" : std::string(1, c);
  return name;
}

// The catch-up through the program: an entry 20 seconds before the start
// fires at once and is kept in the state folder (NAME.state after the
// device's path); the same run again fires nothing.
TEST(TimerE2E, CatchUpFiresOnceAndKeepsWhatFired) {
  e2e::unit_sim unit(std::vector<std::string>{});
  e2e::temp_dir dir;
  time_t due = time(nullptr) - 20;
  dir.write("t.dat", schedule_of({{due, "12", 0, "past"}}));
  const std::vector<std::string> run = {
      BIN, "-tty", unit.link(), "-file", dir.file("t.dat"), "--catch-up", "60"};
  const std::vector<std::string> env = {"LC_ALL=C", "STATE_DIRECTORY=" + dir.path()};
  e2e::result first = e2e::run(run, "", 15, env);
  EXPECT_EQ(1, first.status);
  EXPECT_NE(std::string::npos, first.err.find(" 12 12 fired ")) << first.err;
  EXPECT_NE(std::string::npos,
            first.err.find(" late: it fell due before the program started (caught up)\n"))
      << first.err;
  const std::string name = state_name_of(unit.link());
  EXPECT_EQ("keytimer fired\nlast " + std::to_string(due) + "\nfired " + std::to_string(due) +
                " 0 12\nend\n",
            dir.read(name + ".state"));
  e2e::result second = e2e::run(run, "", 15, env);
  EXPECT_EQ(1, second.status);
  EXPECT_EQ("", second.err);
  unit.stop();
  EXPECT_EQ(std::vector<std::string>{"key 12"}, names_of(keys_heard(unit)));
}

// A timer killed (SIGKILL) around its firings, then started again with the
// catch-up: in the second before the first entry (its sending is recorded,
// so the restart says it may have fired and sends it not), as the unit
// hears the first code (the state may say sent or sending, never nothing),
// and between the two entries of that second. Each code reached the unit
// once over the two runs, or the restart's error stream says it may have
// fired and it reached the unit at most once. The three run side by side.
TEST(TimerE2E, AKillAroundTheFiringsNeitherFiresTwiceNorLosesWithoutAWord) {
  struct kill_case {
    const char* what;
    std::string kill_after;  // the unit's event, or "" for the time below
    double before_due_s;
    std::unique_ptr<e2e::unit_sim> unit{};
    std::unique_ptr<e2e::temp_dir> dir{};
    std::unique_ptr<e2e::process> timer{};
    bool killed = false;
    e2e::result again{};
  } cases[] = {
      {"in the second before the firing", "", 0.4},
      {"as the unit hears the first code", "key 12", 0},
      {"between the two entries of one second", "key 5", 0},
  };
  const time_t due = time(nullptr) + 3;
  const std::string schedule =
      schedule_of({{due, "12", 0, "a"}, {due, "5", 0, "b"}, {due + 1, "7", 0, "c"}});
  auto run_of = [](kill_case& c) {
    return std::vector<std::string>{
        BIN, "-tty", c.unit->link(), "-file", c.dir->file("t.dat"), "--catch-up", "60"};
  };
  auto env_of = [](kill_case& c) {
    return std::vector<std::string>{"LC_ALL=C", "STATE_DIRECTORY=" + c.dir->path()};
  };
  for (kill_case& c : cases) {
    c.unit = std::make_unique<e2e::unit_sim>(std::vector<std::string>{});
    c.dir = std::make_unique<e2e::temp_dir>();
    c.dir->write("t.dat", schedule);
    c.timer = std::make_unique<e2e::process>(run_of(c), env_of(c));
  }
  // Each is killed at its moment, the unit's log looked at every
  // millisecond.
  const double end = e2e::now_s() + 8;
  for (int left = 3; left > 0 && e2e::now_s() < end;) {
    for (kill_case& c : cases) {
      if (c.killed) continue;
      bool now = false;
      if (c.kill_after.empty()) {
        now = static_cast<double>(time(nullptr)) >= due - 1 && [&] {
          timespec ts{};
          clock_gettime(CLOCK_REALTIME, &ts);
          return ts.tv_sec + ts.tv_nsec / 1e9 >= due - c.before_due_s;
        }();
      } else {
        for (const auto& e : c.unit->entries()) now = now || e.event == c.kill_after;
      }
      if (!now) continue;
      c.timer->signal(SIGKILL);
      c.killed = true;
      --left;
    }
    timespec ms{0, 1000 * 1000};
    nanosleep(&ms, nullptr);
  }
  for (kill_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.killed);
    EXPECT_EQ(128 + SIGKILL, c.timer->finish(5).status);
    c.unit->wait_closed();
    c.again = e2e::run(run_of(c), "", 10, env_of(c));
    EXPECT_EQ(1, c.again.status) << c.again.err;
  }
  for (kill_case& c : cases) {
    SCOPED_TRACE(c.what);
    c.unit->stop();
    std::map<std::string, int> reached;
    for (const auto& e : c.unit->events())
      if (e.rfind("key ", 0) == 0) ++reached[e.substr(4)];
    for (const std::string code : {"12", "5", "7"}) {
      SCOPED_TRACE(code);
      const bool maybe =
          c.again.err.find(" " + code + " " + code +
                           " may have fired: the timer stopped while it sent the code; it is not "
                           "sent again\n") != std::string::npos;
      if (maybe)
        EXPECT_LE(reached[code], 1) << c.again.err;
      else
        EXPECT_EQ(1, reached[code]) << c.again.err;
    }
    // Killed before the send and after its sending was recorded: said, and
    // not sent by either run.
    if (c.kill_after.empty()) {
      EXPECT_EQ(0, reached["12"]);
      EXPECT_NE(std::string::npos, c.again.err.find(" 12 12 may have fired: ")) << c.again.err;
    }
  }
}

// Started with its standard output and error closed, as some launchers
// start daemons: the program's own descriptors do not take their numbers,
// and the run goes its whole course to the unit.
TEST(TimerE2E, ClosedStandardStreamsChangeNothing) {
  e2e::unit_sim unit(std::vector<std::string>{});
  e2e::temp_dir dir;
  time_t due = time(nullptr) + 3;
  // A line that loads with a warning, so that the error stream is written.
  dir.write("t.dat", schedule_of({{due, "12", 0, "first"}, {due + 1, "5", 0, "second"}}) +
                         "0000000\\2020\\01\\01\\00\\00\\00\\1\\300\\\\1\\\n");
  e2e::result r = e2e::run({"/bin/sh", "-c", "exec \"$0\" \"$@\" >&- 2>&-", BIN, "-tty",
                            unit.link(), "-file", dir.file("t.dat")},
                           "", 15);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out + r.err);
  unit.stop();
  EXPECT_EQ(std::vector<std::string>({"+0 cr", "+0 key 12", "+0 cr", "+1 cr", "+1 key 5", "+1 cr",
                                      "+1 close", "+1 stop"}),
            events_from(unit, "cr", due));
}

TEST(TimerE2E, SilentUnitGetsTwoAttemptsThenStatus255) {
  e2e::unit_sim unit({"--fail", "silent"});
  e2e::temp_dir dir;
  dir.write("t.dat", schedule_of({{time(nullptr) + 60, "12", 0, "never"}}));
  e2e::result r =
      e2e::run({BIN, "-tty", unit.link(), "-file", dir.file("t.dat")}, "", 20, {"LC_ALL=C"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("ttydev = " + unit.link() + "\nmain: RS-232C initialise error!,\a\n", r.out);
  EXPECT_EQ(
      "main: no answer from the unit on " + unit.link() +
          ": the unit is off or in initialisation mode, the cable is loose, or -tty names the "
          "wrong device (a USB adapter is /dev/ttyUSB0)\n",
      r.err);
  unit.stop();
  std::vector<e2e::unit_event> probes;
  for (const auto& e : unit.entries())
    if (e.event.rfind("probe", 0) == 0) probes.push_back(e);
  ASSERT_EQ(4u, probes.size()) << unit.log();
  EXPECT_EQ("probe c unanswered", probes[0].event);
  EXPECT_EQ("probe /c unanswered", probes[1].event);
  EXPECT_EQ("probe c unanswered", probes[2].event);
  EXPECT_EQ("probe /c unanswered", probes[3].event);
  // The second attempt comes after the first one's time-out.
  double gap = (probes[2].us - probes[1].us) / 1e6;
  EXPECT_GE(gap, 3.9);
  EXPECT_LE(gap, 5.5);
}

// Ctrl-C during a wait: N goes on (the entry still fires), Y ends with
// status 0, and the device's settings are as they were before the run.
TEST(TimerE2E, CtrlCDuringAWaitNGoesOnYEndsAndTheDeviceIsRestored) {
  e2e::unit_sim unit({"--no-raw"});  // the line keeps a new terminal's settings
  e2e::temp_dir dir;
  time_t due = time(nullptr) + 5;  // after the prompt and its answer, on a loaded machine too
  dir.write("t.dat", schedule_of({{due, "12", 0, "after N"}, {due + 60, "5", 0, "never"}}));
  e2e::result before = e2e::run({"/bin/stty", "-a", "-F", unit.link()});
  ASSERT_EQ(0, before.status) << before.err;
  // Cooked, as a new terminal is: the run's raw settings would show.
  ASSERT_NE(std::string::npos, before.out.find(" icanon ")) << before.out;

  e2e::process p({BIN, "-tty", unit.link(), "-file", dir.file("t.dat")}, {"LC_ALL=C"});
  ASSERT_TRUE(p.wait_for_output("Last sorted date", 5)) << p.out();
  p.signal(SIGINT);
  ASSERT_TRUE(p.wait_for_output("\nAbort (Y/N)? ", 3)) << p.out();
  p.write_input("N\n");
  // The entry line may be cut by the prompt: its "...Done" comes after.
  ASSERT_TRUE(p.wait_for_output("...Done\a\n", 8)) << p.out();
  // Again, while it waits for the second entry.
  ASSERT_TRUE(p.wait_for_output("never ", 3)) << p.out();
  p.signal(SIGINT);
  ASSERT_TRUE(p.wait_for_output("never \nAbort (Y/N)? ", 3)) << p.out();
  p.write_input("Y\n");
  e2e::result r = p.finish(5);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);

  e2e::result after = e2e::run({"/bin/stty", "-a", "-F", unit.link()});
  EXPECT_EQ(before.out, after.out);
  unit.stop();
  EXPECT_EQ(std::vector<std::string>{"key 12"}, names_of(keys_heard(unit)));
}

// Ctrl-C left unanswered holds no firing: the entry fires on its second at
// the unit while "Abort (Y/N)?" waits; a second Ctrl-C asks again, and the
// answer Y then ends the run with status 0.
TEST(TimerE2E, AnUnansweredPromptHoldsNoFiring) {
  e2e::unit_sim unit(std::vector<std::string>{});
  e2e::temp_dir dir;
  const time_t due = time(nullptr) + 3;
  dir.write("t.dat", schedule_of({{due, "12", 0, "on time"}, {due + 60, "5", 0, "never"}}));
  e2e::process p({BIN, "-tty", unit.link(), "-file", dir.file("t.dat")}, {"LC_ALL=C"});
  ASSERT_TRUE(p.wait_for_output("Last sorted date", 5)) << p.out();
  p.signal(SIGINT);
  ASSERT_TRUE(p.wait_for_output("\nAbort (Y/N)? ", 3)) << p.out();
  // No answer: the entry fires all the same.
  ASSERT_TRUE(p.wait_for_output("...Done\a\n", 6)) << p.out();
  ASSERT_TRUE(p.wait_for_output("never ", 3)) << p.out();
  p.signal(SIGINT);
  ASSERT_TRUE(p.wait_for_output("never \nAbort (Y/N)? ", 3)) << p.out();
  p.write_input("Y\n");
  e2e::result r = p.finish(5);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  unit.stop();
  const std::vector<e2e::unit_event> keys = keys_heard(unit);
  for (const auto& e : keys) EXPECT_EQ(due, e.us / 1000000) << unit.log();  // on its second
  EXPECT_EQ(std::vector<std::string>{"key 12"}, names_of(keys));
}

// The three lines of the initialisation dialogue (Shift-JIS).
const std::string INIT_LINES =
    "\n\x8f\x89\x8a\xfa\x89\xbb\x82\xf0\x8d\x73\x82\xa2\x82\xdc\x82\xb7\x81\x42\n"
    "\x83\x4e\x83\x8d\x83\x62\x83\x54\x83\x80\x82\x51\x82\xcc\x52\x45\x43\x82\xc6"
    "\x50\x4f\x57\x45\x52\x82\xf0\x93\xaf\x8e\x9e\x82\xc9\x89\x9f\x82\xb5\x82\xc4"
    "\x82\xa9\x82\xe7\x46\x31\x34\x83\x4c\x81\x5b\x82\xf0\x89\x9f\x82\xb5\x82\xc4"
    "\x89\xba\x82\xb3\x82\xa2\x81\x42\n"
    "\x81\x69\x46\x31\x34\x83\x4c\x81\x5b\x82\xc6\x82\xcd\x81\x41\x83\x5f\x83\x43"
    "\x83\x41\x83\x8b\x96\xca\x82\xcc\x8d\xb6\x91\xa4\x82\xc9\x82\xa0\x82\xe9\x89"
    "\xa1\x82\xc9\x8d\xd7\x92\xb7\x82\xa2\x83\x4c\x81\x5b\x82\xcc\x82\xa4\x82\xbf"
    "\x82\xcc\x88\xea\x94\xd4\x89\xba\x82\xcc\x82\xe0\x82\xcc\x82\xc5\x82\xb7\x81"
    "\x6a\n";

std::vector<std::string> init_events(const e2e::unit_sim& unit) {
  std::vector<std::string> out;
  for (const auto& e : unit.events())
    if (e.rfind("init", 0) == 0 || e.rfind("probe", 0) == 0 || e.rfind("phrase", 0) == 0)
      out.push_back(e);
  return out;
}

// -init against a unit in its initialisation mode: the probe waits out its
// receive time-out (the unit answers nothing yet), the dialogue is shown,
// the unit says GO and checks the 256 bytes it gets.
TEST(InitE2E, AUnitInInitialisationModeIsInitialised) {
  e2e::unit_sim unit({"--init", "--init-delay", "5500"});
  e2e::result r = e2e::run({BIN, "-init", "-tty", unit.link()}, "", 15, {"LC_ALL=C"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Initialize crossam2\nttydev = " + unit.link() + "\n" + INIT_LINES +
                "Crossam2 was initialized.\n",
            r.out);
  EXPECT_EQ("", r.err);
  unit.stop();
  EXPECT_EQ(
      std::vector<std::string>({"probe c unanswered", "probe /c unanswered", "init go", "init ok"}),
      init_events(unit))
      << unit.log();
}

// -init -no_rsinit: the dialogue at once, through the device as it is set
// (unitsim sets its line raw); the whole block reaches the unit before the
// program ends.
TEST(InitE2E, ThroughTheAuxiliaryDeviceTheDialogueComesAtOnce) {
  e2e::unit_sim unit({"--init"});
  e2e::result r = e2e::run({BIN, "-init", "-no_rsinit", "-tty", unit.link()}, "", 10, {"LC_ALL=C"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Initialize crossam2\nNo initialize RS-232C mode\nttydev = " + unit.link() + "\n" +
                INIT_LINES + "Crossam2 was initialized.\n",
            r.out);
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(unit.wait_closed(5)) << unit.log();
  unit.stop();
  EXPECT_EQ(std::vector<std::string>({"init go", "init ok"}), init_events(unit)) << unit.log();
}

// -init against a unit that already answers: the probe succeeds, nothing
// more is sent.
TEST(InitE2E, AUnitThatAnswersIsAlreadyInitialised) {
  e2e::unit_sim unit(std::vector<std::string>{});
  e2e::result r = e2e::run({BIN, "-init", "-tty", unit.link()}, "", 10, {"LC_ALL=C"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "Initialize crossam2\nttydev = " + unit.link() + "\nCrossam2 is already initialized !\a\n",
      r.out);
  EXPECT_EQ("", r.err);
  unit.stop();
  EXPECT_EQ(std::vector<std::string>({"probe c", "probe /c", "phrase ok"}), init_events(unit));
}

}  // namespace
