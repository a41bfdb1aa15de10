#include "unit/connection.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "gtest/gtest.h"
#include "line/line_io.h"
#include "line/port.h"
#include "platform/console.h"
#include "platform/pc_clock.h"
#include "settings/run_settings.h"
#include "testing/device_fixture.h"
#include "unit/unit_commands.h"

namespace keytimer {
namespace {

const std::string probes = "c\r/c\r";
const std::string phrase = "/XE Pondwinter FOB.\r";

// The debug echo of my_fputs for each byte of `text`.
std::string fputs_echo(const std::string& text) {
  std::string echo;
  for (unsigned char c : text) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "my_fputs: CPU    (%2x) --> RS-232C: %c\n", c, c);
    echo.append(line, static_cast<std::size_t>(n));
  }
  return echo;
}

class Connection : public testing::device_fixture {};

TEST_F(Connection, SkipsLinesUntilOkThenSendsThePhrase) {
  unit.answer_c = "Ng\r\n";
  unit.answer_slash_c = "Okay\r\n";  // what follows Ok does not matter
  EXPECT_EQ(1, crossam2Init(1));
  EXPECT_EQ(probes + phrase, unit.heard);
  EXPECT_EQ("", console.out);
  EXPECT_EQ("", console.err);
}

TEST_F(Connection, CapitalOkIsNoOkAndEachLineHasItsOwnTimeOut) {
  unit.answer_slash_c = "OK\r\n";
  std::int64_t start = clock.now();
  EXPECT_EQ(0, crossam2Init(1));
  EXPECT_EQ(probes, unit.heard);  // no phrase
  // The OK line came at once; then one more read timed out after more than
  // 4 and at most 5 seconds.
  EXPECT_GE(clock.now() - start, 5);
  EXPECT_LE(clock.now() - start, 6);
}

TEST_F(Connection, DebugModeShowsTheLinesButNeverThePhrase) {
  platform::set_debug_mode(true);
  unit.answer_c = "Ng\r\n";
  EXPECT_EQ(1, crossam2Init(1));
  EXPECT_EQ(probes + phrase, unit.heard);
  EXPECT_EQ(fputs_echo(probes) + "crossam2Init: received data = Ng\r\n\n" +
                "crossam2Init: received data = Ok\r\n\n",
            console.err);
  EXPECT_EQ(std::string::npos, console.err.find("Pondwinter"));
  EXPECT_EQ(std::string::npos, console.out.find("Pondwinter"));
}

TEST_F(Connection, SlowModePausesAfterEachByteOfProbesAndPhrase) {
  std::int64_t before = clock.paused_ms;
  slow_pause();
  std::int64_t one = clock.paused_ms - before;
  ASSERT_GT(one, 0);
  settings_at_start_up().slow_mode = true;
  before = clock.paused_ms;
  EXPECT_EQ(1, crossam2Init(1));
  EXPECT_EQ(25 * one, clock.paused_ms - before);  // 5 probe bytes, 20 phrase bytes
}

TEST_F(Connection, TestModeOpensAndEmptiesButSendsNothing) {
  settings_at_start_up().test_mode = true;
  EXPECT_EQ(1, crossam2Init(1));
  EXPECT_EQ("9600 8N1", line.raw);  // the line was set
  line.inject("old bytes");
  EXPECT_EQ(1, rs_wait(platform::next_second_ns()));
  EXPECT_EQ(9, rx_level());
  EXPECT_EQ(1, crossam2Init(0));
  EXPECT_EQ(0, rx_level());  // the ring was emptied
  EXPECT_EQ("", unit.heard);
  EXPECT_EQ("", line.sent);
}

TEST_F(Connection, WithoutOpenThePortIsNotProgrammedButTheRingIsEmptied) {
  open_port();
  line.raw.clear();
  const int flushes = line.flushes;
  unit.say("stale\r\n");
  EXPECT_EQ(1, crossam2Init(0));
  EXPECT_EQ(probes + phrase, unit.heard);
  EXPECT_EQ("", line.raw);           // the line was not set again
  EXPECT_EQ(flushes, line.flushes);  // nor its input queue emptied
}

TEST_F(Connection, TheAuxiliaryDeviceIsNotFlushed) {
  use_aux();
  line.input.assign({'O', 'k', '\r', '\n'});
  EXPECT_EQ(1, crossam2Init(1));
  EXPECT_EQ(probes + phrase, line.sent);
  EXPECT_EQ(0, line.flushes);
}

