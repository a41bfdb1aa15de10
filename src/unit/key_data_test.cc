/*
 * Checks how key data travels from a unit to a text file and back, comparing the file, the bytes
 * the unit heard and the console text exactly. A typical test puts keys or a raw reply into the
 * fixture's simulated unit, runs a save, a load or the reading that save and verify share, and
 * then compares those records of what happened. Keys are numbered 0 to 245 here, and both the
 * expected files and the expected messages are generated from that number. The unit, console and
 * settings keep their state within a test, so the table-driven tests clear what the previous case
 * left before they run the next.
 */
#include "unit/key_data.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "e2e_support.h"
#include "gtest/gtest.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "settings/run_settings.h"
#include "testing/device_fixture.h"
#include "unit/key_file.h"

namespace keytimer {
namespace {

// The number k runs through the unit in file order, 41 keys to a group: 99 gives "2,17", since 99
// = 2 x 41 + 17, and 245 gives "5,40", the last key. Line numbers in the error tests follow from
// it, as key k has its key line at 2k + 1 and its data line at 2k + 2.
std::string key_of(int k) {
  return std::to_string(k / 41) + "," + std::to_string(k % 41);
}

// The items of key k on the test unit: every third key is not used, the
// others hold 1 to 5 items.
std::string items_of(int k) {
  // An empty string stands for a key not used. With k from 0 to 245 this holds for 1, 4, ... 244,
  // which makes the 82 keys not used that the save's summary counts.
  if (k % 3 == 1) return "";
  std::string items;
  // The loop runs k % 5 + 1 times, so a used key has at least one item. Key 2 gets three: 14, 27
  // and 40, written as "0E1B28".
  for (int i = 0; i <= k % 5; ++i) {
    char item[3];
    // The mask keeps the value to two hexadecimal digits, which with the terminator just fill the
    // three bytes of the buffer.
    std::snprintf(item, sizeof item, "%02X", (k * 7 + i * 13) & 0xFF);
    items += item;
  }
  return items;
}

// What a save prints for key k.
std::string save_line(int k) {
  // The capital matters: a key not used prints "key" and a used one "Key". The text fits a save
  // only, since a load prints "Key ... (data number = 0)" for a record of "00"; the load tests
  // therefore build their own lines.
  std::string items = items_of(k);
  if (items.empty()) return "key " + key_of(k) + " (Not used)\n";
  return "Key " + key_of(k) + " (data number = " + std::to_string(items.size() / 2) + ")\n";
}

// The echo of the serial line I/O in debug mode, for each byte of `text`.
std::string echo(const char* who, const std::string& text) {
  // The result has one line per byte, so a command's closing CR gets a line too: "/r 2,17\r" gives
  // eight.
  std::string out;
  for (unsigned char c : text) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "%s: CPU    (%2x) --> RS-232C: %c\n", who, c, c);
    // Appending by the returned count, and not up to a terminator, keeps the line whole even when
    // the echoed byte is zero.
    out.append(line, static_cast<std::size_t>(n));
  }
  return out;
}

// Matches whole lines, so counting "/c" does not pick up a longer command that begins with it.
std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l == line;
  return n;
}

// Fixture for the save tests and for the reading that a verify shares. It leaves the port closed,
// because a test must first choose between the driver path and the auxiliary device.
class KeyDataSave : public testing::device_fixture {
 protected:
  void fill_unit() {
    // Keys not used are left out of the map rather than stored as empty strings. The two differ: a
    // missing key is reported as "(Not used)", a stored empty one as having a data number of 0.
    for (int k = 0; k < 246; ++k)
      if (!items_of(k).empty()) unit.keys[key_of(k)] = items_of(k);
  }
  // The first `keys` records of the test unit's all-keys file.
  std::string records(int keys) const {
    std::string all = testing::all_keys_file(items_of), part;
    std::size_t at = 0;
    // A record is two lines, so the cut comes just after newline number 2 x keys; with 3 it keeps
    // keys 0,0 to 0,2. The count must not exceed 246: a failed find plus 1 wraps to 0 and the
    // search would start again from the top.
    for (int line = 0; line < 2 * keys; ++line) at = all.find('\n', at) + 1;
    return all.substr(0, at);
  }
};

// Covers the full save through the driver. The older backup written first shows that a complete
// save does replace an existing file, in contrast to the stopped saves further down.
TEST_F(KeyDataSave, AllKeysWithAHandshakeBeforeEach) {
  fill_unit();
  open_port();
  write("keys.txt", "an older backup\n");
  EXPECT_EQ(1, save_data_all(path("keys.txt").c_str()));
  EXPECT_EQ(testing::all_keys_file(items_of), read("keys.txt"));
  EXPECT_EQ("keys.txt", listing());  // no temporary file left
  std::vector<std::string> expected_lines;
  std::string expected_err;
  for (int k = 0; k < 246; ++k) {
    // The order is part of the check: the connection is made anew ahead of every read command,
    // which gives four lines a key and 984 in all.
    expected_lines.insert(expected_lines.end(),
                          {"c", "/c", "/XE Pondwinter FOB.", "/r " + key_of(k)});
    expected_err += save_line(k);
  }
  EXPECT_EQ(expected_lines, unit.lines);
  EXPECT_EQ(246u, unit.phrases.size());
  EXPECT_EQ(246, std::count(unit.events.begin(), unit.events.end(),
                            "phrase ok"));  // the unit's own check
  EXPECT_EQ(expected_err, console.err);
  EXPECT_EQ("save_data_all: 246 keys saved to " + path("keys.txt") + " (82 of them not used)\n",
            console.out);
}

// The same unit contents must give the same file and progress lines as the driver path, but the
// unit hears nothing except the read commands. The port is not opened here, as this path does not
// go through it.
TEST_F(KeyDataSave, AllKeysThroughTheAuxiliaryDeviceMakeNoHandshake) {
  fill_unit();
  use_aux();
  EXPECT_EQ(1, save_data_all_dos(path("keys.txt").c_str()));
  EXPECT_EQ(testing::all_keys_file(items_of), read("keys.txt"));
  std::vector<std::string> expected_lines;
  std::string expected_err;
  for (int k = 0; k < 246; ++k) {
    expected_lines.push_back("/r " + key_of(k));
    expected_err += save_line(k);
  }
  EXPECT_EQ(expected_lines, unit.lines);
  EXPECT_EQ(expected_err, console.err);
  EXPECT_EQ("", line.raw);                               // the line as it was found
  EXPECT_EQ(std::string::npos, line.sent.find('\x13'));  // no flow control needed
}

