// The running timer's control socket: --status and --send go through the
// timer that holds the line, between its firings, and its next firing still
// lands on its second; -load and -init are refused while it runs; a peer
// that is neither root, the timer's user nor of the socket's group is
// refused; a socket that a killed timer left is replaced, and the socket
// goes when the timer ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

const std::string BIN = KEYTIMER_BIN;
const std::string EXAMPLES = EXAMPLES_DIR;
const char* const MONDAY_ETC[] = {"\xe6\x97\xa5", "\xe6\x9c\x88", "\xe7\x81\xab", "\xe6\xb0\xb4",
                                  "\xe6\x9c\xa8", "\xe9\x87\x91", "\xe5\x9c\x9f"};

// A time value as the listing shows it on a UTF-8 terminal.
std::string shown(time_t t) {
  return e2e::shown_jst(t, MONDAY_ETC);
}

// The socket's name for the unit's line.
std::string socket_of(const e2e::unit_sim& unit, const e2e::temp_dir& run) {
  return e2e::socket_of(unit, run.path());
}

// A timer on the unit with the schedule, the socket in run/.
struct running_timer {
  e2e::temp_dir dir;
  e2e::temp_dir run;
  std::vector<std::string> env;
  std::unique_ptr<e2e::process> timer;

  // Started at once, unless the schedule is empty: start() then.
  running_timer(const e2e::unit_sim& unit, const std::string& schedule) {
    dir.write("t.dic", "12\\Lights\\\n5\\Power\\\n");
    env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "RUNTIME_DIRECTORY=" + run.path()};
    if (!schedule.empty()) start(unit, schedule);
  }
  void start(const e2e::unit_sim& unit, const std::string& schedule) {
    dir.write("t.dat", schedule);
    timer = std::make_unique<e2e::process>(
        std::vector<std::string>{BIN, "-tty", unit.link(), "-file", dir.file("t.dat"), "-dic",
                                 dir.file("t.dic")},
        env);
  }
  // A command against the same device, from the same environment.
  e2e::result client(std::vector<std::string> args, const std::string& link) const {
    std::vector<std::string> argv = {BIN, "-tty", link};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::run(argv, "", 10, env);
  }
};

// The unit's events from the `from`-th on, once it has logged `count` of
// them (the unit logs what it read a moment after the sender has ended), or
// what it has after two seconds.
std::vector<std::string> events_since(const e2e::unit_sim& unit, std::size_t from,
                                      std::size_t count) {
  const double end = e2e::now_s() + 2;
  std::vector<std::string> events = unit.events();
  while (events.size() < from + count && e2e::now_s() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    events = unit.events();
  }
  return std::vector<std::string>(events.begin() + static_cast<long>(from), events.end());
}

// The time (microseconds) at which the unit logged `event` for the n-th
// time (from 1), or -1.
std::int64_t time_of(const e2e::unit_sim& unit, const std::string& event, int n = 1) {
  for (const e2e::unit_event& e : unit.entries())
    if (e.event == event && --n == 0) return e.us;
  return -1;
}

