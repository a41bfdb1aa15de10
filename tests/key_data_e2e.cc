// The built program's maintenance jobs against the simulated unit on a
// pseudo-terminal: -save and -load of all keys or one, on the driver path
// and through the auxiliary device, a unit that stops, malformed files, a
// bad -key, and -init.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "example_keys.h"
#include "unitsim_launcher.h"

namespace {

const std::string BIN = KEYTIMER_BIN;
const std::string EXAMPLES = EXAMPLES_DIR;

std::string key_of(int k) {
  return std::to_string(k / 41) + "," + std::to_string(k % 41);
}

// The data lines of an all-keys file, in key order.
std::vector<std::string> data_lines(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(file);
  std::string line;
  for (int i = 0; std::getline(in, line); ++i)
    if (i % 2 == 1) lines.push_back(line);
  return lines;
}

// What a save prints for each key of an all-keys file.
std::string save_lines(const std::string& file) {
  std::string err;
  std::vector<std::string> data = data_lines(file);
  for (int k = 0; k < 246; ++k) {
    if (data[k] == "00")
      err += "key " + key_of(k) + " (Not used)\n";
    else
      err += "Key " + key_of(k) +
             " (data number = " + std::to_string(std::stoi(data[k].substr(0, 2), nullptr, 16)) +
             ")\n";
  }
  return err;
}

long count_events(const e2e::unit_sim& unit, const std::string& prefix) {
  auto events = unit.events();
  return std::count_if(events.begin(), events.end(), [&](const std::string& e) {
    return e.compare(0, prefix.size(), prefix) == 0;
  });
}

// Runs the program against the unit (which it opens) and waits until the
// unit has seen it close the line.
e2e::result run_against(const e2e::unit_sim& unit, const std::vector<std::string>& args,
                        double seconds = 20, const std::vector<std::string>& env = {}) {
  long closes = unit.closes();
  std::vector<std::string> argv{BIN, "-tty", unit.link()};
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::result r = e2e::run(argv, "", seconds, env);
  EXPECT_TRUE(unit.wait_closed_since(closes, 3)) << unit.log();
  return r;
}

// Sets the line raw as a user would before a run on the auxiliary device
// (the program sets nothing there), and waits until the unit has seen stty
// close it again.
void stty_raw(const e2e::unit_sim& unit) {
  long closes = unit.closes();
  e2e::result r = e2e::run({"/bin/stty", "-F", unit.link(), "raw", "-echo", "9600"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(unit.wait_closed_since(closes, 3)) << unit.log();
}

// The files in a folder (the temporary files of a save must be gone).
std::string folder_listing(const std::string& dir) {
  e2e::result r = e2e::run({"/bin/ls", "-A", dir});
  return r.out;
}

// A unit started with the key data file `keys` (empty: a fresh unit).
void start_unit(e2e::unit_sim& unit, const std::string& keys,
                std::vector<std::string> options = {}) {
  if (!keys.empty()) {
    unit.dir().write("unit_keys.txt", keys);
    options.insert(options.end(), {"--keys", unit.file("unit_keys.txt")});
  }
  options.insert(options.end(), {"--save-keys", unit.file("saved_by_unit.txt")});
  unit.start(options);
}

// The unit's keys as it writes them at its end.
std::string unit_keys_at_end(e2e::unit_sim& unit) {
  e2e::result r = unit.stop();
  EXPECT_EQ(0, r.status) << r.err;
  return e2e::read_file(unit.file("saved_by_unit.txt"));
}

TEST(KeyDataE2E, SaveAllKeysLoadThemIntoAFreshUnitAndSaveAgain) {
  const std::string keys = e2e::read_file(EXAMPLES + "/keys.txt");
  e2e::temp_dir dir;
  e2e::unit_sim first;
  start_unit(first, keys);
  dir.write("first.txt", "an older backup\n");
  e2e::result r = run_against(first, {"-save", dir.file("first.txt")}, 20);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(keys, dir.read("first.txt"));  // byte for byte, LF line ends
  EXPECT_EQ(save_lines(keys), r.err);
  EXPECT_EQ("ttydev = " + first.link() + "\nsave_data_all: 246 keys saved to " +
                dir.file("first.txt") + " (240 of them not used)\n",
            r.out);
  // The connection step's handshake, then one before every key.
  EXPECT_EQ(247, count_events(first, "probe /c"));
  EXPECT_EQ(247, count_events(first, "phrase ok"));
  EXPECT_EQ(246, count_events(first, "read "));
  EXPECT_EQ("first.txt\n", folder_listing(dir.path()));
  const std::string first_unit = unit_keys_at_end(first);

  e2e::unit_sim fresh;
  start_unit(fresh, "");
  r = run_against(fresh, {"-load", dir.file("first.txt")}, 20);
  EXPECT_EQ(0, r.status);
  // Keys not used ("00") are skipped: only the six keys with data are written.
  EXPECT_EQ(6, count_events(fresh, "write "));
  r = run_against(fresh, {"-save", dir.file("second.txt")}, 20);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(dir.read("first.txt"), dir.read("second.txt"));
  EXPECT_EQ(first_unit, unit_keys_at_end(fresh));
}

TEST(KeyDataE2E, OneKeyAndTheLongestDataLine) {
  std::string items;
  for (int i = 0; i < 255; ++i) items += (i % 2 ? "e5" : "7C");
  const std::string keys = "/r 1,1\nFF" + items + "\n/r 2,17\n0aA1b2c3d4e5f60718293a\n";
  e2e::temp_dir dir;
  e2e::unit_sim unit;
  start_unit(unit, keys);
  struct {
    const char* key;
    std::string file;
    std::string err;
  } cases[] = {
      {"1,1", "/r 1,1\nFF" + items + "\n", "Key 1,1 (data number = 255)\n"},
      {"2,17", "/r 2,17\n0aA1b2c3d4e5f60718293a\n", "Key 2,17 (data number = 10)\n"},
      {"5,40", "/r 5,40\n00\n", "key 5,40 (Not used)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    e2e::result r = run_against(unit, {"-save", dir.file("one.txt"), "-key", c.key}, 10);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.file, dir.read("one.txt"));
    EXPECT_EQ(c.err, r.err);
  }
  EXPECT_EQ(3, count_events(unit, "read "));
  EXPECT_EQ(3, count_events(unit, "probe /c"));  // the connection step only
}

// A signal in the middle of a save leaves the old file as it was and the
// complete records read in FILE.partial, as the stop line says.
TEST(KeyDataE2E, AnEndInTheMiddleOfASaveLeavesTheOldFile) {
  const std::string keys = e2e::read_file(EXAMPLES + "/keys.txt");
  e2e::temp_dir dir;
  e2e::unit_sim unit;
  start_unit(unit, keys, {"--baud", "9600"});
  dir.write("keys.txt", "an older backup\n");
  e2e::process p({BIN, "-tty", unit.link(), "-save", dir.file("keys.txt")});
  ASSERT_TRUE(unit.wait_for_event("read 0,10", 10));
  p.signal(SIGTERM);
  e2e::result r = p.finish(10);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("an older backup\n", dir.read("keys.txt"));
  EXPECT_EQ("keys.txt\nkeys.txt.partial\n", folder_listing(dir.path()));
  const std::string kept = " is left as it was; the ";
  const std::size_t at = r.err.find("save_data_all: cut short by SIGTERM at key ");
  ASSERT_NE(std::string::npos, at) << r.err;
  ASSERT_NE(std::string::npos, r.err.find(kept, at)) << r.err;
  const int n = std::atoi(r.err.c_str() + r.err.find(kept, at) + kept.size());
  EXPECT_GE(n, 10) << r.err;
  EXPECT_EQ(dir.file("keys.txt") + kept + std::to_string(n) + " records read are in " +
                dir.file("keys.txt.partial") + "\n",
            r.err.substr(r.err.find(dir.file("keys.txt"), at)));
  EXPECT_EQ(e2e::first_records(n), dir.read("keys.txt.partial"));
}

TEST(KeyDataE2E, AnNgWithoutCrLfIsALengthField) {
  e2e::temp_dir dir;
  e2e::unit_sim unit;
  start_unit(unit, "/r 0,0\n01C3\n", {"--fail", "ng-bare"});
  e2e::result r = run_against(unit, {"-save", dir.file("keys.txt")}, 20);
  EXPECT_EQ(1, r.status);
  // Key 0,1 answers "Ng\n": no Ng reply; the save stops there.
  EXPECT_EQ("/r 0,0\n01C3\n", dir.read("keys.txt"));
  EXPECT_EQ(0u, r.err.find("Key 0,0 (data number = 1)\n"));
  EXPECT_EQ(std::string::npos, r.err.find("0,2"));
}

TEST(KeyDataE2E, LoadsOfOneKeyAndOfAShortFile) {
  e2e::temp_dir dir;
  const std::string all = e2e::read_file(EXAMPLES + "/keys.txt");
  dir.write("all.txt", all);
  dir.write("one.txt", "/r 2,17\n05C0FFEE0123\n");
  e2e::unit_sim unit;
  start_unit(unit, "");
  // A single-key load of an all-keys file: the first record, into the key.
  e2e::result r = run_against(unit, {"-load", dir.file("all.txt"), "-key", "4,4"}, 10);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Key 4,4 (data number = 3)\n", r.err);
  // An all-keys load of a single-key file is refused: nothing goes to key 0,0.
  r = run_against(unit, {"-load", dir.file("one.txt")}, 10);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("load_data_all: " + dir.file("one.txt") +
                ", line 1: key 0,0 expected, found \"/r 2,17\"; nothing was sent (a file of one "
                "key is loaded with -key KEY)\n",
            r.err);
  // With -key it goes where it is told.
  r = run_against(unit, {"-load", dir.file("one.txt"), "-key", "2,17"}, 10);
  EXPECT_EQ(0, r.status);
  std::vector<std::string> data = data_lines(unit_keys_at_end(unit));
  EXPECT_EQ("00", data[0]);
  EXPECT_EQ("05C0FFEE0123", data[2 * 41 + 17]);
  EXPECT_EQ("03A1B23F", data[4 * 41 + 4]);
}

// A load cut short says where it stopped: which keys were written from the
// file and that the others hold what they held. A unit that stops in the
// middle of its first reply, a pulled adapter, a signal in the middle. A
// restore cut short ends there: no line says the records went to the unit,
// nothing is read back, and the status is 1.
TEST(KeyDataE2E, ALoadCutShortSaysWhichKeysWereWritten) {
  const std::string file = EXAMPLES + "/keys.txt";
  const std::string rest =
      "; key 0,0 may hold its old record or the new one, and the others hold "
      "what they held\n";
  struct {
    const char* name;
    const char* job;
    std::vector<std::string> unit_options;
    std::string err_end;
  } cases[] = {
      {"the unit stops in the middle of its first reply",
       "-load",
       {"--fail", "midline"},
       "load_data_all: the unit stopped answering at key 0,0: no key was written from " + file +
           rest},
      {"the line hangs up at the first byte",
       "-load",
       {"--fail", "hangup"},
       "load_data_all: the line went away at key 0,0: no key was written from " + file + rest},
      {"a restore: the unit stops in the middle of its first reply",
       "--restore",
       {"--fail", "midline"},
       "restore_data_all: the unit stopped answering at key 0,0: no key was written from " + file +
           rest},
      {"a restore: the line hangs up at the first byte",
       "--restore",
       {"--fail", "hangup"},
       "restore_data_all: the line went away at key 0,0: no key was written from " + file + rest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::unit_sim unit(c.unit_options);
    e2e::result r = e2e::run({BIN, "-tty", unit.link(), c.job, file}, "", 15);
    EXPECT_EQ(1, r.status);
    ASSERT_GE(r.err.size(), c.err_end.size()) << r.err;
    EXPECT_EQ(c.err_end, r.err.substr(r.err.size() - c.err_end.size()));
    EXPECT_EQ("ttydev = " + unit.link() + "\n", r.out);
    // The unit was asked to read nothing back.
    for (const std::string& e : unit.events()) EXPECT_NE(0u, e.rfind("read ", 0)) << e;
  }

  // SIGTERM while the paced unit takes key 0,10 or a little later: the key
  // named is the one being written, those before it were written. Every key
  // of this file holds data, so every key is written.
  e2e::temp_dir dir;
  std::string all;
  for (int a = 0; a <= 5; ++a)
    for (int b = 0; b <= 40; ++b)
      all += "/r " + std::to_string(a) + "," + std::to_string(b) + "\n01AB\n";
  dir.write("all.txt", all);
  const std::string full = dir.file("all.txt");
  e2e::unit_sim unit({"--baud", "9600"});
  e2e::process p({BIN, "-tty", unit.link(), "-load", full});
  ASSERT_TRUE(unit.wait_for_event("write 0,10", 10)) << unit.log();
  p.signal(SIGTERM);
  e2e::result r = p.finish(10);
  EXPECT_EQ(1, r.status);
  const std::string head = "load_data_all: cut short by SIGTERM at key 0,";
  const std::size_t at = r.err.rfind(head);
  ASSERT_NE(std::string::npos, at) << r.err;
  const int k = std::atoi(r.err.c_str() + at + head.size());
  EXPECT_GE(k, 10);
  const std::string key = "0," + std::to_string(k);
  EXPECT_EQ(head + std::to_string(k) + ": keys 0,0 to 0," + std::to_string(k - 1) +
                " were written from " + full + "; key " + key +
                " may hold its old record or the new one, and the others hold what they held\n",
            r.err.substr(at));
  EXPECT_NE(std::string::npos, r.err.find("main: ended by SIGTERM\n")) << r.err;
}

TEST(KeyDataE2E, AMalformedRecordIsRefusedBeforeAnythingIsSent) {
  e2e::temp_dir dir;
  dir.write("bad.txt", "/r 0,0\n01C3\n/r 0,1\n03A1B2\n/r 0,2\n01FF\n");
  e2e::unit_sim unit;
  start_unit(unit, "");
  e2e::result r = run_against(unit, {"-load", dir.file("bad.txt")}, 10);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("load_data_all: " + dir.file("bad.txt") +
                ", line 4: bad data line for key 0,1 (expected two hexadecimal digits n, then at "
                "least 2 x n printable characters); nothing was sent\n",
            r.err);
  unit.stop();
  for (const auto& e : unit.events()) EXPECT_NE(0u, e.rfind("write", 0)) << e;
}

TEST(KeyDataE2E, ThroughTheAuxiliaryDevice) {
  const std::string keys = e2e::read_file(EXAMPLES + "/keys.txt");
  e2e::temp_dir dir;
  e2e::unit_sim unit;
  start_unit(unit, keys);
  // The user sets the line up, as the program sets nothing on this path.
  stty_raw(unit);
  e2e::result r = run_against(unit, {"-no_rsinit", "-save", dir.file("aux.txt")}, 20);
  EXPECT_EQ(0, r.status) << unit.log() << r.out;
  EXPECT_EQ(keys, dir.read("aux.txt"));
  EXPECT_EQ(save_lines(keys), r.err);
  EXPECT_EQ(1, count_events(unit, "probe /c"));  // no handshake of its own
  const std::string before = unit_keys_at_end(unit);

  e2e::unit_sim fresh;
  start_unit(fresh, "");
  stty_raw(fresh);
  r = run_against(fresh, {"-no_rsinit", "-load", dir.file("aux.txt")}, 20);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(before, unit_keys_at_end(fresh));
}

TEST(KeyDataE2E, ABadKeyIsRefusedBeforeAnythingIsSent) {
  e2e::temp_dir dir;
  e2e::unit_sim unit;
  start_unit(unit, "");
  for (const char* job : {"-save", "-load"}) {
    for (const char* key : {"6,0", "0,41", "1,01", "12345678"}) {
      SCOPED_TRACE(std::string(job) + " " + key);
      e2e::result r =
          e2e::run({BIN, "-tty", unit.link(), job, dir.file("keys.txt"), "-key", key}, "", 10);
      EXPECT_EQ(1, r.status);
      EXPECT_EQ(std::string("main: -key ") + key +
                    " is not a key number of crossam2 (two numbers joined by a comma, 0 to 5 and "
                    "0 to 40, such as 2,17)\n",
                r.err);
    }
  }
  EXPECT_EQ("", folder_listing(dir.path()));
  unit.stop();
  EXPECT_EQ(0, count_events(unit, "open"));
}

TEST(KeyDataE2E, ABadDevicePhraseIsRefusedBeforeAnythingIsSent) {
  e2e::unit_sim unit;
  start_unit(unit, "");
  e2e::temp_dir dir;
  e2e::result r = e2e::run({BIN, "-tty", unit.link(), "-save", dir.file("keys.txt")}, "", 10,
                           {"C2_DEVICE_PHRASE=no slash, too short"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "main: C2_DEVICE_PHRASE is not a device phrase (a slash and 18 printable ASCII "
      "characters)\n",
      r.err);
  EXPECT_EQ(std::string::npos, (r.out + r.err).find("no slash"));
  unit.stop();
  EXPECT_EQ(0, count_events(unit, "open"));
}

TEST(KeyDataE2E, AnotherDevicePhraseFromTheEnvironment) {
  e2e::unit_sim unit({"--phrase", "/0123456789ABCDEFGH"});
  e2e::temp_dir dir;
  e2e::result r =
      e2e::run({BIN, "-D", "-tty", unit.link(), "-save", dir.file("k.txt"), "-key", "0,0"}, "", 10,
               {"C2_DEVICE_PHRASE=/0123456789ABCDEFGH"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("/r 0,0\n00\n", dir.read("k.txt"));
  EXPECT_EQ(1, count_events(unit, "phrase ok"));
  EXPECT_EQ(std::string::npos, (r.out + r.err).find("0123456789ABCDEFGH"));
}

TEST(KeyDataE2E, InitOfAUnitThatAlreadyAnswers) {
  e2e::unit_sim answering(std::vector<std::string>{});
  e2e::result r = run_against(answering, {"-init"}, 10);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("ttydev = " + answering.link() + "\nInitialize crossam2\n" +
                "Crossam2 is already initialized !\a\n",
            r.out);
  EXPECT_EQ(0, count_events(answering, "init"));
}

}  // namespace