TEST_F(KeyDataSave, OneKeyOnEitherPath) {
  // A key in use with no items is saved as "00", as a key not used is: the
  // summary says what the file holds.
  struct {
    // Selects both the function under test and the way the simulated unit is attached.
    bool aux;
    const char* items;  // null: not used
    const char* file;
    const char* err;
    // Stands between the file name and the end of the line in the summary. It depends on the saved
    // record being "00", while the capital in `err` depends on what the unit answered, so an empty
    // key in use gets "Key" and still " (not used)".
    const char* summary;
  } cases[] = {
      {false, "A1b2", "/r 2,17\n02A1b2\n", "Key 2,17 (data number = 2)\n", ""},
      {false, nullptr, "/r 2,17\n00\n", "key 2,17 (Not used)\n", " (not used)"},
      {false, "", "/r 2,17\n00\n", "Key 2,17 (data number = 0)\n", " (not used)"},
      {true, "A1b2", "/r 2,17\n02A1b2\n", "Key 2,17 (data number = 2)\n", ""},
      {true, nullptr, "/r 2,17\n00\n", "key 2,17 (Not used)\n", " (not used)"},
  };
  open_port();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.aux ? "aux " : "driver ") + (c.items ? c.items : "not used"));
    // The program's setting and the simulated unit's must change together; otherwise the save
    // would talk over one path while the unit listens on the other.
    settings_at_start_up().no_rsinit = c.aux;
    unit.aux = c.aux;
    // Clearing the map is what makes the null cases a key not used, since assigning an empty
    // string would create a key in use.
    unit.keys.clear();
    if (c.items) unit.keys["2,17"] = c.items;
    unit.lines.clear();
    console.err.clear();
    console.out.clear();
    auto save = c.aux ? save_data_dos : save_data;
    EXPECT_EQ(1, save(path("one.txt").c_str(), "2,17"));
    EXPECT_EQ(c.file, read("one.txt"));
    EXPECT_EQ(c.err, console.err);
    EXPECT_EQ(std::string(c.aux ? "save_data_dos" : "save_data") + ": key 2,17 saved to " +
                  path("one.txt") + c.summary + "\n",
              console.out);
    // A single key is read with the read command alone, on both paths; the connection lines of the
    // all-keys save do not appear.
    EXPECT_EQ(std::vector<std::string>{"/r 2,17"}, unit.lines);
  }
}

// Fixes the order of the debug output around the ordinary progress line. The unit's second reply
// line gets recognisable text to show that it is read past: it turns up neither in the output nor
// in the file.
TEST_F(KeyDataSave, DebugLinesOfOneKey) {
  open_port();
  platform::set_debug_mode(true);
  unit.keys["2,17"] = "A1B2";
  unit.second_line = "second\r\n";
  EXPECT_EQ(1, save_data(path("one.txt").c_str(), "2,17"));
  EXPECT_EQ(echo("my_fputs", "/r 2,17\r") + "save_data: received data1 = 02\r\n\n" +
                "Key 2,17 (data number = 2)\n" + "save_data: data length = 2\n" + "save_data = \n" +
                "\n" + "A1 B2 " + "\r",
            console.err);
  EXPECT_EQ("/r 2,17\n02A1B2\n", read("one.txt"));
}

// The length field is copied into the file and not rebuilt from the number. Ten items come as "0A"
// or "0a", and the file must hold the same letters while the progress line says 10 for both.
TEST_F(KeyDataSave, TheLengthFieldIsKeptAsTheUnitSentIt) {
  struct {
    bool lower;
    const char* length;
  } cases[] = {{false, "0A"}, {true, "0a"}};
  open_port();
  std::string items = "00112233445566778899";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    unit.keys["0,0"] = items;
    unit.lower_case_length = c.lower;
    console.err.clear();
    EXPECT_EQ(1, save_data(path("one.txt").c_str(), "0,0"));
    EXPECT_EQ("/r 0,0\n" + std::string(c.length) + items + "\n", read("one.txt"));
    EXPECT_EQ("Key 0,0 (data number = 10)\n", console.err);
  }
}

TEST_F(KeyDataSave, TheLongestDataLine) {
  open_port();
  std::string items;
  // Alternates upper-case and lower-case items, so any change of case in a full-length record
  // would show.
  for (int i = 0; i < 255; ++i) items += (i % 2 ? "e5" : "7C");
  unit.keys["5,40"] = items;
  EXPECT_EQ(1, save_data(path("one.txt").c_str(), "5,40"));
  std::string data_line = "FF" + items;
  // A two-digit length field can count up to 255 items, so the longest data line is 2 + 255 x 2 =
  // 512 characters, without its newline.
  EXPECT_EQ(512u, data_line.size());
  EXPECT_EQ("/r 5,40\n" + data_line + "\n", read("one.txt"));
}

// Runs an all-keys save that breaks at the fourth key in many ways. What must hold for each is the
// same: the result is 0, the old file is untouched, and the three complete records read so far are
// in a file beside it.
TEST_F(KeyDataSave, AStopNeverReplacesAFileThatExisted) {
  using namespace std::string_literals;
  struct {
    const char* what;
    // A reply is a length line, a second line and then four characters an item, with the item in
    // the first two: "A100B000" would be A1 and B0. The `s` suffix keeps a reply that contains a
    // zero byte whole. Some literals are split after a \x escape because the digits that follow
    // would otherwise be read as part of the escape.
    std::string reply;  // the unit's whole reply for key 0,3
    // Empty when the unit stops within the first two lines, since the progress line comes only
    // after both. The odd numbers fit letters counted on from a = 10: "z9" is 35 x 16 + 9 = 569,
    // and 2 x 569 = 1138 is over the limit. The field "3\x01" comes to 1 because 3 x 16 + (1 - 48)
    // = 1, so it passes the size test and is stopped for its byte instead.
    std::string err;    // what the save prints for key 0,3
    std::string stop;   // the stop line, up to its first ';'
  } cases[] = {
      // Ng without CR LF is a length field: -128 fails the size test.
      {"Ng without CR LF", "Ng\n1\r\n", "Key 0,3 (data number = -128)\n",
       "the unit sent a data number of -128 for key 0,3, which no key holds"},
      {"2 x n of 1024 or more", "z9\r\n1\r\n", "Key 0,3 (data number = 569)\n",
       "the unit sent a data number of 569 for key 0,3, which no key holds"},
      // The unit stops in the middle of the data groups: a time-out.
      {"stops in the groups", "02\r\n00\r\nA100B", "Key 0,3 (data number = 2)\n",
       "the unit stopped answering at key 0,3"},
      {"stops in the first line", "0", "", "the unit stopped answering at key 0,3"},
      {"stops in the second line", "01\r\nsec", "", "the unit stopped answering at key 0,3"},
      // Bytes a line of the file cannot hold, in an item or the length field.
      {"NUL in an item", "02\r\n00\r\nA100\0B00"s, "Key 0,3 (data number = 2)\n",
       "the unit sent the byte 0x00 in key 0,3, which a key data file cannot hold"},
      {"CR in an item", "02\r\n00\r\nA100B\r00", "Key 0,3 (data number = 2)\n",
       "the unit sent the byte 0x0D in key 0,3, which a key data file cannot hold"},
      {"LF in an item", "01\r\n00\r\n\n100", "Key 0,3 (data number = 1)\n",
       "the unit sent the byte 0x0A in key 0,3, which a key data file cannot hold"},
      {"Ctrl-Z in an item",
       "01\r\n00\r\n\x1a"
       "100",
       "Key 0,3 (data number = 1)\n",
       "the unit sent the byte 0x1A in key 0,3, which a key data file cannot hold"},
      {"a byte above ASCII",
       "01\r\n00\r\n\xb1"
       "100",
       "Key 0,3 (data number = 1)\n",
       "the unit sent the byte 0xB1 in key 0,3, which a key data file cannot hold"},
      {"a control byte in the length field", "3\x01\r\n00\r\nAB00", "Key 0,3 (data number = 1)\n",
       "the unit sent the byte 0x01 in key 0,3, which a key data file cannot hold"},
  };
  fill_unit();
  open_port();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are put back to a known state for each case; a partial file from the case before
    // would otherwise satisfy the checks without this save having written it.
    write("keys.txt", "an older backup\n");
    ::unlink(path("keys.txt.partial").c_str());
    // A raw reply takes the place of the key's generated items, so the keys before 0,3 still
    // answer normally.
    unit.raw_reads["0,3"] = c.reply;
    console.err.clear();
    EXPECT_EQ(0, save_data_all(path("keys.txt").c_str()));
    EXPECT_EQ("an older backup\n", read("keys.txt"));
    // The record being read when the save stopped must not appear, not even in part.
    EXPECT_EQ(records(3), read("keys.txt.partial"));
    const std::string file = path("keys.txt");
    EXPECT_EQ(save_line(0) + save_line(1) + save_line(2) + c.err + "save_data_all: " + c.stop +
                  "; " + file + " is left as it was; the 3 records read are in " + file +
                  ".partial\n",
              console.err);
    EXPECT_EQ("keys.txt keys.txt.partial", listing());
  }
}

