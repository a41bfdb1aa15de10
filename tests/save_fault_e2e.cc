// The key data jobs under the faults of the field, one table: the built
// program against the simulated unit on a pseudo-terminal, a unit that stops
// in the middle of a save, a file size limit, a full disk, SIGQUIT and
// kill -9 in the middle of a save, a bad record in the middle of a load.
// After each: the files byte for byte, the exit status, the last line on the
// error stream, and the line's settings as they were found.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "example_keys.h"
#include "unitsim_launcher.h"

namespace {

using e2e::first_records;
using e2e::unit_keys;
using e2e::yesterday;

const std::string BIN = KEYTIMER_BIN;
const std::string PRLIMIT = "/usr/bin/prlimit";

std::string key_of(int k) {
  return std::to_string(k / 41) + "," + std::to_string(k % 41);
}

// The unit's keys with a CR inside an item of key 0,5 (a unit that garbled
// its memory, or a line that garbled the reply).
std::string keys_with_a_cr() {
  std::string file = unit_keys();
  std::size_t at = file.find("/r 0,5\n00\n");
  return file.replace(at, 10, "/r 0,5\n02A1\rB\n");
}

// A file to load whose data line 200 (key 2,17) is cut short.
std::string bad_load_file() {
  std::string file = unit_keys();
  std::size_t at = 0;
  for (int line = 1; line < 200; ++line) at = file.find('\n', at) + 1;
  return file.replace(at, file.find('\n', at) - at, "05A1");
}

std::string folder_listing(const std::string& dir) {
  return e2e::run({"/bin/ls", "-A", dir}).out;
}

// The records that fit under a file size limit of `bytes`.
int records_that_fit(long bytes) {
  int n = 0;
  while (n < 246 && static_cast<long>(first_records(n + 1).size()) <= bytes) ++n;
  return n;
}

// What a file must hold after the fault.
struct content {
  // records_said: the first of the unit's keys, as many as the stop line
  // says ("the N records read are in"), at least n.
  enum kind { absent, as_before, records, records_said } what;
  int n = 0;  // records: the first n of the unit's keys
};

struct context {
  e2e::unit_sim& unit;
  const e2e::temp_dir& dir;
  std::string keys;  // the file the job works on
};

struct fault_case {
  const char* name;
  std::vector<std::string> unit_options;
  std::string before;                                // keys.txt before ("": none)
  std::function<e2e::result(const context&)> fault;  // runs the job under the fault
  int status;
  content file;     // keys.txt after
  content partial;  // keys.txt.partial after
  // The end of the error stream, @ standing for the folder ("": not looked at).
  std::string err_end;
  bool line_restored;  // stty -a reads the same before and after
  bool need_prlimit = false;
  std::string unit_file = unit_keys();  // the keys the unit holds
};

e2e::result run_job(const context& c, const std::vector<std::string>& args) {
  std::vector<std::string> argv{BIN, "-tty", c.unit.link()};
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::run(argv, "", 20);
}

// Starts a save, lets it reach `event` in the unit's log, then sends `sig`.
e2e::result save_until(const context& c, const std::string& event, int sig, pid_t* pid = nullptr) {
  e2e::process p({BIN, "-tty", c.unit.link(), "-save", c.keys});
  if (pid) *pid = p.pid();
  EXPECT_TRUE(c.unit.wait_for_event(event, 10)) << c.unit.log();
  p.signal(sig);
  return p.finish(10);
}

// Starts a job, presses Ctrl-C once the unit's log holds `event`, and
// answers the prompt with Y.
e2e::result ctrl_c_yes(const context& c, const std::vector<std::string>& job,
                       const std::string& event) {
  std::vector<std::string> argv{BIN, "-tty", c.unit.link()};
  argv.insert(argv.end(), job.begin(), job.end());
  e2e::process p(argv);
  EXPECT_TRUE(c.unit.wait_for_event(event, 10)) << c.unit.log();
  p.signal(SIGINT);
  EXPECT_TRUE(p.wait_for_output("Abort (Y/N)? ", 5)) << p.out();
  p.write_input("y\n");
  return p.finish(10);
}

const std::string stopped_at_0_5 = "save_data_all: the unit stopped answering at key 0,5; ";

const fault_case cases[] = {
    {"a whole save over a good backup",
     {"--no-raw"},
     yesterday(),
     [](const context& c) {
       return run_job(c, {"-save", c.keys});
     },
     0,
     {content::records, 246},
     {content::absent},
     "Key 5,40 (data number = 1)\n",
     true},
    {"the unit stops answering over a good backup",
     {"--no-raw", "--fail", "stop-after:5"},
     yesterday(),
     [](const context& c) {
       return run_job(c, {"-save", c.keys});
     },
     1,
     {content::as_before},
     {content::records, 5},
     stopped_at_0_5 +
         "@/keys.txt is left as it was; the 5 records read are in @/keys.txt.partial\n",
     true},
    // A pulled adapter in the middle: the same stop line and .partial as a
    // silent unit (the line itself is gone, so its settings are not read).
    {"the line hangs up in the middle of a save over a good backup",
     {"--no-raw", "--fail", "hangup:5"},
     yesterday(),
     [](const context& c) {
       return run_job(c, {"-save", c.keys});
     },
     1,
     {content::as_before},
     {content::records, 5},
     "save_data_all: the line went away at key 0,5; @/keys.txt is left as it was; the 5 records "
     "read are in @/keys.txt.partial\n",
     false},
    {"the unit stops answering, no file before",
     {"--no-raw", "--fail", "stop-after:5"},
     "",
     [](const context& c) {
       return run_job(c, {"-save", c.keys});
     },
     1,
     {content::records, 5},
     {content::absent},
     stopped_at_0_5 + "the 5 records read are in @/keys.txt\n",
     true},
    {"an item byte a file cannot hold (CR) over a good backup",
     {"--no-raw"},
     yesterday(),
     [](const context& c) {
       return run_job(c, {"-save", c.keys});
     },
     1,
     {content::as_before},
     {content::records, 5},
     "save_data_all: the unit sent the byte 0x0D in key 0,5, which a key data file cannot hold; "
     "@/keys.txt is left as it was; the 5 records read are in @/keys.txt.partial\n",
     true,
     false,
     keys_with_a_cr()},
    {"a file size limit (ulimit -f) over a good backup",
     {"--no-raw"},
     yesterday(),
     [](const context& c) {
       std::vector<std::string> argv{PRLIMIT,       "--fsize=1000", BIN,   "-tty",
                                     c.unit.link(), "-save",        c.keys};
       return e2e::run(argv, "", 20);
     },
     1,
     {content::as_before},
     {content::records, records_that_fit(1000)},
     "save_data_all: Can't write @/keys.txt: File too large\nsave_data_all: the records could "
     "not be written from key " +
         key_of(records_that_fit(1000)) + " on; @/keys.txt is left as it was; the " +
         std::to_string(records_that_fit(1000)) + " records read are in @/keys.txt.partial\n",
     true,
     true},
    {"a full disk",
     {"--no-raw"},
     "",
     [](const context& c) {
       return run_job(c, {"-save", "/dev/full"});
     },
     1,
     {content::absent},
     {content::absent},
     "save_data_all: Can't write /dev/full: No space left on device\nsave_data_all: the records "
     "could not be written from key 0,0 on; no record was read\n",
     true},
    {"SIGQUIT in the middle of a save over a good backup",
     {"--no-raw", "--baud", "9600"},
     yesterday(),
     [](const context& c) { return save_until(c, "read 0,10", SIGQUIT); },
     1,
     {content::as_before},
     {content::records_said, 10},
     "",
     true},
    // A stray signal ends the save through the exit path too: the
    // temporary file goes, the records read are kept and the line is put
    // back.
    {"SIGALRM in the middle of a save over a good backup",
     {"--no-raw", "--baud", "9600"},
     yesterday(),
     [](const context& c) { return save_until(c, "read 0,10", SIGALRM); },
     1,
     {content::as_before},
     {content::records_said, 10},
     "",
     true},
    {"Ctrl-C answered Y in the middle of a save",
     {"--no-raw", "--baud", "9600"},
     yesterday(),
     [](const context& c) {
       return ctrl_c_yes(c, {"-save", c.keys}, "read 0,10");
     },
     1,
     {content::as_before},
     {content::records_said, 10},
     "",
     true},
    {"Ctrl-C answered Y while a save waits for the connection",
     {"--no-raw", "--fail", "silent"},
     yesterday(),
     [](const context& c) {
       return ctrl_c_yes(c, {"-save", c.keys}, "probe c");
     },
     1,
     {content::as_before},
     {content::absent},
     "",
     true},
    {"kill -9 in the middle of a save, then a whole save",
     {"--fail", "stop-after:5"},
     yesterday(),
     [](const context& c) {
       pid_t killed = 0;
       e2e::result r = save_until(c, "read 0,5", SIGKILL, &killed);
       EXPECT_EQ(128 + SIGKILL, r.status);
       const std::string leftover = ".keys.txt.keytimer-" + std::to_string(killed) + "-0";
       EXPECT_EQ(leftover + "\nkeys.txt\n", folder_listing(c.dir.path()));
       EXPECT_EQ(yesterday(), c.dir.read("keys.txt"));
       // The next save of the file, from a unit that answers, removes it.
       e2e::unit_sim answering;
       answering.dir().write("keys.txt", unit_keys());
       answering.start({"--keys", answering.file("keys.txt")});
       return e2e::run({BIN, "-tty", answering.link(), "-save", c.keys}, "", 20);
     },
     0,
     {content::records, 246},
     {content::absent},
     "Key 5,40 (data number = 1)\n",
     false},
    {"a bad record in the middle of a load",
     {"--no-raw"},
     bad_load_file(),
     [](const context& c) {
       return run_job(c, {"-load", c.keys});
     },
     1,
     {content::as_before},
     {content::absent},
     "load_data_all: @/keys.txt, line 200: bad data line for key 2,17 (expected two hexadecimal "
     "digits n, then at least 2 x n printable characters); nothing was sent\n",
     true},
};

void PrintTo(const fault_case& c, std::ostream* os) {
  *os << c.name;
}

class SaveFaultE2E : public ::testing::TestWithParam<fault_case> {};

TEST_P(SaveFaultE2E, NothingIsLost) {
  const fault_case& c = GetParam();
  if (c.need_prlimit && access(PRLIMIT.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << PRLIMIT;
  e2e::temp_dir dir;
  e2e::unit_sim unit;
  unit.dir().write("unit_keys.txt", c.unit_file);
  std::vector<std::string> options = c.unit_options;
  options.insert(options.end(), {"--keys", unit.file("unit_keys.txt")});
  unit.start(options);
  if (!c.before.empty()) dir.write("keys.txt", c.before);
  const std::string line_before = e2e::stty_of(unit.link());
  ASSERT_TRUE(unit.wait_closed());

  e2e::result r = c.fault({unit, dir, dir.file("keys.txt")});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(c.status, r.status) << r.err;

  struct {
    const char* name;
    content expected;
  } files[] = {{"keys.txt", c.file}, {"keys.txt.partial", c.partial}};
  std::string listing;
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    if (f.expected.what == content::absent) {
      EXPECT_NE(0, access(dir.file(f.name).c_str(), F_OK));
      continue;
    }
    listing += std::string(f.name) + "\n";
    int n = f.expected.n;
    if (f.expected.what == content::records_said) {
      const std::string said = " records read are in " + dir.file(f.name) + "\n";
      const std::size_t at = r.err.rfind(said);
      ASSERT_NE(std::string::npos, at) << r.err;
      n = std::atoi(r.err.c_str() + r.err.rfind("; the ", at) + 6);
      EXPECT_GE(n, f.expected.n) << r.err;
    }
    std::string expected = f.expected.what == content::as_before ? c.before : first_records(n);
    EXPECT_EQ(expected, dir.read(f.name));
  }
  // No temporary file is left beside them.
  EXPECT_EQ(listing, folder_listing(dir.path()));

  if (!c.err_end.empty()) {
    std::string end = c.err_end;
    for (std::size_t at = 0; (at = end.find('@', at)) != std::string::npos; at += dir.path().size())
      end.replace(at, 1, dir.path());
    ASSERT_LE(end.size(), r.err.size()) << r.err;
    EXPECT_EQ(end, r.err.substr(r.err.size() - end.size()));
  }
  // An end by a signal says so; the key the save was at may still print after it.
  for (const char* sig : {"SIGQUIT", "SIGALRM"}) {
    if (std::string(c.name).find(sig) != std::string::npos) {
      EXPECT_NE(std::string::npos, r.err.find("main: ended by " + std::string(sig) + "\n"))
          << r.err;
    }
  }
  if (c.line_restored) {
    ASSERT_TRUE(unit.wait_closed());
    EXPECT_EQ(line_before, e2e::stty_of(unit.link()));
  }
  // A load that refused its file sent the unit nothing.
  for (const std::string& e : unit.events()) EXPECT_NE(0u, e.rfind("write ", 0)) << e;
}

INSTANTIATE_TEST_SUITE_P(Faults, SaveFaultE2E, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<fault_case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// `-T -load` checks a file and sends nothing: 0 for a good one, 1 otherwise.
TEST(SaveFaultE2E, ATestModeLoadIsACheckOfTheFile) {
  e2e::temp_dir dir;
  dir.write("good.txt", unit_keys());
  dir.write("bad.txt", bad_load_file());
  struct {
    const char* file;
    int status;
  } checks[] = {{"good.txt", 0}, {"bad.txt", 1}};
  for (const auto& c : checks) {
    SCOPED_TRACE(c.file);
    e2e::result r =
        e2e::run({BIN, "-T", "-tty", dir.file("no-such-line"), "-load", dir.file(c.file)});
    EXPECT_EQ(c.status, r.status) << r.err;
  }
}

}  // namespace