TEST(ControlSocketE2E, CommandsThroughTheRunningTimer) {
  e2e::unit_sim unit(std::vector<std::string>{});
  const time_t due = time(nullptr) + 5;
  running_timer t(
      unit, e2e::dated_line(due, "12", 0, "first") + e2e::dated_line(due + 60, "5", 0, "second"));
  ASSERT_TRUE(t.timer->wait_for_output("Last sorted date", 5)) << t.timer->out();
  ASSERT_TRUE(unit.wait_for_event("phrase ok", 2));
  const std::string sock = socket_of(unit, t.run);
  struct stat st {};
  ASSERT_EQ(0, stat(sock.c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(0660u, st.st_mode & 0777);

  const std::string prefix = "ttydev = " + unit.link() + "\n";
  const std::string holder = "a keytimer timer, pid " + std::to_string(t.timer->pid());
  struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
    std::vector<std::string> unit_gets;  // what the unit logs for it
  } cases[] = {
      {{"--send", "Power"}, 0, prefix, "", {"cr", "key 5", "cr"}},
      {{"--send", "12"}, 0, prefix, "", {"cr", "key 12", "cr"}},
      {{"--send", "Powr"},
       1,
       prefix,
       BIN + ": --send Powr: not a number, nor a key code or a name in " + t.dir.file("t.dic") +
           "; nothing was sent (the nearest names: Power (5), Lights (12))\n",
       {}},
      {{"--send", "1234567"},
       1,
       prefix,
       BIN + ": --send 1234567: no name in " + t.dir.file("t.dic") +
           ", and longer than a key code (6 bytes)\n",
       {}},
      {{"-load", t.dir.file("keys.txt")},
       1,
       prefix,
       BIN + ": -load: " + holder + " runs on " + unit.link() +
           "; it would change what the unit holds under a running schedule: stop the timer "
           "first (systemctl stop, or kill " +
           std::to_string(t.timer->pid()) + ")\n",
       {}},
      {{"-init"},
       1,
       prefix + "Initialize crossam2\n",
       BIN + ": -init: " + holder + " runs on " + unit.link() +
           "; it would change what the unit holds under a running schedule: stop the timer "
           "first (systemctl stop, or kill " +
           std::to_string(t.timer->pid()) + ")\n",
       {}},
      {{"--restore", t.dir.file("keys.txt")},
       1,
       prefix,
       BIN + ": --restore: " + holder + " runs on " + unit.link() +
           "; it would change what the unit holds under a running schedule: stop the timer "
           "first (systemctl stop, or kill " +
           std::to_string(t.timer->pid()) + ")\n",
       {}},
      // A second timer on the line: the holder is named.
      {{"-file", t.dir.file("t.dat")},
       1,
       prefix,
       "open_tty: tty device " + unit.link() + " is held by another program: " + holder + "\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const std::size_t before = unit.events().size();
    e2e::result r = t.client(c.args, unit.link());
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.unit_gets, events_since(unit, before, c.unit_gets.size()));
  }

  // The status: the device, the files, the unit, the clock, no firing yet,
  // the next firing in the listing's format.
  e2e::result s = t.client({"--status", "--next", "2"}, unit.link());
  EXPECT_EQ(0, s.status);
  EXPECT_EQ("", s.err);
  const std::string first = shown(due) + "  0sec. Lights first\n";
  std::size_t since = s.out.find(" runs since ");
  ASSERT_NE(std::string::npos, since) << s.out;
  const std::string started = s.out.substr(since + 12, shown(due).size());
  EXPECT_EQ(prefix + BIN + ": the timer on " + unit.link() + " runs since " + started +
                "\nschedule: " + t.dir.file("t.dat") + ", loaded " + started +
                ", 2 entries\ndictionary: " + t.dir.file("t.dic") + ", loaded " + started +
                ", 2 names\nunit: answered last at " + started +
                "\nclock: the program clock is the host's; no corrections\nlast firing: none "
                "yet\nsent through the timer: 2 codes, the last " +
                s.out.substr(s.out.find(", the last ") + 11, shown(due).size()) +
                " 12 Lights ...Done\nnext firings:\n" + first + shown(due + 60) +
                "  0sec. Power second\n",
            s.out);

  // Within 3 s of the firing a send waits for it, says so, and goes after
  // it; the firing is on its second.
  while (time(nullptr) < due - 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::size_t before = unit.events().size();
  e2e::result late = t.client({"--send", "Power"}, unit.link());
  EXPECT_EQ(0, late.status);
  EXPECT_EQ(prefix, late.out);
  EXPECT_EQ(BIN + ": --send waits for the firing at " + shown(due) + "; it goes after it\n",
            late.err);
  EXPECT_EQ((std::vector<std::string>{"cr", "key 12", "cr", "cr", "key 5", "cr"}),
            events_since(unit, before, 6));
  const std::int64_t fired = time_of(unit, "key 12", 2);
  EXPECT_GE(fired, static_cast<std::int64_t>(due) * 1000000);
  EXPECT_LT(fired, static_cast<std::int64_t>(due) * 1000000 + 500000);

  // The status tells the firing.
  s = t.client({"--status", "--next", "1"}, unit.link());
  EXPECT_EQ(0, s.status);
  std::size_t last = s.out.find("last firing: ");
  ASSERT_NE(std::string::npos, last) << s.out;
  const std::string fired_line = "last firing: " + shown(due) + " 12 Lights ...Done, ";
  EXPECT_EQ(fired_line, s.out.substr(last, fired_line.size()));
  EXPECT_NE(std::string::npos, s.out.find(" ms late\nsent through the timer: 3 codes, the last " +
                                          shown(due) + " 5 Power ...Done\nnext firings:\n" +
                                          shown(due + 60) + "  0sec. Power second\n"))
      << s.out;

  // The timer's end removes the socket; --status then says no timer runs.
  t.timer->signal(SIGTERM);
  e2e::result end = t.timer->finish(5);
  EXPECT_EQ(1, end.status);
  EXPECT_NE(0, access(sock.c_str(), F_OK));
  e2e::result none = t.client({"--status"}, unit.link());
  EXPECT_EQ(3, none.status);
  EXPECT_EQ(prefix + BIN + ": no timer runs on " + unit.link() + "\n", none.out);
  EXPECT_EQ("", none.err);
}

// Another user: the socket's mode keeps it out; with the mode opened, the
// timer's own check of the peer refuses it with a line.
TEST(ControlSocketE2E, AnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  e2e::unit_sim unit(std::vector<std::string>{});
  running_timer t(unit, e2e::dated_line(time(nullptr) + 60, "12"));
  ASSERT_TRUE(t.timer->wait_for_output("Last sorted date", 5)) << t.timer->out();
  const std::string sock = socket_of(unit, t.run);
  // The folders on the way are open to all: only the socket's mode keeps
  // another user out.
  chmod(t.run.path().c_str(), 0755);
  chmod(unit.dir().path().c_str(), 0755);
  // Under a moved clock (libfaketime) the client runs on the host's clock:
  // the faked clock's semaphore is root's and user nobody cannot open it. What
  // the client says here holds no time of its own.
  std::vector<std::string> as_nobody = {"/usr/bin/env",
                                        "-u",
                                        "LD_PRELOAD",
                                        "-u",
                                        "FAKETIME_SHARED",
                                        "/usr/bin/setpriv",
                                        "--reuid=65534",
                                        "--regid=65534",
                                        "--clear-groups",
                                        BIN,
                                        "-tty",
                                        unit.link(),
                                        "--status"};
  e2e::result r = e2e::run(as_nobody, "", 10, t.env);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("ttydev = " + unit.link() + "\n", r.out);
  // The line after it says who may ask, from the socket's owner and group.
  EXPECT_EQ(BIN + ": can't reach the timer running on " + unit.link() + ": " + sock +
                ": Permission denied\n"
                "keytimer: the timer serves root, its user root and the members of the "
                "socket's group root; uid 65534 is none of them: ask as root (sudo) or as one "
                "of them\n",
            r.err);
  // The socket opened to a group (one with no name): a member of it asks,
  // the others hear which group it is.
  ASSERT_EQ(0, chown(sock.c_str(), 0, 4242));
  r = e2e::run(as_nobody, "", 10, t.env);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(BIN + ": can't reach the timer running on " + unit.link() + ": " + sock +
                ": Permission denied\n"
                "keytimer: the timer serves root, its user root and the members of the "
                "socket's group 4242; uid 65534 is none of them: ask as root (sudo) or as one "
                "of them\n",
            r.err);
  std::vector<std::string> as_member = as_nobody;
  as_member[8] = "--groups=4242";
  ASSERT_EQ("--clear-groups", as_nobody[8]);
  e2e::result member = e2e::run(as_member, "", 10, t.env);
  EXPECT_EQ(0, member.status) << member.err;
  EXPECT_NE(std::string::npos, member.out.find("last firing: none")) << member.out;
  ASSERT_EQ(0, chown(sock.c_str(), 0, 0));

  ASSERT_EQ(0, chmod(sock.c_str(), 0666));
  r = e2e::run(as_nobody, "", 10, t.env);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("ttydev = " + unit.link() + "\n", r.out);
  EXPECT_EQ("keytimer: the control socket " + sock +
                " serves root, the timer's user and the members of group 0; uid 65534 is "
                "refused\n",
            r.err);
  // The timer goes on serving its own user.
  EXPECT_EQ(0, t.client({"--status"}, unit.link()).status);
}

// A socket left by a timer that was killed is replaced by the next one.
TEST(ControlSocketE2E, AStaleSocketIsReplaced) {
  e2e::unit_sim unit(std::vector<std::string>{});
  e2e::temp_dir run;
  // What a killed timer leaves: the socket file with nobody listening.
  char* real = realpath(unit.link().c_str(), nullptr);
  std::string name = std::string(real).substr(5);
  std::free(real);
  for (char& c : name)
    if (c == '/') c = '-';
  const std::string sock = run.file(name + ".sock");
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, sock.c_str());
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  close(fd);

  e2e::temp_dir dir;
  dir.write("t.dat", e2e::dated_line(time(nullptr) + 60, "12"));
  std::vector<std::string> env = {"LC_ALL=C", "RUNTIME_DIRECTORY=" + run.path()};
  e2e::process timer({BIN, "-tty", unit.link(), "-file", dir.file("t.dat")}, env);
  ASSERT_TRUE(timer.wait_for_output("Last sorted date", 5)) << timer.out();
  e2e::result r = e2e::run({BIN, "-tty", unit.link(), "--status"}, "", 10, env);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("last firing: none yet\n")) << r.out;
  timer.signal(SIGTERM);
  e2e::result end = timer.finish(5);
  EXPECT_EQ("main: ended by SIGTERM\n", end.err);
  EXPECT_NE(0, access(sock.c_str(), F_OK));
}