// Separates the two questions that decide where records end up: did the file exist before, and was
// at least one record read. An existing file sends them to the partial file, a new one keeps them
// itself, and with no record read no partial file is left.
TEST_F(KeyDataSave, WhereTheRecordsOfAStoppedSaveGo) {
  struct {
    const char* what;
    // When false, the file is absent before the save, so there is no older backup to protect.
    bool existed;
    // The position gives the number of complete records: stopping at 0,2 leaves two. The unit
    // holds no keys here, so each of them is a plain "00".
    const char* fails_at;
    std::string file;     // keys.txt after the save
    // The marker is needed because an empty string could equally mean a partial file that exists
    // but has nothing in it.
    std::string partial;  // keys.txt.partial after ("-": none)
    std::string tail;     // the stop line after "...at key K; ", @ the file
  } cases[] = {
      {"a file, one record", true, "0,1", "old\n", "/r 0,0\n00\n",
       "@ is left as it was; the 1 record read is in @.partial"},
      {"a file, none read", true, "0,0", "old\n", "-", "@ is left as it was; no record was read"},
      {"no file, two records", false, "0,2", "/r 0,0\n00\n/r 0,1\n00\n", "-",
       "the 2 records read are in @"},
      {"no file, none read", false, "0,0", "", "-", "no record was read; @ is empty"},
  };
  open_port();
  const std::string f = path("keys.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(f.c_str());
    ::unlink((f + ".partial").c_str());
    if (c.existed) write("keys.txt", "old\n");
    unit.raw_reads.clear();
    // One character of the first reply line and then silence, which ends as a time-out.
    unit.raw_reads[c.fails_at] = "0";
    console.err.clear();
    EXPECT_EQ(0, save_data_all(f.c_str()));
    EXPECT_EQ(c.file, read("keys.txt"));
    EXPECT_EQ(c.partial != "-", exists("keys.txt.partial"));
    if (c.partial != "-") {
      EXPECT_EQ(c.partial, read("keys.txt.partial"));
    }
    std::string tail = c.tail;
    // Moving on by the length of the inserted path keeps the search out of the text just put in.
    for (std::size_t at = 0; (at = tail.find('@', at)) != std::string::npos; at += f.size())
      tail.replace(at, 1, f);
    std::string line = "save_data_all: the unit stopped answering at key " +
                       std::string(c.fails_at) + "; " + tail + "\n";
    // Must stop the test when it fails: the subtraction below is unsigned and would wrap if the
    // output were shorter than the line.
    ASSERT_LE(line.size(), console.err.size());
    // Only the end of the output is compared, because the number of progress lines ahead of it
    // differs from case to case.
    EXPECT_EQ(line, console.err.substr(console.err.size() - line.size()));
  }
  // One key: there is never a record before the failing one.
  write("one.txt", "old\n");
  // The length line arrives but the second line does not, so the reading times out before any
  // item.
  unit.raw_reads["2,17"] = "01\r\n";
  console.err.clear();
  EXPECT_EQ(0, save_data(path("one.txt").c_str(), "2,17"));
  EXPECT_EQ("old\n", read("one.txt"));
  EXPECT_EQ("save_data: the unit stopped answering at key 2,17; " + path("one.txt") +
                " is left as it was; no record was read\n",
            console.err);
}

// Here the connection fails and not the reading of a key, yet the records already read are kept in
// the same way. There was no file before, so they stay in the file itself.
TEST_F(KeyDataSave, AFailedHandshakeStopsTheSave) {
  open_port();
  // Two keys not used (the probe's "?", the handshake's Ok and an Ng each,
  // 11 bytes a key), then the unit falls silent.
  unit.answer_limit = 22;
  EXPECT_EQ(0, save_data_all(path("keys.txt").c_str()));
  EXPECT_EQ("save_data_all: RS-232C initialise error!,\a\n", console.out);
  EXPECT_EQ("/r 0,0\n00\n/r 0,1\n00\n", read("keys.txt"));
  EXPECT_EQ(4u, count_of(unit.lines, "/c"));  // keys 0,0 and 0,1, then two tries for 0,2
  EXPECT_EQ(
      "key 0,0 (Not used)\nkey 0,1 (Not used)\nsave_data_all: the unit did not answer the "
      "connection before key 0,2; the 2 records read are in " +
          path("keys.txt") + "\n",
      console.err);
}

// An exit from inside the wait differs from a stop: the five records before key 0,5 are not kept
// in a partial file, and the folder must look as it did before the save.
TEST_F(KeyDataSave, AnEndOfTheProgramInTheMiddleLeavesTheOldFile) {
  fill_unit();
  open_port();
  write("keys.txt", "an older backup\n");
  // An entry with an empty reply means silence. Without an entry the unit would answer with the
  // items it holds.
  unit.raw_reads["0,5"] = "";  // silent: the program ends while it waits (Ctrl-C, Y)
  clock.on_idle = [] { exit_program(0); };
  EXPECT_EQ(0, testing::exit_status_of([this] { save_data_all(path("keys.txt").c_str()); }));
  EXPECT_EQ("an older backup\n", read("keys.txt"));
  EXPECT_EQ("keys.txt", listing());
}