TEST_F(Connection, ThePhraseComesFromTheEnvironment) {
  ::setenv("C2_DEVICE_PHRASE", "/0123456789ABCDEFGH", 1);
  load_device_phrase();
  EXPECT_STREQ("/0123456789ABCDEFGH\r", run_settings.device_phrase);
  EXPECT_EQ(1, crossam2Init(1));
  EXPECT_EQ(probes + "/0123456789ABCDEFGH\r", unit.heard);
  ::unsetenv("C2_DEVICE_PHRASE");
}

TEST_F(Connection, ABadPhraseIsRefusedBeforeAnythingIsSent) {
  const char* bad[] = {"",
                       "/too short",
                       "/0123456789ABCDEFGHI",
                       "X0123456789ABCDEFGH",
                       "/0123456789ABCDEFG\t",
                       "/0123456789ABCDEF\xe9"};
  for (const char* value : bad) {
    SCOPED_TRACE(value);
    ::setenv("C2_DEVICE_PHRASE", value, 1);
    console.err.clear();
    EXPECT_FALSE(load_device_phrase());
    EXPECT_EQ(
        "main: C2_DEVICE_PHRASE is not a device phrase (a slash and 18 printable ASCII "
        "characters)\n",
        console.err);
    // Also when the run sequence did not load it: crossam2Init refuses it
    // before opening the port.
    const int opens = line.opens;
    EXPECT_EQ(-1, crossam2Init(1));
    EXPECT_EQ(opens, line.opens);
    EXPECT_EQ("", unit.heard);
    EXPECT_EQ("", console.out);
  }
  ::unsetenv("C2_DEVICE_PHRASE");
}