// A timer that could not make its socket runs without one, holding the
// device: --status says so, naming the timer, not that no timer runs.
TEST(ControlSocketE2E, ATimerWithoutASocketIsNotNoTimer) {
  e2e::unit_sim unit(std::vector<std::string>{});
  e2e::temp_dir run;
  const std::string folder = run.file("none/keytimer");  // its parent is not there
  e2e::temp_dir dir;
  dir.write("t.dat", e2e::dated_line(time(nullptr) + 60, "12"));
  std::vector<std::string> env = {"LC_ALL=C", "RUNTIME_DIRECTORY=" + folder};
  e2e::process timer({BIN, "-tty", unit.link(), "-file", dir.file("t.dat")}, env);
  ASSERT_TRUE(timer.wait_for_output("Last sorted date", 5)) << timer.out();
  e2e::result r = e2e::run({BIN, "-tty", unit.link(), "--status"}, "", 10, env);
  EXPECT_EQ(1, r.status) << r.err;
  // Run by a service manager (a CI runner), the timer is named with its
  // unit, and the unit's journal is where the reason is.
  const std::string named = "ttydev = " + unit.link() + "\n" + BIN + ": a keytimer timer, pid " +
                            std::to_string(timer.pid());
  const std::string runs =
      " runs on " + unit.link() + " without a control socket: it could not make one (";
  const std::string reached =
      ": \"keytimer: no control socket at ...\"), so --status, --send and --reload cannot reach "
      "it\n";
  EXPECT_EQ(named, r.out.substr(0, named.size())) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(runs)) << r.out;
  ASSERT_GE(r.out.size(), reached.size());
  EXPECT_EQ(reached, r.out.substr(r.out.size() - reached.size())) << r.out;
  if (r.out.compare(named.size(), 2, " (") != 0) {  // no unit
    EXPECT_EQ(named + runs + "its start said why on its error stream" + reached, r.out);
  }
  timer.signal(SIGTERM);
  e2e::result end = timer.finish(5);
  const std::string why = "keytimer: no control socket at " + folder + "/";
  EXPECT_EQ(why, end.err.substr(0, why.size())) << end.err;
  EXPECT_NE(std::string::npos, end.err.find("(No such file or directory); --status, --send and "
                                            "--reload cannot reach this timer\n"))
      << end.err;

  // Once it ended, no timer runs.
  e2e::result none = e2e::run({BIN, "-tty", unit.link(), "--status"}, "", 10, env);
  EXPECT_EQ(3, none.status);
  EXPECT_EQ("ttydev = " + unit.link() + "\n" + BIN + ": no timer runs on " + unit.link() + "\n",
            none.out);
}

}  // namespace