// The device can be opened but refuses data, so the failure shows only after the key was read.
// That is why the progress line comes first and the result must still be 0.
TEST_F(KeyDataSave, AWriteErrorIsNoSuccess) {
  open_port();
  unit.keys["2,17"] = "A1B2";
  // A device is written straight: nothing to keep or rename.
  EXPECT_EQ(0, save_data("/dev/full", "2,17"));
  EXPECT_EQ(
      "Key 2,17 (data number = 2)\nsave_data: Can't write /dev/full: No space left on device\n"
      "save_data: the records could not be written from key 2,17 on; no record was read\n",
      console.err);
}

TEST_F(KeyDataSave, AFileSizeLimitStopsTheSaveAndKeepsTheRecordsThatFit) {
  fill_unit();
  open_port();
  write("keys.txt", "an older backup\n");
  // Room for the first five records and part of the sixth.
  const std::size_t limit = records(5).size() + 5;
  struct rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // By default this signal ends the process when the limit is passed. Ignored, it lets the write
  // return an error that the save can report.
  auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);  // as the program sets it
  struct rlimit small = saved;
  // Only the soft limit is lowered; the hard one stays, so the process may raise it again
  // afterwards.
  small.rlim_cur = limit;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The result is held until the limit and the signal handler are back, so that the checks run
  // under the normal conditions.
  std::int16_t result = save_data_all(path("keys.txt").c_str());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);
  EXPECT_EQ(0, result);
  EXPECT_EQ("an older backup\n", read("keys.txt"));
  // The five bytes of the sixth record that did fit must be gone: the partial file ends on a
  // record boundary.
  EXPECT_EQ(records(5), read("keys.txt.partial"));
  const std::string f = path("keys.txt");
  std::string err;
  // Six progress lines against five records, because the sixth key was read and announced before
  // its write failed.
  for (int k = 0; k < 6; ++k) err += save_line(k);
  EXPECT_EQ(err + "save_data_all: Can't write " + f + ": File too large\n" +
                "save_data_all: the records could not be written from key 0,5 on; " + f +
                " is left as it was; the 5 records read are in " + f + ".partial\n",
            console.err);
  EXPECT_EQ("keys.txt keys.txt.partial", listing());
}

// The file is opened before the unit is contacted, for all four functions. Both the unit's input
// and the raw line are checked, as the two paths send in different ways.
TEST_F(KeyDataSave, AFileThatCannotBeCreatedStopsBeforeAnythingIsSent) {
  open_port();
  std::string file = path("no/such/keys.txt");
  EXPECT_EQ(0, save_data_all(file.c_str()));
  EXPECT_EQ(0, save_data_all_dos(file.c_str()));
  EXPECT_EQ(0, save_data(file.c_str(), "1,1"));
  EXPECT_EQ(0, save_data_dos(file.c_str(), "1,1"));
  std::string err;
  for (const char* name : {"save_data_all", "save_data_all_dos", "save_data", "save_data_dos"})
    err += "Can't open " + file + "\n" + name + ": " + file + ": No such file or directory\n";
  EXPECT_EQ(err, console.err);
  EXPECT_EQ("", unit.heard);
  EXPECT_EQ("", line.sent);
}

// One key is out of range and the other has no comma. The key is checked ahead of the file, so a
// mistyped key does not leave an empty file behind.
TEST_F(KeyDataSave, ABadKeyIsRefusedBeforeTheFileIsOpened) {
  open_port();
  EXPECT_EQ(0, save_data(path("one.txt").c_str(), "6,0"));
  EXPECT_EQ(0, save_data_dos(path("one.txt").c_str(), "12345678"));
  EXPECT_EQ(
      "save_data: -key 6,0 is not a key number of crossam2 (two numbers joined by a comma, 0 to "
      "5 and 0 to 40, such as 2,17)\n"
      "save_data_dos: -key 12345678 is not a key number of crossam2 (two numbers joined by a "
      "comma, 0 to 5 and 0 to 40, such as 2,17)\n",
      console.err);
  EXPECT_FALSE(exists("one.txt"));
  EXPECT_EQ("", unit.heard);
}

// A save in test mode has no data to store, so it returns 0 and must not replace a real backup. A
// load in test mode differs: it works through its file and returns 1.
TEST_F(KeyDataSave, TestModeReadsNothingAndLeavesTheFileAsItWas) {
  struct {
    const char* what;
    bool aux;
    bool all;
    const char* err;
  } cases[] = {
      {"save_data_all", false, true, "Key 0,0 (data number = -48)\n"},
      {"save_data_all_dos", true, true, "Key 0,0 (data number = -48)\n"},
      {"save_data", false, false, "Key 3,3 (data number = -48)\n"},
      {"save_data_dos", true, false, "Key 3,3 (data number = -48)\n"},
  };
  open_port();
  fill_unit();
  settings_at_start_up().test_mode = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings_at_start_up().no_rsinit = c.aux;
    write("keys.txt", "an older backup\n");
    console.err.clear();
    std::string file = path("keys.txt");
    std::int16_t r =
        c.all ? (c.aux ? save_data_all_dos(file.c_str()) : save_data_all(file.c_str()))
              : (c.aux ? save_data_dos(file.c_str(), "3,3") : save_data(file.c_str(), "3,3"));
    EXPECT_EQ(0, r);
    // The system's line, then what test mode did not do.
    EXPECT_EQ(c.err + std::string(c.what) + ": test mode reads nothing from the unit; " + file +
                  " is left as it was\n",
              console.err);
    EXPECT_EQ("an older backup\n", read("keys.txt"));
    EXPECT_EQ("keys.txt", listing());
  }
  // Nothing is cleared between the cases, so these two checks cover all four functions at once.
  EXPECT_EQ("", unit.heard);
  EXPECT_EQ("", line.sent);
}

// ---- Loading ----

// The one reading of the unit's keys, as a save and as a verify read them:
// the unit hears the same, the same records are handed over, and each
// prints its own lines for a key. Each record handed over shows in the
// error stream as "<K>", where it came.
TEST_F(KeyDataSave, ASaveAndAVerifyReadTheSameKeysEachWithItsOwnLines) {
  fill_unit();
  open_port();
  std::vector<std::string> heard[2];
  // The unit's contents stay the same for both rounds, so a difference in what it hears can come
  // only from the choice of lines.
  for (key_lines lines : {key_lines::save, key_lines::verify}) {
    const bool save = lines == key_lines::save;
    SCOPED_TRACE(save ? "save" : "verify");
    unit.lines.clear();
    console.err.clear();
    std::string records;
    // A null key asks for all keys in order, and the callback receives each key with its data
    // line. Returning true lets the reading go on.
    const key_reading_end end =
        read_unit_key_data(save ? "save_data_all" : "verify_data_all", false, nullptr, lines,
                           [&](const char* keynum, const std::string& line) {
                             records += key_record(keynum, line);
                             console.err += std::string("<") + keynum + ">\n";
                             return true;
                           });
    EXPECT_EQ(key_stop::none, end.stop);
    EXPECT_EQ("", end.stopped);
    // After a complete reading the index is the number of keys read, one past the last key's own
    // index of 245.
    EXPECT_EQ(246, end.index);
    EXPECT_FALSE(end.left);
    EXPECT_EQ(testing::all_keys_file(items_of), records);
    std::string expected_err;
    for (int k = 0; k < 246; ++k) {
      const std::string taken = "<" + key_of(k) + ">\n";
      const bool used = !items_of(k).empty();
      // The two differ for keys not used. For 0,1 a save hands over the record and then prints its
      // line, while a verify prints first; for used keys the line comes first in both.
      expected_err += used || !save ? save_line(k) + taken : taken + save_line(k);
    }
    EXPECT_EQ(expected_err, console.err);
    heard[save ? 0 : 1] = unit.lines;
  }
  EXPECT_EQ(246u * 4, heard[0].size());  // the handshake and the read command, each key
  EXPECT_EQ(heard[0], heard[1]);
}

