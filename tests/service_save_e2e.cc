// -save while a timer holds the line: the running timer reads the keys
// between its firings and hands the records over its control socket, the
// command writes its own file. What it prints, its status and the files it
// leaves are those of a direct save; the 2 s rule holds the save back from
// an entry that is due; a command that goes away in the middle leaves the
// timer firing and the unit's dialogue whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "example_keys.h"
#include "unitsim_launcher.h"

namespace {

using e2e::first_records;
using e2e::unit_keys;
using e2e::yesterday;

const std::string BIN = KEYTIMER_BIN;

std::string folder_listing(const std::string& dir) {
  return e2e::run({"/bin/ls", "-A", dir}).out;
}

// Waits until the unit has logged `event` `n` times in all (true), or the
// seconds have passed.
bool wait_for_count(const e2e::unit_sim& unit, const std::string& event, long n, double seconds) {
  const double end = e2e::now_s() + seconds;
  for (;;) {
    const std::vector<std::string> events = unit.events();
    if (std::count(events.begin(), events.end(), event) >= n) return true;
    if (e2e::now_s() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A timer on the unit, its socket in a folder of its own, the commands
// against the same device from the same environment.
struct service {
  e2e::temp_dir dir;  // the schedule and the dictionary
  e2e::temp_dir run;  // the socket
  std::vector<std::string> env;
  std::unique_ptr<e2e::process> timer;

  service() {
    dir.write("t.dic", "12\\Lights\\\n5\\Power\\\n");
    env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "RUNTIME_DIRECTORY=" + run.path()};
  }
  // Starts the timer with the schedule (and more options, such as -test)
  // and waits for its listing and for the unit to have logged its
  // connection.
  void start(const e2e::unit_sim& unit, const std::string& schedule,
             const std::vector<std::string>& more = {}) {
    dir.write("t.dat", schedule);
    std::vector<std::string> argv = {
        BIN, "-tty", unit.link(), "-file", dir.file("t.dat"), "-dic", dir.file("t.dic")};
    argv.insert(argv.end(), more.begin(), more.end());
    const std::vector<std::string> events = unit.events();
    const long connections = std::count(events.begin(), events.end(), std::string("phrase ok"));
    timer = std::make_unique<e2e::process>(argv, env);
    ASSERT_TRUE(timer->wait_for_output("Last sorted date", 5)) << timer->out();
    ASSERT_TRUE(wait_for_count(unit, "phrase ok", connections + 1, 2)) << unit.log();
  }
  std::vector<std::string> argv(const e2e::unit_sim& unit,
                                const std::vector<std::string>& args) const {
    std::vector<std::string> v = {BIN, "-tty", unit.link()};
    v.insert(v.end(), args.begin(), args.end());
    return v;
  }
  e2e::result command(const e2e::unit_sim& unit, const std::vector<std::string>& args) const {
    return e2e::run(argv(unit, args), "", 10, env);
  }
};

// The events the unit logged from the `from`-th on.
std::vector<std::string> events_from(const e2e::unit_sim& unit, std::size_t from) {
  std::vector<std::string> events = unit.events();
  return std::vector<std::string>(events.begin() + static_cast<long>(std::min(from, events.size())),
                                  events.end());
}

// The time (microseconds) at which the unit logged `event` first, or -1.
std::int64_t time_of(const e2e::unit_sim& unit, const std::string& event) {
  for (const e2e::unit_event& e : unit.entries())
    if (e.event == event) return e.us;
  return -1;
}

// What a save left: its result and the folder's files.
struct outcome {
  e2e::result r;
  std::string file;  // keys.txt ("" when there is none)
  std::string partial;
  std::string listing;
};

outcome save_into(const e2e::temp_dir& folder, const std::string& before,
                  const std::function<e2e::result(const std::string& file)>& save) {
  for (const char* name : {"keys.txt", "keys.txt.partial"}) unlink(folder.file(name).c_str());
  if (!before.empty()) folder.write("keys.txt", before);
  outcome o;
  o.r = save(folder.file("keys.txt"));
  o.file = e2e::read_file(folder.file("keys.txt"));
  o.partial = e2e::read_file(folder.file("keys.txt.partial"));
  o.listing = folder_listing(folder.path());
  return o;
}

// A save through the running timer leaves what a direct save leaves, byte
// for byte, and prints what it prints: a whole save over an old backup and
// into a new file, one key with data and one not used, a file that cannot be
// created; and one the unit stops (a byte a file cannot hold, in key 0,5):
// the old file kept and the records read in .partial.
TEST(ServiceSaveE2E, ThroughTheTimerAsADirectSave) {
  e2e::unit_sim unit;
  std::string garbled = unit_keys();
  garbled.replace(garbled.find("/r 0,5\n00\n"), 10, "/r 0,5\n02A1\rB\n");
  unit.dir().write("good.txt", unit_keys());
  unit.dir().write("garbled.txt", garbled);
  struct save_case {
    const char* name;
    std::vector<std::string> args;  // after -save FILE
    std::string before;             // keys.txt before ("": none)
    bool garbled;                   // the unit holds a CR in key 0,5
    bool no_folder;                 // -save names a file in a folder that is not there
    int status;
    std::string file, partial;  // keys.txt and keys.txt.partial after
  };
  const save_case cases[] = {
      {"all keys over an old backup", {}, yesterday(), false, false, 0, unit_keys(), ""},
      {"all keys into a new file", {}, "", false, false, 0, unit_keys(), ""},
      {"a key with data",
       {"-key", "0,2"},
       yesterday(),
       false,
       false,
       0,
       "/r 0,2\n0A00112233445566778899\n",
       ""},
      {"a key not used", {"-key", "3,7"}, "", false, false, 0, "/r 3,7\n00\n", ""},
      {"a folder that is not there", {}, "", false, true, 1, "", ""},
      {"the unit stops the save over an old backup",
       {},
       yesterday(),
       true,
       false,
       1,
       yesterday(),
       first_records(5)},
      {"the unit stops the save, no file before", {}, "", true, false, 1, first_records(5), ""},
  };
  e2e::temp_dir folder;
  service s;
  std::vector<outcome> direct;  // in the order of the cases, unit by unit
  std::size_t n = 0;
  for (bool through : {false, true}) {
    for (bool garbled_unit : {false, true}) {
      if (s.timer) {
        s.timer->signal(SIGTERM);
        EXPECT_EQ(1, s.timer->finish(5).status);
        s.timer.reset();
      }
      if (unit.running()) unit.stop();
      unit.start({"--keys", unit.file(garbled_unit ? "garbled.txt" : "good.txt")});
      if (through) s.start(unit, e2e::dated_line(time(nullptr) + 120, "12"));
      for (const save_case& c : cases) {
        if (c.garbled != garbled_unit) continue;
        SCOPED_TRACE(std::string(c.name) + (through ? ", through the timer" : ", direct"));
        const std::size_t events_before = unit.events().size();
        outcome o = save_into(folder, c.before, [&](const std::string& file) {
          std::vector<std::string> args = {"-save", c.no_folder ? folder.file("none/k.txt") : file};
          args.insert(args.end(), c.args.begin(), c.args.end());
          return s.command(unit, args);
        });
        EXPECT_EQ(c.status, o.r.status) << o.r.err;
        EXPECT_EQ(c.file, o.file);
        EXPECT_EQ(c.partial, o.partial);
        EXPECT_EQ(std::string(c.file.empty() ? "" : "keys.txt\n") +
                      (c.partial.empty() ? "" : "keys.txt.partial\n"),
                  o.listing);
        if (!through) {
          direct.push_back(o);
          ASSERT_TRUE(unit.wait_closed());
          continue;
        }
        // The same lines, byte for byte, as the direct save of the case.
        ASSERT_LT(n, direct.size());
        EXPECT_EQ(direct[n].r.out, o.r.out);
        EXPECT_EQ(direct[n].r.err, o.r.err);
        ++n;
        // The timer read the keys: the line was not opened again.
        const std::vector<std::string> events = events_from(unit, events_before);
        EXPECT_EQ(0, std::count(events.begin(), events.end(), std::string("open")));
      }
    }
  }
  ASSERT_EQ(direct.size(), n);
  // What the direct runs said, for the record: the summary of a whole
  // save, and the stop line of one the unit stopped.
  EXPECT_EQ("ttydev = " + unit.link() + "\nsave_data_all: 246 keys saved to " +
                folder.file("keys.txt") + " (240 of them not used)\n",
            direct[0].r.out);
  const std::string stop_line =
      "Key 0,5 (data number = 2)\nsave_data_all: the unit sent the byte 0x0D in key 0,5, which "
      "a key data file cannot hold; " +
      folder.file("keys.txt") + " is left as it was; the 5 records read are in " +
      folder.file("keys.txt.partial") + "\n";
  ASSERT_LE(stop_line.size(), direct[5].r.err.size());
  EXPECT_EQ(stop_line, direct[5].r.err.substr(direct[5].r.err.size() - stop_line.size()));
  s.timer->signal(SIGTERM);
  EXPECT_EQ(1, s.timer->finish(5).status);
}

// The key number of record k of an all-keys file.
std::string key_of(int k) {
  return std::to_string(k / 41) + "," + std::to_string(k % 41);
}

// The per-key lines a save of the unit's keys prints, keys 0 to n - 1.
std::string key_lines(int n) {
  std::string lines;
  const std::string& all = unit_keys();
  std::size_t at = 0;
  for (int k = 0; k < n; ++k) {
    at = all.find('\n', at) + 1;  // past the key line
    const std::string data = all.substr(at, all.find('\n', at) - at);
    at += data.size() + 1;
    lines += data == "00" ? "key " + key_of(k) + " (Not used)\n"
                          : "Key " + key_of(k) + " (data number = " +
                                std::to_string(std::stoi(data.substr(0, 2), nullptr, 16)) + ")\n";
  }
  return lines;
}

// The time value of a date and time in JST.
time_t jst(int year, int month, int day, int hour, int minute, int second) {
  std::tm x{};
  x.tm_year = year - 1900;
  x.tm_mon = month - 1;
  x.tm_mday = day;
  x.tm_hour = hour;
  x.tm_min = minute;
  x.tm_sec = second;
  return timegm(&x) - 9 * 3600;
}

// A key is read only when its reading (about a tenth of a second) ends
// 2 s before the next entry: one key goes at once, 3 s before the entry,
// and the entry then fires on its second; a save that comes less than 2 s
// before the entry waits for the firing, with one line saying so, then goes
// whole. The timer runs on the program clock of -test, from 4 s before the
// entry.
TEST(ServiceSaveE2E, TheTwoSecondRule) {
  e2e::unit_sim unit;
  unit.dir().write("keys.txt", unit_keys());
  unit.start({"--keys", unit.file("keys.txt")});
  service s;
  const time_t entry = jst(2027, 1, 1, 7, 0, 0);
  s.start(unit, e2e::dated_line(entry, "12") + e2e::dated_line(entry + 60, "5"),
          {"-test", "20270101065956"});
  const std::size_t from = unit.events().size();
  e2e::temp_dir folder;

  e2e::result one = s.command(unit, {"-save", folder.file("one.txt"), "-key", "0,2"});
  EXPECT_EQ(0, one.status);
  EXPECT_EQ(
      "ttydev = " + unit.link() + "\nsave_data: key 0,2 saved to " + folder.file("one.txt") + "\n",
      one.out);
  EXPECT_EQ("Key 0,2 (data number = 10)\n", one.err);
  EXPECT_EQ("/r 0,2\n0A00112233445566778899\n", folder.read("one.txt"));

  // Now the program clock is past 06:59:58 and short of 07:00:00.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  e2e::result all = s.command(unit, {"-save", folder.file("all.txt")});
  EXPECT_EQ(0, all.status);
  EXPECT_EQ("ttydev = " + unit.link() + "\nsave_data_all: 246 keys saved to " +
                folder.file("all.txt") + " (240 of them not used)\n",
            all.out);
  EXPECT_EQ(BIN +
                ": -save waits for the firing at 2027-01-01 (\xe9\x87\x91) 07:00:00; it goes "
                "after it\n" +
                key_lines(246),
            all.err);
  EXPECT_EQ(unit_keys(), folder.read("all.txt"));

  // The unit heard the one key, the firing, then the whole save.
  std::vector<std::string> expected = {"read 0,2 0A", "cr", "key 12", "cr"};
  const std::string& keys = unit_keys();
  for (int k = 0; k < 246; ++k) {
    std::size_t at = keys.find("/r " + key_of(k) + "\n") + 4 + key_of(k).size();
    const std::string length = keys.substr(at, 2);
    expected.insert(expected.end(),
                    {"probe c", "probe /c", "phrase ok",
                     "read " + key_of(k) + (length == "00" ? " ng" : " " + length)});
  }
  EXPECT_EQ(expected, events_from(unit, from));
  // The firing on its second: the program clock is the host's, a whole
  // number of seconds ahead.
  const std::int64_t fired = time_of(unit, "key 12");
  ASSERT_GT(fired, 0);
  EXPECT_LT(fired % 1000000, 300000) << fired;
  s.timer->signal(SIGTERM);
  EXPECT_EQ(1, s.timer->finish(5).status);
}

// Each key is reckoned at the wire time of its dialogue at 9600 baud with
// a margin (0.15 s a key on the driver path): a whole save of an unpaced
// unit 16 s before an entry goes at once and through, as it did when the
// whole save was reckoned at once (11.6 s).
TEST(ServiceSaveE2E, AWholeSaveIsReckonedAtItsWireTime) {
  e2e::unit_sim unit;
  unit.dir().write("keys.txt", unit_keys());
  unit.start({"--keys", unit.file("keys.txt")});
  service s;
  const time_t entry = jst(2027, 1, 1, 7, 0, 0);
  s.start(unit, e2e::dated_line(entry, "12"), {"-test", "20270101065944"});
  e2e::temp_dir folder;
  e2e::result all = s.command(unit, {"-save", folder.file("all.txt")});
  EXPECT_EQ(0, all.status);
  EXPECT_EQ(key_lines(246), all.err);
  EXPECT_EQ(unit_keys(), folder.read("all.txt"));
  s.timer->signal(SIGTERM);
  EXPECT_EQ(1, s.timer->finish(5).status);
  EXPECT_EQ(-1, time_of(unit, "key 12"));
}

const char* const WEEKDAYS[] = {"\xe6\x97\xa5", "\xe6\x9c\x88", "\xe7\x81\xab", "\xe6\xb0\xb4",
                                "\xe6\x9c\xa8", "\xe9\x87\x91", "\xe5\x9c\x9f"};

// A time value as the program shows it on a UTF-8 terminal.
std::string shown(time_t t) {
  return e2e::shown_jst(t, WEEKDAYS);
}

// The unit's log of a reading of keys `from` to `to` - 1 of its keys on the
// auxiliary-device path (no handshake before the keys).
std::vector<std::string> read_events(int from, int to) {
  std::vector<std::string> events;
  const std::string& keys = unit_keys();
  for (int k = from; k < to; ++k) {
    const std::size_t at = keys.find("/r " + key_of(k) + "\n") + 4 + key_of(k).size();
    const std::string length = keys.substr(at, 2);
    events.push_back("read " + key_of(k) + (length == "00" ? " ng" : " " + length));
  }
  return events;
}

// A job through the timer (-save or --verify, with `args`) of a unit paced
// at the line's rate (9600 baud, on the auxiliary-device path: 2.7 s for
// the 246 keys), with an entry due in its middle. It reads key by key while
// each key ends 2 s before the entry, steps aside for it with one line
// saying so, and goes on with the next key after it: the entry fires on its
// second and the unit hears it between two keys' dialogues. The job's
// standard output (after the ttydev line and the -no_rsinit line) is `out`.
void steps_aside_for_the_firing(const std::string& job, const std::vector<std::string>& args,
                                const std::string& out) {
  e2e::unit_sim unit;
  unit.dir().write("keys.txt", unit_keys());
  unit.start({"--keys", unit.file("keys.txt"), "--baud", "9600"});
  service s;
  // From the start of a second: the job comes some tenths into it (a second
  // or more in a sanitizer's build on a loaded machine), and its keys fit
  // until 2 s before the entry, 4 s ahead: some keys before the step aside,
  // never all 246 (2.7 s).
  const std::int64_t now_us = static_cast<std::int64_t>(e2e::now_s() * 1e6);
  std::this_thread::sleep_for(std::chrono::microseconds(1000000 - now_us % 1000000));
  const time_t due = time(nullptr) + 4;
  s.start(unit, e2e::dated_line(due, "12") + e2e::dated_line(due + 60, "5"), {"-no_rsinit"});
  const std::size_t from = unit.events().size();
  std::vector<std::string> argv = {"-no_rsinit"};
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::result r = s.command(unit, argv);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("ttydev = " + unit.link() + "\nNo initialize RS-232C mode\n" + out, r.out);
  // The keys' lines, and before the first key read after the firing, the
  // line of the step aside.
  const std::string aside = BIN + ": " + job + " steps aside at key ";
  const std::size_t at = r.err.find(aside);
  ASSERT_NE(std::string::npos, at) << r.err;
  const int k = static_cast<int>(std::count(r.err.begin(), r.err.begin() + at, '\n'));
  ASSERT_GT(k, 0);
  ASSERT_LT(k, 246);
  const std::string lines = key_lines(246);
  std::size_t split = 0;
  for (int n = 0; n < k; ++n) split = lines.find('\n', split) + 1;
  EXPECT_EQ(lines.substr(0, split) + aside + key_of(k) + " for the firing at " + shown(due) +
                "; it goes on after it\n" + lines.substr(split),
            r.err);
  // The unit heard the keys before the step aside, the firing, the rest.
  std::vector<std::string> expected = read_events(0, k);
  expected.insert(expected.end(), {"cr", "key 12", "cr"});
  const std::vector<std::string> rest = read_events(k, 246);
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(expected, events_from(unit, from));
  // On its second.
  const std::int64_t fired = time_of(unit, "key 12");
  EXPECT_GE(fired, static_cast<std::int64_t>(due) * 1000000);
  EXPECT_LT(fired, static_cast<std::int64_t>(due) * 1000000 + 300000);
  s.timer->signal(SIGTERM);
  EXPECT_EQ(1, s.timer->finish(5).status);
}

// The save's file is whole, byte for byte what a save without the timer
// writes (examples/keys.txt, as the direct saves above show).
TEST(ServiceSaveE2E, ASaveStepsAsideForTheFiringInItsMiddle) {
  e2e::temp_dir folder;
  steps_aside_for_the_firing("-save", {"-save", folder.file("keys.txt")},
                             "save_data_all_dos: 246 keys saved to " + folder.file("keys.txt") +
                                 " (240 of them not used)\n");
  EXPECT_EQ(unit_keys(), folder.read("keys.txt"));
  EXPECT_EQ("keys.txt\n", folder_listing(folder.path()));
}

// The verify compares every key: the unit holds what its file holds.
TEST(ServiceSaveE2E, AVerifyStepsAsideForTheFiringInItsMiddle) {
  e2e::temp_dir folder;
  folder.write("same.txt", unit_keys());
  steps_aside_for_the_firing("--verify", {"--verify", folder.file("same.txt")},
                             "verify_data_all_dos: the unit holds what " + folder.file("same.txt") +
                                 " holds (246 keys)\n");
}

// A command that goes away in the middle of its save (kill -9) does not
// disturb the timer: the reading stops after a key's whole reply, so the
// unit's dialogue ends at its end and the next code goes as a code; the
// timer says so on its own error stream and goes on firing on its second.
TEST(ServiceSaveE2E, ACommandThatGoesAwayLeavesTheTimerFiring) {
  e2e::unit_sim unit;
  unit.dir().write("keys.txt", unit_keys());
  unit.start({"--keys", unit.file("keys.txt"), "--baud", "9600"});
  service s;
  s.start(unit, e2e::dated_line(time(nullptr) + 60, "12"));
  const std::size_t from = unit.events().size();
  e2e::temp_dir folder;
  folder.write("keys.txt", yesterday());
  {
    e2e::process save(s.argv(unit, {"-save", folder.file("keys.txt")}), s.env);
    ASSERT_TRUE(unit.wait_for_event("read 0,10", 5)) << unit.log();
    save.signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, save.finish(5).status);
  }
  EXPECT_EQ(yesterday(), folder.read("keys.txt"));

  // The next request is served once the save has stopped.
  e2e::result sent = s.command(unit, {"--send", "Power"});
  EXPECT_EQ(0, sent.status) << sent.err;
  ASSERT_TRUE(wait_for_count(unit, "key 5", 1, 2));
  std::vector<std::string> events = events_from(unit, from);
  for (const double end = e2e::now_s() + 2; events.back() != "cr" && e2e::now_s() < end;)
    events = events_from(unit, from);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{"cr", "key 5", "cr"}),
            std::vector<std::string>(events.end() - 3, events.end()));
  // Before it, whole keys only: the handshake and the read of each, in order.
  events.resize(events.size() - 3);
  ASSERT_EQ(0u, events.size() % 4) << ::testing::PrintToString(events);
  const int keys_read = static_cast<int>(events.size() / 4);
  EXPECT_GT(keys_read, 10);
  EXPECT_LT(keys_read, 246);
  for (int k = 0; k < keys_read; ++k) {
    SCOPED_TRACE(key_of(k));
    EXPECT_EQ("probe c", events[4 * k]);
    EXPECT_EQ("probe /c", events[4 * k + 1]);
    EXPECT_EQ("phrase ok", events[4 * k + 2]);
    EXPECT_EQ(0u, events[4 * k + 3].rfind("read " + key_of(k) + " ", 0)) << events[4 * k + 3];
    EXPECT_EQ(std::string::npos, events[4 * k + 3].find("unanswered"));
  }