namespace {

// Reload: a good pair runs from the next entry on, with the listing again;
// a bad one is refused with the reader's errors and the running schedule
// stays; SIGUSR1 reloads as --reload does. The line is never closed.
TEST(ControlSocketE2E, ReloadGoodBadAndBySignal) {
  e2e::unit_sim unit(std::vector<std::string>{});
  const time_t t0 = time(nullptr);
  running_timer t(unit, e2e::dated_line(t0 + 30, "12", 0, "old"));
  ASSERT_TRUE(t.timer->wait_for_output("Last sorted date", 5)) << t.timer->out();
  ASSERT_TRUE(unit.wait_for_event("phrase ok", 2));
  const std::string prefix = "ttydev = " + unit.link() + "\n";
  const std::string files = "Crossam2 data file = " + t.dir.file("t.dat") +
                            "\nCrossam2 dictionary file = " + t.dir.file("t.dic") + "\n";

  t.dir.write("t.dat",
              e2e::dated_line(t0 + 2, "5", 0, "new") + e2e::dated_line(t0 + 60, "12", 0, "later"));
  e2e::result good = t.client({"--reload"}, unit.link());
  EXPECT_EQ(0, good.status);
  EXPECT_EQ(prefix + files + BIN + ": reload: 2 entries from " + t.dir.file("t.dat") +
                ", 2 names from " + t.dir.file("t.dic") + "; they run from the next entry on\n",
            good.out);
  EXPECT_EQ("", good.err);
  ASSERT_TRUE(t.timer->wait_for_output(shown(t0 + 60) + "  0sec. Lights later\n", 2))
      << t.timer->out();

  t.dir.write("t.dat", "0000000\t2030\n");
  e2e::result bad = t.client({"--reload"}, unit.link());
  EXPECT_EQ(1, bad.status);
  EXPECT_EQ(prefix + "Crossam2 data file = " + t.dir.file("t.dat") + "\n", bad.out);
  EXPECT_EQ(
      "read_data_file: Data file error! Line no. = 1\a\nread_data_file: " + t.dir.file("t.dat") +
          ", line 1: 0 fields, 11 expected; each field ends with a backslash (the weekdays "
          "field has none); a tab stands where a backslash belongs\n" +
          BIN + ": reload: the running schedule is kept (2 entries)\n",
      bad.err);

  // The new entry fires on its second: the bad file changed nothing.
  ASSERT_TRUE(unit.wait_for_event("key 5", 4));
  const std::int64_t fired = time_of(unit, "key 5");
  EXPECT_GE(fired, static_cast<std::int64_t>(t0 + 2) * 1000000);
  EXPECT_LT(fired, static_cast<std::int64_t>(t0 + 2) * 1000000 + 500000);

  // SIGUSR1: the same reload, its line on the timer's own output.
  t.dir.write("t.dat", e2e::dated_line(t0 + 3, "12", 0, "signal"));
  t.timer->signal(SIGUSR1);
  ASSERT_TRUE(unit.wait_for_event("key 12", 3));
  const std::int64_t by_signal = time_of(unit, "key 12");
  EXPECT_GE(by_signal, static_cast<std::int64_t>(t0 + 3) * 1000000);
  EXPECT_LT(by_signal, static_cast<std::int64_t>(t0 + 3) * 1000000 + 500000);
  e2e::result end = t.timer->finish(5);
  EXPECT_EQ(1, end.status);
  EXPECT_EQ("", end.err);
  const std::string line = BIN + ": reload: 1 entry from " + t.dir.file("t.dat") +
                           ", 2 names from " + t.dir.file("t.dic") +
                           "; they run from the next entry on\n";
  EXPECT_NE(std::string::npos, end.out.find(" Lights later \n" + files + line +
                                            "\n---------------- print sorted database"))
      << end.out;
  // The line was opened once, for the whole run.
  const std::vector<std::string> events = unit.events();
  EXPECT_EQ(1, std::count(events.begin(), events.end(), std::string("open")));
}

// A reload never waits on what it reads, and never leaves the timer with
// nothing to do: a schedule that is a FIFO (no writer will ever come) is
// refused at once, so is one with no entry, and the running week goes on:
// its entry fires on its second. --check on a FIFO ends as well.
TEST(ControlSocketE2E, AReloadRefusesAFifoAndAnEmptySchedule) {
  e2e::unit_sim unit(std::vector<std::string>{});
  const time_t t0 = time(nullptr);
  running_timer t(unit, e2e::dated_line(t0 + 3, "12", 0, "kept"));
  ASSERT_TRUE(t.timer->wait_for_output("Last sorted date", 5)) << t.timer->out();
  const std::string dat = t.dir.file("t.dat");
  const std::string prefix = "ttydev = " + unit.link() + "\n";
  const std::string kept = BIN + ": reload: the running schedule is kept (1 entries)\n";

  ASSERT_EQ(0, unlink(dat.c_str()));
  ASSERT_EQ(0, mkfifo(dat.c_str(), 0600));
  const double before = e2e::now_s();
  e2e::result fifo = t.client({"--reload"}, unit.link());
  EXPECT_LT(e2e::now_s() - before, 1.0);
  EXPECT_EQ(1, fifo.status);
  EXPECT_EQ(prefix, fifo.out);
  EXPECT_EQ(BIN + ": can't open \"" + dat + "\"\nread_data_file: " + dat +
                ": not a regular file but a FIFO\n" + kept,
            fifo.err);
  e2e::result check = e2e::run({BIN, "-file", dat, "--check"}, "", 5, t.env);
  EXPECT_FALSE(check.timed_out);
  EXPECT_EQ(1, check.status);
  EXPECT_EQ(BIN + ": can't open \"" + dat + "\"\nread_data_file: " + dat +
                ": not a regular file but a FIFO\n",
            check.err);

  ASSERT_EQ(0, unlink(dat.c_str()));
  t.dir.write("t.dat", "# emptied\n");
  e2e::result empty = t.client({"--reload"}, unit.link());
  EXPECT_EQ(1, empty.status);
  EXPECT_EQ(prefix + "Crossam2 data file = " + dat + "\n", empty.out);
  EXPECT_EQ(BIN + ": reload: " + dat + " has no entries\n" + kept, empty.err);

  ASSERT_TRUE(unit.wait_for_event("key 12", 4));
  const std::int64_t fired = time_of(unit, "key 12");
  EXPECT_GE(fired, static_cast<std::int64_t>(t0 + 3) * 1000000);
  EXPECT_LT(fired, static_cast<std::int64_t>(t0 + 3) * 1000000 + 500000);
  e2e::result end = t.timer->finish(5);
  EXPECT_EQ(1, end.status);
}

// A request to the running timer never reads the device phrase: systemd
// 252 gives the service's ExecReload= (and any command after the first) a
// credentials folder that it cannot open. A direct run still says so.
TEST(ControlSocketE2E, RequestsToTheTimerNeedNoDevicePhrase) {
  e2e::unit_sim unit(std::vector<std::string>{});
  const time_t t0 = time(nullptr);
  running_timer t(unit, e2e::dated_line(t0 + 30, "12", 0, "old"));
  ASSERT_TRUE(t.timer->wait_for_output("Last sorted date", 5)) << t.timer->out();
  e2e::temp_dir creds;
  ASSERT_EQ(0, mkdir(creds.file("phrase").c_str(), 0700));
  std::vector<std::string> env = t.env;
  env.push_back("CREDENTIALS_DIRECTORY=" + creds.path());
  for (const char* job : {"--reload", "--status"}) {
    e2e::result r = e2e::run({BIN, "-tty", unit.link(), job}, "", 10, env);
    EXPECT_EQ(0, r.status) << job << ": " << r.err;
    EXPECT_EQ("", r.err) << job;
  }
  t.timer->signal(SIGTERM);
  t.timer->finish(5);
  // Once the timer has ended (a reload as it ends after its last entry),
  // they say that no timer runs, not that the phrase cannot be read.
  for (const char* job : {"--reload", "--status"}) {
    e2e::result r = e2e::run({BIN, "-tty", unit.link(), job}, "", 10, env);
    EXPECT_EQ(3, r.status) << job << ": " << r.err;
    EXPECT_EQ("ttydev = " + unit.link() + "\n" + BIN + ": no timer runs on " + unit.link() + "\n",
              r.out)
        << job;
    EXPECT_EQ("", r.err) << job;
  }
  e2e::result direct = e2e::run({BIN, "-tty", unit.link(), "--send", "12"}, "", 10, env);
  EXPECT_EQ(1, direct.status);
  EXPECT_EQ(
      "main: can't read the device phrase from " + creds.file("phrase") + ": Is a directory\n",
      direct.err);
}

}  // namespace