// The item echo comes after the record has been handed over, and only for a save. The lines before
// it are the same apart from the name, which is taken from the first argument.
TEST_F(KeyDataSave, ASaveEchoesTheItemsInDebugModeAndAVerifyDoesNot) {
  open_port();
  platform::set_debug_mode(true);
  unit.keys["2,17"] = "A1B2";
  unit.second_line = "second\r\n";
  for (key_lines lines : {key_lines::save, key_lines::verify}) {
    const bool save = lines == key_lines::save;
    SCOPED_TRACE(save ? "save" : "verify");
    const std::string name = save ? "save_data" : "verify_data";
    console.err.clear();
    const key_reading_end end = read_unit_key_data(
        name.c_str(), false, "2,17", lines, [&](const char* keynum, const std::string& line) {
          // The data line arrives with its length field and without a newline: "02A1B2" for two
          // items.
          console.err += std::string("<") + keynum + " " + line + ">\n";
          return true;
        });
    EXPECT_EQ(key_stop::none, end.stop);
    EXPECT_EQ(1, end.index);
    EXPECT_EQ(echo("my_fputs", "/r 2,17\r") + name + ": received data1 = 02\r\n\n" +
                  "Key 2,17 (data number = 2)\n" + name + ": data length = 2\n" + name + " = \n" +
                  "\n" + "<2,17 02A1B2>\n" + (save ? "A1 B2 \r" : ""),
              console.err);
  }
}

// Where a reading stopped, for the stop line of a save and the lines of a
// verify alike: the cause, the key and its index in key order.
TEST_F(KeyDataSave, AReadingThatStopsSaysWhyAndWhere) {
  using namespace std::string_literals;
  struct {
    const char* what;
    std::string reply;  // the unit's whole reply for key 0,3
    key_stop stop;
    // Ends without a semicolon or newline, so that a caller can add what became of its own file.
    const char* stopped;
  } cases[] = {
      {"stops in the groups", "02\r\n00\r\nA100B", key_stop::timeout,
       "the unit stopped answering at key 0,3"},
      {"2 x n of 1024 or more", "z9\r\n1\r\n", key_stop::length,
       "the unit sent a data number of 569 for key 0,3, which no key holds"},
      {"NUL in an item", "02\r\n00\r\nA100\0B00"s, key_stop::bad_byte,
       "the unit sent the byte 0x00 in key 0,3, which a key data file cannot hold"},
  };
  fill_unit();
  open_port();
  for (const auto& c : cases) {
    for (key_lines lines : {key_lines::save, key_lines::verify}) {
      SCOPED_TRACE(std::string(c.what) + (lines == key_lines::save ? " save" : " verify"));
      unit.raw_reads["0,3"] = c.reply;
      int taken = 0;
      const key_reading_end end =
          read_unit_key_data("save_data_all", false, nullptr, lines,
                             [&taken](const char*, const std::string&) { return ++taken > 0; });
      EXPECT_EQ(c.stop, end.stop);
      EXPECT_EQ(c.stopped, end.stopped);
      EXPECT_EQ("0,3", end.keynum);
      // Keys 0,0 to 0,2 come before the failing one, so the index equals the number of records
      // handed over. The key not used among them counts as well.
      EXPECT_EQ(3, end.index);
      EXPECT_EQ(3, taken);
    }
  }
}

// Fixture for the load tests. The load goes through the driver, so the port is opened before each
// test; a test whose load stops and then tries again has to reopen it.
class KeyDataLoad : public testing::device_fixture {
 protected:
  void SetUp() override { open_port(); }
  // What the unit hears when key k is written with `items`.
  static std::string write_of(const std::string& key, const std::string& items) {
    // The command carries the number of items in decimal, then each item follows with its own CR:
    // "A1b2" for key 4,40 gives "/w 4,40 2\rA1\rb2\r".
    std::string heard = "/w " + key + " " + std::to_string(items.size() / 2) + "\r";
    // Comparing i + 1 with the size avoids a subtraction that would wrap for an empty string,
    // where the command stands alone.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) heard += items.substr(i, 2) + "\r";
    return heard;
  }
};

TEST_F(KeyDataLoad, AllKeysSkipsTheKeysNotUsed) {
  write("keys.txt", testing::all_keys_file(items_of));
  unit.keys["0,1"] = "FFFF";  // "00" in the file: left as the unit holds it
  EXPECT_EQ(1, load_data_all(path("keys.txt").c_str()));
  std::string heard, err;
  for (int k = 0; k < 246; ++k) {
    std::string items = items_of(k);
    if (!items.empty()) heard += write_of(key_of(k), items);
    // A load announces skipped keys too, with a data number of 0, so there are 246 lines although
    // only 164 keys are written.
    err += "Key " + key_of(k) + " (data number = " + std::to_string(items.size() / 2) + ")\n";
  }
  EXPECT_EQ(heard, unit.heard);
  EXPECT_EQ(err, console.err);
  EXPECT_EQ("FFFF", unit.keys["0,1"]);
  for (int k = 0; k < 246; ++k)
    if (!items_of(k).empty()) {
      EXPECT_EQ(items_of(k), unit.keys[key_of(k)]) << key_of(k);
    }
}

// The answer must be "Ok" in exactly that case; the three lines before it are passed over without
// failing. The record was saved from 0,0 but goes to 4,40, as the key asked for decides the
// target.
TEST_F(KeyDataLoad, OtherLinesBeforeOkAreSkippedAndCrLfFilesRead) {
  write("one.txt", "/r 0,0\r\n02A1b2\r\n");
  unit.before_ok = "Ng\r\nOK\r\nok\r\n";
  EXPECT_EQ(1, load_data(path("one.txt").c_str(), "4,40"));
  EXPECT_EQ(write_of("4,40", "A1b2"), unit.heard);
  EXPECT_EQ("A1b2", unit.keys["4,40"]);
}