  // The timer fires on: an entry 2 s ahead, read by a reload.
  const time_t due = time(nullptr) + 2;
  s.dir.write("t.dat", e2e::dated_line(due, "12") + e2e::dated_line(due + 60, "5"));
  s.timer->signal(SIGUSR1);
  ASSERT_TRUE(unit.wait_for_event("key 12", 4)) << unit.log();
  const std::int64_t fired = time_of(unit, "key 12");
  EXPECT_GE(fired, static_cast<std::int64_t>(due) * 1000000);
  EXPECT_LT(fired, static_cast<std::int64_t>(due) * 1000000 + 300000);
  s.timer->signal(SIGTERM);
  e2e::result end = s.timer->finish(5);
  EXPECT_EQ(1, end.status);
  EXPECT_EQ(BIN + ": -save: the client went away at key " + key_of(keys_read - 1) +
                "; the reading stopped there\nmain: ended by SIGTERM\n",
            end.err);
}

// Ctrl-C in a save through the timer asks, as a direct save does: N goes
// on to the whole file; Y ends it with 1, the old file as it was, the
// records read in FILE.partial and no temporary file left.
TEST(ServiceSaveE2E, CtrlCAsksAsInADirectSave) {
  e2e::unit_sim unit;
  unit.dir().write("keys.txt", unit_keys());
  unit.start({"--keys", unit.file("keys.txt"), "--baud", "115200"});
  service s;
  s.start(unit, e2e::dated_line(time(nullptr) + 60, "12"));
  e2e::temp_dir folder;
  const std::string file = folder.file("keys.txt");
  const std::string prompt = "ttydev = " + unit.link() + "\n\nAbort (Y/N)? ";
  long saves = 0;
  for (const char* answer : {"n\n", "y\n"}) {
    SCOPED_TRACE(answer);
    folder.write("keys.txt", yesterday());
    e2e::process save(s.argv(unit, {"-save", file}), s.env);
    ASSERT_TRUE(wait_for_count(unit, "read 0,10 ng", ++saves, 5)) << unit.log();
    save.signal(SIGINT);
    ASSERT_TRUE(save.wait_for_output("Abort (Y/N)? ", 5)) << save.out();
    save.write_input(answer);
    e2e::result r = save.finish(10);
    if (answer[0] == 'n') {
      EXPECT_EQ(0, r.status) << r.err;
      EXPECT_EQ(prompt + "save_data_all: 246 keys saved to " + file + " (240 of them not used)\n",
                r.out);
      EXPECT_EQ(key_lines(246), r.err);
      EXPECT_EQ(unit_keys(), folder.read("keys.txt"));
      EXPECT_EQ("keys.txt\n", folder_listing(folder.path()));
    } else {
      EXPECT_EQ(1, r.status);
      EXPECT_EQ(prompt, r.out);
      // The lines of the keys it wrote, then where it was cut short.
      const std::size_t last = r.err.rfind("save_data_all: cut short by Ctrl-C at key ");
      ASSERT_NE(std::string::npos, last) << r.err;
      const std::string at = r.err.substr(last + 42, r.err.find(';', last) - last - 42);
      int k = 0;
      while (k < 246 && key_of(k) != at) ++k;
      ASSERT_LT(k, 246) << at;
      EXPECT_EQ(r.err.substr(0, last),
                key_lines(static_cast<int>(std::count(r.err.begin(), r.err.begin() + last, '\n'))));
      EXPECT_EQ("; " + file + " is left as it was; the " + std::to_string(k) +
                    " records read are in " + file + ".partial\n",
                r.err.substr(r.err.find(';', last)));
      EXPECT_EQ(yesterday(), folder.read("keys.txt"));
      EXPECT_EQ(first_records(k), folder.read("keys.txt.partial"));
      EXPECT_EQ("keys.txt\nkeys.txt.partial\n", folder_listing(folder.path()));
    }
  }
  s.timer->signal(SIGTERM);
  EXPECT_EQ(1, s.timer->finish(5).status);
}