namespace {

// --verify through the running timer prints what a direct run prints, with
// the same status: the file is read by the client, the keys by the timer.
TEST(ControlSocketE2E, VerifyThroughTheTimerPrintsWhatADirectRunPrints) {
  e2e::unit_sim unit;
  unit.start({"--keys", EXAMPLES + "/keys.txt"});
  e2e::temp_dir files;
  std::ifstream in(EXAMPLES + "/keys.txt");
  std::string keys((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  files.write("same.txt", keys);
  keys.replace(keys.find("\n03A1B23F\n"), 10, "\n03A1B240\n");
  files.write("differs.txt", keys);
  files.write("one.txt", "/r 0,0\n03A1B23F\n");
  const std::vector<std::vector<std::string>> cases = {
      {"--verify", files.file("same.txt")},
      {"--verify", files.file("differs.txt")},
      {"--verify", files.file("one.txt"), "-key", "0,0"},
      {"--verify", files.file("none.txt")},
  };
  running_timer t(unit, "");  // not started yet: the direct runs come first
  std::vector<e2e::result> direct;
  for (const auto& c : cases) {
    direct.push_back(t.client(c, unit.link()));
    ASSERT_TRUE(unit.wait_closed());
  }
  EXPECT_EQ(0, direct[0].status);
  EXPECT_EQ(1, direct[1].status);
  EXPECT_EQ(0, direct[2].status);
  EXPECT_EQ(1, direct[3].status);
  EXPECT_NE(std::string::npos, direct[1].out.find("key 0,0: file 03A1B240, unit 03A1B23F\n"));

  t.start(unit, e2e::dated_line(time(nullptr) + 60, "12"));
  ASSERT_TRUE(t.timer->wait_for_output("Last sorted date", 5)) << t.timer->out();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i][1]);
    e2e::result r = t.client(cases[i], unit.link());
    EXPECT_EQ(direct[i].status, r.status);
    EXPECT_EQ(direct[i].out, r.out);
    EXPECT_EQ(direct[i].err, r.err);
  }
  t.timer->signal(SIGTERM);
  EXPECT_EQ(1, t.timer->finish(5).status);
}

}  // namespace