// The unit answers twice, once to the command and once after the last item, and the trace shows
// where the load waits for each. The command and the items are echoed under different names.
TEST_F(KeyDataLoad, DebugLinesOfOneKey) {
  platform::set_debug_mode(true);
  write("one.txt", "/r 0,0\n02A1B2\n");
  EXPECT_EQ(1, load_data(path("one.txt").c_str(), "2,17"));
  EXPECT_EQ(std::string("load_data: key = 2,17\n") + "load_data: data length = 2\n" +
                "load_data: send data = /w 2,17 2\r\n" + "Key 2,17 (data number = 2)\n" +
                echo("my_fputs", "/w 2,17 2\r") + "load_data: received data = Ok\r\n\n" +
                echo("my_fputc", "A1\rB2\r") + "load_data: file data = 02A1B2\n\n" +
                "load_data: received data = Ok\r\n\n" + "load_data: file data end\n",
            console.err);
}

// Asking for one key by name means the record is written even when it is "00", which empties the
// key. An all-keys load skips such a record and leaves the unit's data alone.
TEST_F(KeyDataLoad, OneKeyWithNoItemsIsWrittenToo) {
  write("one.txt", "/r 0,0\n00\n");
  unit.keys["2,17"] = "A1B2";
  EXPECT_EQ(1, load_data(path("one.txt").c_str(), "2,17"));
  EXPECT_EQ("/w 2,17 0\r", unit.heard);
  EXPECT_EQ("", unit.keys["2,17"]);
  EXPECT_EQ("Key 2,17 (data number = 0)\n", console.err);
}

TEST_F(KeyDataLoad, TheLongestRecord) {
  std::string items;
  for (int i = 0; i < 255; ++i) items += "3f";
  write("one.txt", "/r 0,0\nFF" + items + "\n");
  EXPECT_EQ(1, load_data(path("one.txt").c_str(), "1,1"));
  std::string command = "/w 1,1 255\r";
  ASSERT_EQ(command, unit.heard.substr(0, command.size()));
  // Each of the 255 items takes two characters and a CR: 255 x 3 = 765.
  EXPECT_EQ(765u, unit.heard.size() - command.size());
  EXPECT_EQ(items, unit.keys["1,1"]);
}