// A service's credential holds the phrase: the instance's own (phrase), else
// the one for all (phrase-all), else C2_DEVICE_PHRASE, else the default. A
// missing or empty credential is none; a bad one is refused, naming its file
// and never showing what it holds, before anything is sent.
TEST_F(Connection, ThePhraseComesFromTheCredentialThenTheEnvironment) {
  const char* absent = nullptr;  // no such file
  const std::string a = "/AAAAAAAAAAAAAAAAAA", b = "/BBBBBBBBBBBBBBBBBB";
  const std::string env = "/EEEEEEEEEEEEEEEEEE";
  struct {
    const char* what;
    const char* phrase;      // the file phrase, or absent
    const char* phrase_all;  // the file phrase-all, or absent
    const char* environment;
    int status;            // -1: loaded
    std::string expected;  // the phrase sent, or the message
  } cases[] = {
      {"the instance's own", "/AAAAAAAAAAAAAAAAAA\n", "/BBBBBBBBBBBBBBBBBB\n", env.c_str(), -1,
       a + "\r"},
      {"without a line end", "/AAAAAAAAAAAAAAAAAA", absent, absent, -1, a + "\r"},
      {"with CR LF", "/AAAAAAAAAAAAAAAAAA\r\n", absent, absent, -1, a + "\r"},
      {"the one for all", absent, "/BBBBBBBBBBBBBBBBBB\n", env.c_str(), -1, b + "\r"},
      {"an empty one is none", "", "/BBBBBBBBBBBBBBBBBB\n", absent, -1, b + "\r"},
      {"both empty: the environment", "", "", env.c_str(), -1, env + "\r"},
      {"a line end is none too", "\n", "\r\n", env.c_str(), -1, env + "\r"},
      {"none at all: the default", absent, absent, absent, -1, phrase},
      {"too short", "/AAAAAAAAA\n", "/BBBBBBBBBBBBBBBBBB\n", env.c_str(), 1,
       "main: DIR/phrase is not a device phrase (a slash and 18 printable ASCII characters, and "
       "at most a line end)\n"},
      {"a second line", "/AAAAAAAAAAAAAAAAAA\n\n", absent, absent, 1,
       "main: DIR/phrase is not a device phrase (a slash and 18 printable ASCII characters, and "
       "at most a line end)\n"},
      {"a bad one for all", absent, "/BBBBBBBBBBBBBBBBBB \n", absent, 1,
       "main: DIR/phrase-all is not a device phrase (a slash and 18 printable ASCII characters, "
       "and at most a line end)\n"},
      {"a folder", "DIR", absent, absent, 1,
       "main: can't read the device phrase from DIR/phrase: Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::temp_dir creds;
    std::string expected = c.expected;
    for (std::size_t at = 0; (at = expected.find("DIR", at)) != std::string::npos;
         at += creds.path().size())
      expected.replace(at, 3, creds.path());
    if (c.phrase && std::string(c.phrase) == "DIR")
      ASSERT_EQ(0, ::mkdir(creds.file("phrase").c_str(), 0700));
    else if (c.phrase)
      creds.write("phrase", c.phrase);
    if (c.phrase_all) creds.write("phrase-all", c.phrase_all);
    ::setenv("CREDENTIALS_DIRECTORY", creds.path().c_str(), 1);
    if (c.environment) ::setenv("C2_DEVICE_PHRASE", c.environment, 1);
    settings_at_start_up() = run_settings_t{};
    console.out.clear();
    console.err.clear();
    unit.heard.clear();
    if (c.status < 0) {
      load_device_phrase();
      EXPECT_EQ(1, crossam2Init(1));
      EXPECT_EQ(probes + expected, unit.heard);
      EXPECT_EQ("", console.err);
    } else {
      // Refused, said: the run sequence ends with status 1.
      EXPECT_EQ(1, c.status);
      EXPECT_EQ(-1, crossam2Init(1));
      EXPECT_EQ(expected, console.err);
      EXPECT_EQ("", unit.heard);
      for (const char* p : {c.phrase, c.phrase_all}) {
        if (p && std::string(p).size() > 4) {
          EXPECT_EQ(std::string::npos, console.err.find(std::string(p).substr(1, 4)));
        }
      }
    }
    EXPECT_EQ("", console.out);
    ::unsetenv("CREDENTIALS_DIRECTORY");
    ::unsetenv("C2_DEVICE_PHRASE");
  }
}

// ---- c2init ----

const char init_lines[] =
    "\n\x8f\x89\x8a\xfa\x89\xbb\x82\xf0\x8d\x73\x82\xa2\x82\xdc\x82\xb7\x81\x42\n"
    "\x83\x4e\x83\x8d\x83\x62\x83\x54\x83\x80\x82\x51\x82\xcc\x52\x45\x43\x82\xc6\x50\x4f\x57"
    "\x45\x52\x82\xf0\x93\xaf\x8e\x9e\x82\xc9\x89\x9f\x82\xb5\x82\xc4\x82\xa9\x82\xe7\x46\x31"
    "\x34\x83\x4c\x81\x5b\x82\xf0\x89\x9f\x82\xb5\x82\xc4\x89\xba\x82\xb3\x82\xa2\x81\x42\n"
    "\x81\x69\x46\x31\x34\x83\x4c\x81\x5b\x82\xc6\x82\xcd\x81\x41\x83\x5f\x83\x43\x83\x41\x83"
    "\x8b\x96\xca\x82\xcc\x8d\xb6\x91\xa4\x82\xc9\x82\xa0\x82\xe9\x89\xa1\x82\xc9\x8d\xd7\x92"
    "\xb7\x82\xa2\x83\x4c\x81\x5b\x82\xcc\x82\xa4\x82\xbf\x82\xcc\x88\xea\x94\xd4\x89\xba\x82"
    "\xcc\x82\xe0\x82\xcc\x82\xc5\x82\xb7\x81\x6a\n";

std::string init_block() {
  std::string block(reinterpret_cast<const char*>(unit::init_image), unit::INIT_IMAGE_LEN);
  return block + std::string(unit::INIT_FILL_COUNT, '\xff');
}

class Initialisation : public testing::device_fixture {};

TEST_F(Initialisation, AfterGoThe256BytesGoOut) {
  open_port();
  unit.say("GO");
  EXPECT_EQ(1, c2init());
  EXPECT_EQ(init_lines, console.out);
  EXPECT_EQ(256u, unit.heard.size());
  EXPECT_EQ(init_block(), unit.heard);
  EXPECT_EQ("", console.err);
}

// A unit that holds the block back with XOFF for more than 10 seconds: the
// block did not go, and c2init says so by its result (no "was initialized").
TEST_F(Initialisation, ABlockHeldBackByXoffIsNoSuccess) {
  settings_at_start_up().init_mode = true;
  held_send_scope rule(held_send::stops);  // a job's policy (program/jobs.h)
  open_port();
  unit.say("GO\x13");
  EXPECT_EQ(0, c2init());
  EXPECT_EQ("", unit.heard);
  EXPECT_EQ(11, clock.idles);
  EXPECT_EQ("rs_send_byte: the unit has held the line with XOFF for more than 10 seconds\n",
            console.err);
}

TEST_F(Initialisation, TheJapaneseLinesShowAsUtf8OnAUtf8Console) {
  open_port();
  console.utf8 = true;
  unit.say("GO");
  EXPECT_EQ(1, c2init());
  EXPECT_EQ(0u, console.out.find("\n\xe5\x88\x9d\xe6\x9c\x9f\xe5\x8c\x96"));  // 初期化
}

TEST_F(Initialisation, AStrayByteShiftsThePairs) {
  open_port();
  platform::set_debug_mode(true);
  unit.say("xGOxGO");  // pairs xG, Ox, GO
  EXPECT_EQ(1, c2init());
  EXPECT_EQ(init_block(), unit.heard);
  std::string expected =
      "c2init: received data = xG\nc2init: received data = Ox\nc2init: received data = GO\n";
  EXPECT_EQ(0u, console.err.find(expected));
  // Then the echo: 115 bytes as c2init's, 141 as my_fputc's.
  std::string rest = console.err.substr(expected.size());
  EXPECT_EQ(0u, rest.find("c2init: CPU    (a2) --> RS-232C: \xa2\nc2init: CPU    (10) --> "
                          "RS-232C: \x10\n"));
  std::string zero("c2init: CPU    ( 0) --> RS-232C: \0\n", 34);
  EXPECT_NE(std::string::npos, rest.find(zero));  // bytes of value 0 go out too
  std::size_t fills = 0, own = 0;
  for (std::size_t at = 0;
       (at = rest.find("my_fputc: CPU    (ff) --> RS-232C: \xff\n", at)) != std::string::npos; ++at)
    ++fills;
  for (std::size_t at = 0; (at = rest.find("c2init: CPU", at)) != std::string::npos; ++at) ++own;
  EXPECT_EQ(141u, fills);
  EXPECT_EQ(115u, own);
}

TEST_F(Initialisation, TimeOutsAreReadAgainUntilGo) {
  open_port();
  platform::set_debug_mode(true);
  // The unit says GO only after a while: until then each read times out and
  // the pair (0xFE, 0xFE) is read again. It speaks when the program waits for
  // the first byte of a pair (an even number of time-outs so far).
  bool said = false;
  clock.on_idle = [&] {
    std::size_t timeouts = 0;
    for (std::size_t at = 0;
         (at = console.err.find("my_fgetc: time out error\n", at)) != std::string::npos; ++at)
      ++timeouts;
    if (!said && timeouts >= 4 && timeouts % 2 == 0) {
      said = true;
      unit.say("GO");
    }
  };
  EXPECT_EQ(1, c2init());
  EXPECT_TRUE(said);
  EXPECT_EQ(init_block(), unit.heard);
  EXPECT_NE(std::string::npos, console.err.find("c2init: received data = \xfe\xfe\n"));
}

TEST_F(Initialisation, SlowModePausesOnlyAfterTheImage) {
  open_port();
  std::int64_t before = clock.paused_ms;
  slow_pause();
  std::int64_t one = clock.paused_ms - before;
  settings_at_start_up().slow_mode = true;
  unit.say("GO");
  before = clock.paused_ms;
  EXPECT_EQ(1, c2init());
  EXPECT_EQ(115 * one, clock.paused_ms - before);
}

TEST_F(Initialisation, ThroughTheAuxiliaryDevice) {
  use_aux();
  line.input.assign({'G', 'O'});
  EXPECT_EQ(1, c2init());
  EXPECT_EQ(init_block(), line.sent);
  EXPECT_EQ("", line.raw);  // the line as it was found
}

TEST_F(Initialisation, TestModePrintsAndSendsNothing) {
  open_port();
  settings_at_start_up().test_mode = true;
  EXPECT_EQ(1, c2init());
  EXPECT_EQ("", console.out);
  EXPECT_EQ("", unit.heard);
}

}  // namespace
}  // namespace keytimer