namespace {

// A client of the socket that the test drives by hand: connected, and
// nothing sent yet.
int raw_client(const std::string& sock) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, sock.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void send_text(int fd, const std::string& text) {
  ASSERT_EQ(static_cast<ssize_t>(text.size()), send(fd, text.data(), text.size(), MSG_NOSIGNAL));
}

// What comes on fd until the timer closes it, or the seconds pass.
std::string read_to_end(int fd, double seconds) {
  std::string got;
  const double end = e2e::now_s() + seconds;
  for (;;) {
    const double left = end - e2e::now_s();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) break;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// The weekly line of key 5 at t's time of day, every day, with a long
// comment: a status of 1000 next firings is some 90 kB.
std::string daily_line(time_t t) {
  std::string line = e2e::dated_line(t, "5", 0, "every day: a long comment of 39 bytes..");
  return line.replace(0, 7, "1111111");
}

// Clients that ask for the most and never read, and one that asks for
// more than the timer lists: the entry two seconds ahead fires on its
// second, the timer answers others meanwhile, the watchdog is fed all along
// (when the build tells systemd), and SIGTERM ends the timer at once.
TEST(ControlSocketE2E, ClientsThatDoNotReadHoldNoFiringUp) {
  e2e::unit_sim unit(std::vector<std::string>{});
  running_timer t(unit, "");
  const bool notifies = e2e::has_libsystemd(BIN);
  e2e::notify_socket notify(t.run.file("notify"));
  ASSERT_TRUE(notify.bound);
  t.env.push_back("NOTIFY_SOCKET=" + t.run.file("notify"));
  t.env.push_back("WATCHDOG_USEC=200000");
  std::atomic<bool> ended{false};
  std::thread watchdog([&] { notify.take_until([&] { return ended.load(); }, 30); });
  const time_t due = time(nullptr) + 3;
  t.start(unit, e2e::dated_line(due, "12", 0, "first") + daily_line(due + 3600));
  ASSERT_TRUE(t.timer->wait_for_output("Last sorted date", 3)) << t.timer->out();
  ASSERT_TRUE(unit.wait_for_event("phrase ok", 2));
  const std::string sock = socket_of(unit, t.run);
  const std::string prefix = "ttydev = " + unit.link() + "\n";

  // Half a second before the firing.
  while (time(nullptr) < due - 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<int> silent;
  for (int i = 0; i < 6; ++i) {
    silent.push_back(raw_client(sock));
    ASSERT_GE(silent.back(), 0);
    send_text(silent.back(), i == 0 ? "status 2147483647\n" : "status 1000\n");
  }
  ASSERT_TRUE(unit.wait_for_event("key 12", 3));
  const std::int64_t fired = time_of(unit, "key 12");
  EXPECT_GE(fired, static_cast<std::int64_t>(due) * 1000000);
  EXPECT_LT(fired, static_cast<std::int64_t>(due) * 1000000 + 200000);

  // The bound, from the command and on the socket; the most is listed whole.
  struct {
    std::string next;
    int status;
    std::size_t lines;  // of the standard output
    std::string err;
  } cases[] = {
      {"1000", 0, 1 + 8 + 1000, ""},
      {"1001", 1, 1, BIN + ": status 1001: the timer lists at most 1000 next firings\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    e2e::result r = t.client({"--status", "--next", c.next}, unit.link());
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.lines, static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')));
    EXPECT_EQ(prefix, r.out.substr(0, prefix.size()));
    EXPECT_EQ(c.err, r.err);
  }
  EXPECT_EQ("err " + BIN + ": status 2147483647: the timer lists at most 1000 next firings\n" +
                "status 1\n",
            read_to_end(silent[0], 2));

  const double asked = e2e::now_s();
  t.timer->signal(SIGTERM);
  e2e::result end = t.timer->finish(3);
  EXPECT_LT(e2e::now_s() - asked, 1.0);
  EXPECT_EQ(1, end.status);
  EXPECT_EQ("main: ended by SIGTERM\n", end.err);
  for (int fd : silent) close(fd);
  ended = true;
  watchdog.join();
  // WATCHDOG=1 every 100 ms, whatever the clients did.
  if (notifies) {
    ASSERT_GE(notify.watchdogs.size(), 20u);
    for (std::size_t i = 1; i < notify.watchdogs.size(); ++i)
      EXPECT_LT(notify.watchdogs[i] - notify.watchdogs[i - 1], 0.5) << i;
  }
}

// Clients that connect and send nothing lock nobody out: --status answers
// beside 20 of them; the one over 32 at once hears so; each is dropped with
// a line after 5 seconds without a request line.
TEST(ControlSocketE2E, IdleClientsNeitherLockOutNorStay) {
  e2e::unit_sim unit(std::vector<std::string>{});
  running_timer t(unit, e2e::dated_line(time(nullptr) + 60, "12"));
  ASSERT_TRUE(t.timer->wait_for_output("Last sorted date", 5)) << t.timer->out();
  const std::string sock = socket_of(unit, t.run);
  const double opened = e2e::now_s();
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(raw_client(sock));
  send_text(idle[0], "stat");  // a line that never ends
  const double asked = e2e::now_s();
  e2e::result s = t.client({"--status"}, unit.link());
  EXPECT_LT(e2e::now_s() - asked, 1.0);
  EXPECT_EQ(0, s.status) << s.err;
  EXPECT_NE(std::string::npos,
            s.out.find("last firing: none yet\nsent through the timer: none\nnext firings:\n"))
      << s.out;

  while (idle.size() < 32) idle.push_back(raw_client(sock));
  const int over = raw_client(sock);
  EXPECT_EQ("err keytimer: the control socket " + sock +
                " serves 32 clients at once; try again later\nstatus 1\n",
            read_to_end(over, 2));
  close(over);

  const std::string dropped =
      "err keytimer: no request line came within 5 s; the connection is closed\nstatus 1\n";
  EXPECT_EQ(dropped, read_to_end(idle[0], 7));
  EXPECT_GE(e2e::now_s() - opened, 4.9);
  EXPECT_EQ(dropped, read_to_end(idle[1], 2));
  e2e::result again = t.client({"--status"}, unit.link());
  EXPECT_EQ(0, again.status) << again.err;
  for (int fd : idle) close(fd);
  t.timer->signal(SIGTERM);
  EXPECT_EQ(1, t.timer->finish(5).status);
}

// A timer that does not answer (stopped with SIGSTOP): the commands that go
// through it give up after 3 seconds with a line naming it, and status 1; a
// -save leaves no file. Once it goes on, it answers again.
TEST(ControlSocketE2E, AStoppedTimerIsGivenUp) {
  e2e::unit_sim unit(std::vector<std::string>{});
  running_timer t(unit, e2e::dated_line(time(nullptr) + 60, "12"));
  ASSERT_TRUE(t.timer->wait_for_output("Last sorted date", 5)) << t.timer->out();
  const std::string sock = socket_of(unit, t.run);
  const std::string prefix = "ttydev = " + unit.link() + "\n";
  const std::string who =
      "keytimer: the timer at " + sock + " (pid " + std::to_string(t.timer->pid()) + ")";
  t.timer->signal(SIGSTOP);
  struct {
    std::vector<std::string> args;
    std::string request;
  } cases[] = {
      {{"--status"}, "status"},
      {{"-save", t.dir.file("keys.txt")}, "save to " + t.dir.file("keys.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const double asked = e2e::now_s();
    e2e::result r = t.client(c.args, unit.link());
    const double took = e2e::now_s() - asked;
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(prefix, r.out);
    EXPECT_EQ(who + " did not answer for 3 s; the request \"" + c.request + "\" is given up\n",
              r.err);
    EXPECT_GE(took, 2.9);
    EXPECT_LT(took, 4.5);
  }
  EXPECT_NE(0, access(t.dir.file("keys.txt").c_str(), F_OK));
  t.timer->signal(SIGCONT);
  e2e::result s = t.client({"--status"}, unit.link());
  EXPECT_EQ(0, s.status) << s.err;
  t.timer->signal(SIGTERM);
  EXPECT_EQ(1, t.timer->finish(5).status);
}

// A client whose terminal is resized while it waits for the answer of a
// stopped timer goes on waiting, and gives up as ever (the resize ended it
// once, "main: ended by signal 28").
TEST(ControlSocketE2E, AResizedClientGoesOnWaiting) {
  e2e::unit_sim unit(std::vector<std::string>{});
  running_timer t(unit, e2e::dated_line(time(nullptr) + 60, "12"));
  ASSERT_TRUE(t.timer->wait_for_output("Last sorted date", 5)) << t.timer->out();
  const std::string who = "keytimer: the timer at " + socket_of(unit, t.run) + " (pid " +
                          std::to_string(t.timer->pid()) + ")";
  t.timer->signal(SIGSTOP);
  e2e::process client({BIN, "-tty", unit.link(), "--status"}, t.env,
                      e2e::output::controlling_terminal, 24, 80);
  const double asked = e2e::now_s();
  ASSERT_TRUE(client.wait_for_output("ttydev = ", 2)) << client.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  client.resize_terminal(24, 60);
  e2e::result r = client.finish(10);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("ttydev = " + unit.link() + "\r\n", r.out);
  EXPECT_EQ(who + " did not answer for 3 s; the request \"status\" is given up\n", r.err);
  EXPECT_GE(e2e::now_s() - asked, 2.9);
  t.timer->signal(SIGCONT);
  t.timer->signal(SIGTERM);
  EXPECT_EQ(1, t.timer->finish(5).status);
}

// The path as one name, links resolved (as the timer compares them).
std::string real_path_of(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string name = real ? real : "";
  std::free(real);
  return name;
}

// What runs against what is on disk: a -save through the timer into its
// schedule, or through a link into its dictionary, is refused and changes
// neither (nothing is read from the unit); an edit without a reload, and
// a reload that was refused, are told by --status until a good reload; a
// code sent through the timer is in the timer's own log and counted.
TEST(ControlSocketE2E, TheStatusTellsWhatRunsAgainstWhatIsOnDisk) {
  e2e::unit_sim unit(std::vector<std::string>{});
  const time_t t0 = time(nullptr);
  const std::string week = e2e::dated_line(t0 + 120, "12", 0, "later");
  running_timer t(unit, week);
  ASSERT_TRUE(t.timer->wait_for_output("Last sorted date", 5)) << t.timer->out();
  // The unit logs the connection a moment after it: not counted below.
  ASSERT_TRUE(unit.wait_for_event("phrase ok", 2));
  const std::string prefix = "ttydev = " + unit.link() + "\n";
  const std::string dat = t.dir.file("t.dat");
  const std::string dic = t.dir.file("t.dic");
  const std::string dic_text = e2e::read_file(dic);
  ASSERT_EQ(0, symlink(dic.c_str(), t.dir.file("keys-link.txt").c_str()));
  struct {
    std::string file, what;
  } own[] = {{dat, "schedule"}, {t.dir.file("keys-link.txt"), "dictionary"}};
  for (const auto& o : own) {
    SCOPED_TRACE(o.what);
    const std::size_t before = unit.events().size();
    e2e::result r = t.client({"-save", o.file}, unit.link());
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(prefix, r.out);
    EXPECT_EQ(BIN + ": -save " + real_path_of(o.file) + ": the running timer reads its " + o.what +
                  " from that file; the key data would replace it (save to another file)\n",
              r.err);
    EXPECT_EQ(std::vector<std::string>{}, events_since(unit, before, 0));
  }
  EXPECT_EQ(week, e2e::read_file(dat));
  EXPECT_EQ(dic_text, e2e::read_file(dic));

  auto status = [&] {
    e2e::result r = t.client({"--status", "--next", "0"}, unit.link());
    EXPECT_EQ(0, r.status) << r.err;
    return r.out;
  };
  const std::string changed = "schedule: " + dat +
                              " has changed on disk since it was loaded; the timer runs what it "
                              "loaded (a reload reads it)\n";
  EXPECT_EQ(std::string::npos, status().find(" on disk")) << status();
  // An edit, no reload.
  t.dir.write("t.dat", week + e2e::dated_line(t0 + 180, "5", 0, "added"));
  std::string s = status();
  EXPECT_NE(std::string::npos, s.find(", 1 entries\n" + changed)) << s;
  // A reload that is refused: why, and that the old files run.
  t.dir.write("t.dat", "0000000\t2030\n");
  EXPECT_EQ(1, t.client({"--reload"}, unit.link()).status);
  s = status();
  const std::size_t at = s.find("reload: the last one, at ");
  ASSERT_NE(std::string::npos, at) << s;
  const std::string refused = s.substr(at, s.find('\n', at) + 1 - at);
  EXPECT_NE(std::string::npos,
            refused.find(", was refused: read_data_file: Data file error! Line no. = 1; the timer "
                         "runs the files loaded "))
      << refused;
  EXPECT_NE(std::string::npos, s.find(changed)) << s;
  // A good reload: nothing more to tell.
  t.dir.write("t.dat", week);
  EXPECT_EQ(0, t.client({"--reload"}, unit.link()).status);
  s = status();
  EXPECT_EQ(std::string::npos, s.find(" on disk")) << s;
  EXPECT_EQ(std::string::npos, s.find("reload: ")) << s;

  // A send through the timer: in its log, and counted.
  EXPECT_EQ(0, t.client({"--send", "Power"}, unit.link()).status);
  ASSERT_TRUE(t.timer->wait_for_output("  --send 5 Power through the control socket ...Done\n", 2))
      << t.timer->out();
  s = status();
  EXPECT_NE(std::string::npos, s.find("sent through the timer: 1 code, the last ")) << s;
  t.timer->signal(SIGTERM);
  e2e::result end = t.timer->finish(5);
  const std::size_t logged = end.out.find("  --send 5 Power through the control socket ...Done\n");
  ASSERT_NE(std::string::npos, logged) << end.out;
  const std::size_t line_start = end.out.rfind('\n', logged) + 1;
  const time_t sent_at = time(nullptr);
  EXPECT_TRUE(end.out.substr(line_start, logged - line_start) == shown(sent_at) ||
              end.out.substr(line_start, logged - line_start) == shown(sent_at - 1))
      << end.out;
}

// The last firing across a restart: a catch-up firing 5 s late is given in
// seconds; after a restart the status still has it, from the state file.
TEST(ControlSocketE2E, TheLastFiringIsKeptAcrossARestart) {
  e2e::unit_sim unit(std::vector<std::string>{});
  e2e::temp_dir state;
  const time_t t0 = time(nullptr);
  running_timer t(unit, "");
  t.env.push_back("STATE_DIRECTORY=" + state.path());
  const std::string week =
      e2e::dated_line(t0 - 5, "12", 0, "caught up") + e2e::dated_line(t0 + 120, "5", 0, "later");
  auto start = [&] {
    t.dir.write("t.dat", week);
    t.timer = std::make_unique<e2e::process>(
        std::vector<std::string>{BIN, "-tty", unit.link(), "-file", t.dir.file("t.dat"), "-dic",
                                 t.dir.file("t.dic"), "--catch-up", "900"},
        t.env);
    EXPECT_TRUE(t.timer->wait_for_output("Last sorted date", 5)) << t.timer->out();
  };
  start();
  ASSERT_TRUE(t.timer->wait_for_output("caught up ...Done", 3)) << t.timer->out();
  e2e::result s = t.client({"--status", "--next", "0"}, unit.link());
  const std::string fired = "last firing: " + shown(t0 - 5) + " 12 Lights ...Done, ";
  std::size_t at = s.out.find(fired);
  ASSERT_NE(std::string::npos, at) << s.out;
  const std::string late =
      s.out.substr(at + fired.size(), s.out.find('\n', at) - at - fired.size());
  EXPECT_TRUE(late == "5." + late.substr(2, 1) + " seconds late" ||
              late == "6." + late.substr(2, 1) + " seconds late")
      << late;
  t.timer->signal(SIGTERM);
  t.timer->finish(5);
  ASSERT_TRUE(unit.wait_closed());

  start();
  s = t.client({"--status", "--next", "0"}, unit.link());
  EXPECT_NE(std::string::npos,
            s.out.find("last firing: " + shown(t0 - 5) + " 12 Lights ...Done, before this start (" +
                       state.path() + "/"))
      << s.out;
  t.timer->signal(SIGTERM);
  e2e::result end = t.timer->finish(5);
  // Fired once, not again after the restart.
  EXPECT_EQ(std::string::npos, end.out.find("caught up ...Done")) << end.out;
}

}  // namespace