// A timer that ends in the middle of a save through it (systemctl stop):
// the command says where, keeps the old file and the records it had in
// .partial, and ends with 1.
TEST(ServiceSaveE2E, ATimerThatEndsStopsTheSave) {
  e2e::unit_sim unit;
  unit.dir().write("keys.txt", unit_keys());
  unit.start({"--keys", unit.file("keys.txt"), "--baud", "9600"});
  service s;
  s.start(unit, e2e::dated_line(time(nullptr) + 60, "12"));
  e2e::temp_dir folder;
  const std::string file = folder.file("keys.txt");
  folder.write("keys.txt", yesterday());
  e2e::process save(s.argv(unit, {"-save", file}), s.env);
  ASSERT_TRUE(unit.wait_for_event("read 0,10", 5)) << unit.log();
  s.timer->signal(SIGTERM);
  EXPECT_EQ(1, s.timer->finish(5).status);
  e2e::result r = save.finish(5);
  EXPECT_EQ(1, r.status);
  const std::size_t last = r.err.rfind("save_data_all: the running timer ended the save at key ");
  ASSERT_NE(std::string::npos, last) << r.err;
  const int n = static_cast<int>(std::count(r.err.begin(), r.err.begin() + last, '\n'));
  EXPECT_EQ(key_lines(n), r.err.substr(0, last));
  EXPECT_EQ("save_data_all: the running timer ended the save at key " + key_of(n) + "; " + file +
                " is left as it was; the " + std::to_string(n) + " records read are in " + file +
                ".partial\n",
            r.err.substr(last));
  EXPECT_EQ(yesterday(), folder.read("keys.txt"));
  EXPECT_EQ(first_records(n), folder.read("keys.txt.partial"));
  EXPECT_EQ("keys.txt\nkeys.txt.partial\n", folder_listing(folder.path()));
}