// The whole file is checked before the first command, so even a fault in the last record leaves
// the unit unchanged and not half loaded.
TEST_F(KeyDataLoad, AFileThatIsNotGoodIsRefusedBeforeAnythingIsSent) {
  using namespace std::string_literals;
  const std::string good = testing::all_keys_file(items_of);
  // The file with line `line` (from 1) replaced.
  auto with_line = [&](int line, const std::string& text) {
    std::string file = good;
    std::size_t at = 0;
    // Finds the start of the line by stepping over line - 1 newlines; the replacement leaves the
    // line's own newline in place.
    for (int i = 1; i < line; ++i) at = file.find('\n', at) + 1;
    return file.replace(at, file.find('\n', at) - at, text);
  };
  // Serves for other keys as well, since the key's name stands before this text in each message.
  const std::string data_of_0_1 =
      "(expected two hexadecimal digits n, then at least 2 x n "
      "printable characters); nothing was sent\n";
  const std::string hint = " (a file of one key is loaded with -key KEY)";
  struct {
    const char* what;
    std::string content;
    std::string err;  // after "load_data_all: F, line "
  } cases[] = {
      {"short data", with_line(4, "02A1B"), "4: bad data line for key 0,1 " + data_of_0_1},
      {"no length", with_line(4, ""), "4: bad data line for key 0,1 " + data_of_0_1},
      {"length not hex", with_line(4, "0GA1"), "4: bad data line for key 0,1 " + data_of_0_1},
      {"Ng", with_line(4, "Ng"), "4: bad data line for key 0,1 " + data_of_0_1},
      {"blank before the length", with_line(4, " 1AB"),
       "4: bad data line for key 0,1 " + data_of_0_1},
      {"a control byte in the data",
       with_line(4,
                 "02A1\x01"
                 "B"),
       "4: bad data line for key 0,1 " + data_of_0_1},
      {"the last record", with_line(492, "05A1"), "492: bad data line for key 5,40 " + data_of_0_1},
      {"another key", with_line(3, "/r 0,2"),
       "3: key 0,1 expected, found \"/r 0,2\"; nothing was sent\n"},
      {"a blank after the key", with_line(9, "/r 0,4 "),
       "9: key 0,4 expected, found \"/r 0,4 \"; nothing was sent\n"},
      {"a missing key line", with_line(3, "00"),
       "3: key 0,1 expected, found \"00\"; nothing was sent\n"},
      {"a long line found", with_line(1, std::string(60, 'x')),
       "1: key 0,0 expected, found \"" + std::string(40, 'x') + "...\"; nothing was sent" + hint +
           "\n"},
      {"a file of one key", "/r 3,3\n02A1B2\n",
       "1: key 0,0 expected, found \"/r 3,3\"; nothing was sent" + hint + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("keys.txt", c.content);
    unit.heard.clear();
    console.err.clear();
    EXPECT_EQ(0, load_data_all(path("keys.txt").c_str()));
    EXPECT_EQ("", unit.heard);
    EXPECT_EQ("load_data_all: " + path("keys.txt") + ", line " + c.err, console.err);
  }
  // Three items need six characters and only four follow. The message names 2,17, the key to be
  // written, and not the 0,0 in the file.
  write("one.txt", "/r 0,0\n03A1B2\n");
  console.err.clear();
  unit.heard.clear();
  EXPECT_EQ(0, load_data(path("one.txt").c_str(), "2,17"));
  EXPECT_EQ("", unit.heard);
  EXPECT_EQ("load_data: " + path("one.txt") + ", line 2: bad data line for key 2,17 " + data_of_0_1,
            console.err);
}

// The length field alone decides how much is sent, and the items need not be hexadecimal. In "01
// A1" the item is the blank and the A, and the last 1 is dropped.
TEST_F(KeyDataLoad, TheItemsAreSentAsTheyStandAndTheRestOfTheLineIsIgnored) {
  struct {
    const char* data_line;
    const char* heard;
  } cases[] = {
      {"02A1B2C3", "/w 2,17 2\rA1\rB2\r"}, {"01 A1", "/w 2,17 1\r A\r"},
      {"01a1 ", "/w 2,17 1\ra1\r"},        {"01zz", "/w 2,17 1\rzz\r"},
      {"01AB\r", "/w 2,17 1\rAB\r"},  // CR CR LF in the file
      {"00 a comment", "/w 2,17 0\r"},     {"01\\#", "/w 2,17 1\r\\#\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_line);
    write("one.txt", std::string("/r 0,0\r\n") + c.data_line + "\r\n");
    unit.heard.clear();
    EXPECT_EQ(1, load_data(path("one.txt").c_str(), "2,17"));
    EXPECT_EQ(c.heard, unit.heard);
  }
}

// The mark is three bytes ahead of the first key line. Left in place, it would make that line
// differ from "/r 0,0" and the all-keys load would be refused.
TEST_F(KeyDataLoad, AByteOrderMarkIsSkipped) {
  write("keys.txt", "\xEF\xBB\xBF" + testing::all_keys_file(items_of));
  EXPECT_EQ(1, load_data_all(path("keys.txt").c_str()));
  EXPECT_EQ(items_of(0), unit.keys["0,0"]);
  write("one.txt", "\xEF\xBB\xBF/r 0,0\n01C3\n");
  EXPECT_EQ(1, load_data(path("one.txt").c_str(), "2,17"));
  EXPECT_EQ("C3", unit.keys["2,17"]);
}

TEST_F(KeyDataLoad, AFileThatEndsEarly) {
  const std::string hint = " (a file of one key is loaded with -key KEY)";
  std::string all_but_the_last = testing::all_keys_file(items_of);
  all_but_the_last.erase(all_but_the_last.rfind("/r 5,40\n"));
  struct {
    std::string content;
    bool all;
    // Empty for a load of one key, which prints just the first line and gives no position.
    std::string more;  // the line after the system's, @ the file
  } cases[] = {
      // An empty file, or one that ends before the unit's last key: it may
      // be a file of one key.
      {"", true,
       "load_data_all: @, line 1: the file ends after 0 records, key 0,0 expected; "
       "nothing was sent" +
           hint + "\n"},
      {"/r 0,0\n", true,
       "load_data_all: @, line 2: the file ends after 0 records, key 0,0 "
       "expected; nothing was sent" +
           hint + "\n"},
      // A single-key file loaded as all keys.
      {"/r 0,0\n02A1B2\n", true,
       "load_data_all: @, line 3: the file ends after 1 record, key 0,1 "
       "expected; nothing was sent" +
           hint + "\n"},
      {"/r 0,0\n00\n/r 0,1\n00\n/r 0,2\n", true,
       "load_data_all: @, line 6: the file ends after 2 records, key 0,2 expected; nothing was "
       "sent" +
           hint + "\n"},
      {all_but_the_last, true,
       "load_data_all: @, line 491: the file ends after 245 records, key 5,40 expected; nothing "
       "was sent" +
           hint + "\n"},
      {"", false, ""},
      {"/r 0,0\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.all ? "all " : "one ") + c.content.substr(0, 40));
    write("short.txt", c.content);
    unit.heard.clear();
    console.err.clear();
    std::string file = path("short.txt");
    EXPECT_EQ(0, c.all ? load_data_all(file.c_str()) : load_data(file.c_str(), "1,1"));
    EXPECT_EQ("", unit.heard);
    std::string more = c.more;
    if (!more.empty()) more.replace(more.find('@'), 1, file);
    EXPECT_EQ(file + " is somthing wrong !\n" + more, console.err);
  }
}

// Under the journal the save's and the load's errors begin with "<3>" and
// their warnings with "<4>"; the progress lines ("Key 0,0 (data number =
// 1)") have none, and elsewhere every line is as it always was.
TEST_F(KeyDataLoad, ErrorsAndWarningsCarryTheirPriorityInTheJournal) {
  struct {
    const char* what;
    std::string file;  // in the test's folder; @ stands for it below
    // Sets up its own fault and then runs the function, because the reset in the loop below would
    // undo anything prepared earlier.
    std::function<std::int16_t(const char* file)> job;
    // Written with the priorities in place; the text for elsewhere is derived from it, so the two
    // cannot drift apart.
    std::string journal;  // the error stream there
  } cases[] = {
      {"a save to a folder that is not there", "no/k.txt",
       [](const char* file) { return save_data_all(file); },
       "<3>Can't open @\n<3>save_data_all: @: No such file or directory\n"},
      {"a save the unit stops answering", "k.txt",
       [&](const char* file) {
         unit.raw_reads["2,17"] = "01\r\n";
         return save_data(file, "2,17");
       },
       "<3>save_data: the unit stopped answering at key 2,17; no record was read; @ is "
       "empty\n"},
      {"a save that cannot write", "k.txt",
       [&](const char*) {
         unit.keys["2,17"] = "A1B2";
         return save_data("/dev/full", "2,17");
       },
       "Key 2,17 (data number = 2)\n<3>save_data: Can't write /dev/full: No space left on "
       "device\n<3>save_data: the records could not be written from key 2,17 on; no record was "
       "read\n"},
      {"a save in test mode", "k.txt",
       [](const char* file) {
         settings_at_start_up().test_mode = true;
         return save_data(file, "3,3");
       },
       "Key 3,3 (data number = -48)\n<4>save_data: test mode reads nothing from the unit; no "
       "file was written to @\n"},
      {"a key that is not one", "k.txt", [](const char* file) { return load_data(file, "6,1"); },
       "<3>load_data: -key 6,1 is not a key number of crossam2 (two numbers joined by a comma, "
       "0 to 5 and 0 to 40, such as 2,17)\n"},
      {"a load of an empty file", "k.txt",
       [&](const char* file) {
         write("k.txt", "");
         return load_data_all(file);
       },
       "<3>@ is somthing wrong !\n<3>load_data_all: @, line 1: the file ends after 0 records, "
       "key 0,0 expected; nothing was sent (a file of one key is loaded with -key KEY)\n"},
      {"a load of a folder", "", [](const char* file) { return load_data_all(file); },
       "<3>load_data_all: Can't read @: Is a directory\n"},
      {"a load of a file of another key", "k.txt",
       [&](const char* file) {
         write("k.txt", "/r 3,3\n02A1B2\n");
         return load_data_all(file);
       },
       "<3>load_data_all: @, line 1: key 0,0 expected, found \"/r 3,3\"; nothing was sent (a "
       "file of one key is loaded with -key KEY)\n"},
      {"a load of a bad data line", "k.txt",
       [&](const char* file) {
         write("k.txt", "/r 0,0\n03A1B2\n");
         return load_data(file, "2,17");
       },
       "<3>load_data: @, line 2: bad data line for key 2,17 (expected two hexadecimal digits n, "
       "then at least 2 x n printable characters); nothing was sent\n"},
      {"a load the unit stops answering", "k.txt",
       [&](const char* file) {
         write("k.txt", "/r 0,0\n01C3\n");
         // The unit falls silent at once, so even the answer to the write command is missing.
         unit.answer_limit = 0;
         return load_data(file, "0,0");
       },
       "Key 0,0 (data number = 1)\n<3>Can't receive data from crossam2. Please try again!\n"
       "<3>load_data: the unit stopped answering at key 0,0: no key was written from @; key 0,0 "
       "may hold its old record or the new one, and the others hold what they held\n"},
  };
  for (const auto& c : cases) {
    for (bool journal : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (journal ? ", in the journal" : ", elsewhere"));
      ::unlink(path("k.txt").c_str());
      unit.raw_reads.clear();
      unit.keys.clear();
      // Lets the unit answer without a limit again after a case that silenced it.
      unit.answer_limit = -1;
      settings_at_start_up().test_mode = false;
      open_port();  // a stop put the port back
      console.err.clear();
      console.err_journal = journal;
      const std::string file = path(c.file);
      EXPECT_EQ(0, c.job(file.c_str()));
      std::string want = c.journal;
      // The search starts from the beginning each time, so it ends only because the test's path
      // contains no @ itself.
      for (std::size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, file);
      EXPECT_EQ(journal ? want : e2e::without_priorities(want), console.err);
    }
  }
}

// A load of one key does not look for that key in the file. The data sent is "00", the item of key
// 0,0, and not "B3", which the file holds for 5,40.
TEST_F(KeyDataLoad, OneKeyFromAnAllKeysFileTakesTheFirstRecord) {
  write("keys.txt", testing::all_keys_file(items_of));
  EXPECT_EQ(1, load_data(path("keys.txt").c_str(), "5,40"));
  EXPECT_EQ(write_of("5,40", items_of(0)), unit.heard);
}

TEST_F(KeyDataLoad, NoAnswerStopsTheLoad) {
  struct {
    const char* what;
    // Counts bytes of the unit's answers. With 0 the command gets no reply; with 4 the "Ok" and
    // its CR LF come through, the item is sent, and the second answer is missing.
    long limit;
    std::string heard;
  } cases[] = {
      {"before the items", 0, "/w 0,0 1\r"},
      {"after the items", 4, "/w 0,0 1\rC3\r"},
  };
  write("one.txt", "/r 0,0\n01C3\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unit.heard.clear();
    console.err.clear();
    unit.answer_limit = c.limit;
    open_port();  // the exit path of the case before put the port back
    EXPECT_EQ(0, load_data(path("one.txt").c_str(), "0,0"));  // stopped
    EXPECT_EQ(c.heard, unit.heard);
    // The message is the same for both cases: without the final answer the load cannot tell
    // whether the unit stored the record, so it names the old and the new one as possible.
    EXPECT_EQ(
        "Key 0,0 (data number = 1)\nCan't receive data from crossam2. Please try again!\n"
        "load_data: the unit stopped answering at key 0,0: no key was written from " +
            path("one.txt") +
            "; key 0,0 may hold its old record or the new one, and the others hold what "
            "they held\n",
        console.err);
  }
}

// The counts come from the file, so this checks a file without a unit taking part. The result is
// 1, as for a real load.
TEST_F(KeyDataLoad, TestModeRunsThroughTheFileSendingNothing) {
  settings_at_start_up().test_mode = true;
  write("keys.txt", testing::all_keys_file(items_of));
  EXPECT_EQ(1, load_data_all(path("keys.txt").c_str()));
  EXPECT_EQ("", unit.heard);
  std::string err;
  for (int k = 0; k < 246; ++k)
    err += "Key " + key_of(k) + " (data number = " + std::to_string(items_of(k).size() / 2) + ")\n";
  EXPECT_EQ(err, console.err);
}

TEST_F(KeyDataLoad, AFileThatCannotBeOpened) {
  std::string file = path("missing.txt");
  EXPECT_EQ(0, load_data_all(file.c_str()));
  EXPECT_EQ(0, load_data(file.c_str(), "0,0"));
  EXPECT_EQ("Can't open " + file + "\nload_data_all: " + file + ": No such file or directory\n" +
                "Can't open " + file + "\nload_data: " + file + ": No such file or directory\n",
            console.err);
  // A folder opens but cannot be read.
  console.err.clear();
  // Opening succeeds and the first read fails, which is why the message says "Can't read" and the
  // "Can't open" line is absent.
  const std::string folder = path("");
  EXPECT_EQ(0, load_data_all(folder.c_str()));
  EXPECT_EQ("load_data_all: Can't read " + folder + ": Is a directory\n", console.err);
  EXPECT_EQ("", unit.heard);
}

TEST_F(KeyDataLoad, SaveLoadIntoAFreshUnitAndSaveAgain) {
  for (int k = 0; k < 246; ++k)
    if (!items_of(k).empty()) unit.keys[key_of(k)] = items_of(k);
  // A copy taken before the unit is emptied, as the later comparison needs the original contents.
  auto first_unit = unit.keys;
  EXPECT_EQ(1, save_data_all(path("first.txt").c_str()));
  unit.keys.clear();  // a fresh unit
  EXPECT_EQ(1, load_data_all(path("first.txt").c_str()));
  // Comparing whole maps also shows that no entry was made for keys not used; a load that wrote
  // them as empty would fail here.
  EXPECT_EQ(first_unit, unit.keys);
  EXPECT_EQ(1, save_data_all(path("second.txt").c_str()));
  EXPECT_EQ(read("first.txt"), read("second.txt"));
}

// Whatever printable bytes the unit holds in its items, and in whichever case
// it sends its length fields, the file a save writes loads back into a fresh
// unit and a second save gives the same bytes; for all keys and for one.
TEST_F(KeyDataLoad, EveryFileASaveWritesLoadsBackAndSavesTheSame) {
  std::map<std::string, std::string> odd;  // every printable byte, counts 0 to 255
  for (int k = 0; k < 246; ++k) {
    if (k % 5 == 4) continue;  // not used
    // Spreads the counts over the range: key 0 gets 0 items, and key 83, which is "2,1", gets 83 x
    // 37 = 3071, and 3071 % 256 = 255.
    int n = (k * 37) % 256;
    std::string items;
    // The remainder keeps the characters between 0x20 and 0x7E. Blanks can thus fall anywhere,
    // even at the end of a line, so trimming a line on the way would be noticed.
    for (int j = 0; j < 2 * n; ++j) items += static_cast<char>(0x20 + (k * 7 + j) % 95);
    odd[key_of(k)] = items;
  }
  ASSERT_EQ(510u, odd["2,1"].size());  // 255 items
  for (bool lower : {false, true}) {
    SCOPED_TRACE(lower ? "lower-case lengths" : "upper-case lengths");
    unit.lower_case_length = lower;
    unit.keys.clear();
    for (const auto& [key, items] : odd) unit.keys[key] = items;
    EXPECT_EQ(1, save_data_all(path("first.txt").c_str()));
    unit.keys.clear();  // a fresh unit
    EXPECT_EQ(1, load_data_all(path("first.txt").c_str()));
    for (const auto& [key, items] : odd) {
      // A key in use with no items is saved as "00", which an all-keys load skips, so it does not
      // come back as an entry. The files still agree, because both states are saved alike.
      if (!items.empty()) {
        EXPECT_EQ(items, unit.keys[key]) << key;
      }
    }
    EXPECT_EQ(1, save_data_all(path("second.txt").c_str()));
    EXPECT_EQ(read("first.txt"), read("second.txt"));
    // One key, loaded back into the key it came from.
    EXPECT_EQ(1, save_data(path("one.txt").c_str(), "2,1"));
    // Emptied once more so that the data compared below can have come only from the file of one
    // key.
    unit.keys.clear();
    EXPECT_EQ(1, load_data(path("one.txt").c_str(), "2,1"));
    EXPECT_EQ(odd["2,1"], unit.keys["2,1"]);
    EXPECT_EQ(1, save_data(path("again.txt").c_str(), "2,1"));
    EXPECT_EQ(read("one.txt"), read("again.txt"));
  }
}

}  // namespace
}  // namespace keytimer
