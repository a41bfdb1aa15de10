// -save while a timer holds the line: the running timer reads the keys
// between its firings and hands the records over its control socket, the
// command writes its own file. What it prints, its status and the files it
// leaves are those of a direct save; the 2 s rule holds the save back from
// an entry that is due; a command that goes away in the middle leaves the
// timer firing and the unit's dialogue whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

const std::string BIN = KEYTIMER_BIN;
const std::string EXAMPLES = EXAMPLES_DIR;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The keys the unit holds (six with data, the others not used), as a save
// writes them.
const std::string& unit_keys() {
  static const std::string keys = read_file(EXAMPLES + "/keys.txt");
  return keys;
}

// The first `n` records of the unit's keys.
std::string first_records(int n) {
  const std::string& all = unit_keys();
  std::size_t at = 0;
  for (int line = 0; line < 2 * n; ++line) at = all.find('\n', at) + 1;
  return all.substr(0, at);
}

// Yesterday's backup of the same unit: key 0,0 held other items then.
std::string yesterday() {
  std::string file = unit_keys();
  return file.replace(file.find("03A1B23F"), 8, "02C0DE");
}

std::string folder_listing(const std::string& dir) {
  return e2e::run({"/bin/ls", "-A", dir}).out;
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
  // and waits for its listing.
  void start(const e2e::unit_sim& unit, const std::string& schedule,
             const std::vector<std::string>& more = {}) {
    dir.write("t.dat", schedule);
    std::vector<std::string> argv = {BIN, "-tty", unit.link(), "-file", dir.file("t.dat"), "-dic",
                                     dir.file("t.dic")};
    argv.insert(argv.end(), more.begin(), more.end());
    timer = std::make_unique<e2e::process>(argv, env);
    ASSERT_TRUE(timer->wait_for_output("Last sorted date", 5)) << timer->out();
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
  o.file = read_file(folder.file("keys.txt"));
  o.partial = read_file(folder.file("keys.txt.partial"));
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
      {"a key with data", {"-key", "0,2"}, yesterday(), false, false, 0,
       "/r 0,2\n0A00112233445566778899\n", ""},
      {"a key not used", {"-key", "3,7"}, "", false, false, 0, "/r 3,7\n00\n", ""},
      {"a folder that is not there", {}, "", false, true, 1, "", ""},
      {"the unit stops the save over an old backup", {}, yesterday(), true, false, 1, yesterday(),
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

}  // namespace