// The request as a script speaks it (socat sends the line and shuts down
// its sending at the end of its input): the answer's lines, byte for byte.
TEST(ServiceSaveE2E, TheSaveRequestOnTheSocket) {
  e2e::unit_sim unit;
  unit.dir().write("keys.txt", unit_keys());
  unit.start({"--keys", unit.file("keys.txt")});
  service s;
  s.start(unit, e2e::dated_line(time(nullptr) + 60, "12"));
  char* real = realpath(unit.link().c_str(), nullptr);
  ASSERT_NE(nullptr, real);
  std::string name = std::string(real).substr(5);
  std::free(real);
  std::replace(name.begin(), name.end(), '/', '-');
  const std::string sock = s.run.file(name + ".sock");
  const struct {
    const char* request;
    std::string answer;
  } cases[] = {
      {"save 0,2\n",
       "err Key 0,2 (data number = 10)\ndata /r 0,2\ndata 0A00112233445566778899\nstatus 0\n"},
      {"save 3,3\n", "data /r 3,3\ndata 00\nerr key 3,3 (Not used)\nstatus 0\n"},
      {"save 6,0\n",
       "err save_data: -key 6,0 is not a key number of crossam2 (two numbers joined by a comma, "
       "0 to 5 and 0 to 40, such as 2,17)\nstatus 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof a.sun_path);
    std::strcpy(a.sun_path, sock.c_str());
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) << sock;
    ASSERT_EQ(static_cast<ssize_t>(std::strlen(c.request)),
              send(fd, c.request, std::strlen(c.request), 0));
    shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
      answer.append(buf, static_cast<std::size_t>(n));
    close(fd);
    EXPECT_EQ(c.answer, answer);
  }
  s.timer->signal(SIGTERM);
  EXPECT_EQ(1, s.timer->finish(5).status);
}

}  // namespace
