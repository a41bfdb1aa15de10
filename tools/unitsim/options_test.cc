/*
 * Runs the command-line parser on argument lists and checks the fields it fills in or the exact
 * error it reports. One test gives every option at once, one looks at defaults and the
 * environment's phrase, and the last goes through a table of bad command lines. The environment is
 * passed in as a plain argument, so the process's real variables play no part.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace unitsim {
namespace {

// Both a --phrase and an environment phrase are given, so the result shows which one wins. The
// failure modes all go into one unit_config, and none may undo another.
TEST(Options, EveryOptionAndFailureMode) {
  options o;
  std::string error;
  ASSERT_EQ(parse_result::run, parse_options({"--link",
                                              "/tmp/l",
                                              "--no-raw",
                                              "--baud",
                                              "9600",
                                              "--log",
                                              "-",
                                              "--keys",
                                              "k",
                                              "--save-keys",
                                              "s",
                                              "--init",
                                              "--init-delay",
                                              "1200",
                                              "--phrase",
                                              "/AB Another Phrase.",
                                              "--fail",
                                              "silent",
                                              "--fail",
                                              "garbage",
                                              "--fail",
                                              "midline",
                                              "--fail",
                                              "ng-bare",
                                              "--fail",
                                              "xoff-hold:250",
                                              "--fail",
                                              "hangup:3",
                                              "--fail",
                                              "stop-after:7",
                                              "--fail",
                                              "flood:500",
                                              "--fail",
                                              "burst",
                                              "--fail",
                                              "whole-reply",
                                              "--fail",
                                              "late-flood:900"},
                                             "/ZZ From The Env...\r", &o, &error))
      << error;
  EXPECT_EQ("/tmp/l", o.link);
  EXPECT_FALSE(o.raw);
  EXPECT_EQ(9600, o.baud);
  EXPECT_EQ("-", o.log);
  EXPECT_EQ("k", o.keys);
  EXPECT_EQ("s", o.save_keys);
  const unit_config& u = o.unit;
  EXPECT_TRUE(u.init);
  // 1200 ms, stored in microseconds.
  EXPECT_EQ(1200000, u.init_delay_us);
  // The CR was not in the argument; the parser added it.
  EXPECT_EQ("/AB Another Phrase.\r", u.phrase);
  EXPECT_TRUE(u.silent && u.garbage && u.midline && u.ng_bare && u.xoff_hold && u.whole_reply);
  EXPECT_EQ(250000, u.xoff_hold_us);
  EXPECT_EQ(3, u.hangup_after);
  EXPECT_EQ(7, u.stop_after);
  EXPECT_EQ(500, u.flood_bytes);
  // Given without a count, so this is the default. With 500 and 900 on either side, it also shows
  // that the three modes fill separate fields.
  EXPECT_EQ(100000, u.burst_bytes);
  EXPECT_EQ(900, u.late_flood_bytes);
}

TEST(Options, DefaultsAndThePhraseFromTheEnvironment) {
  options o;
  std::string error;
  // Null is what getenv returns for a variable that is not set.
  ASSERT_EQ(parse_result::run, parse_options({"--link", "l"}, nullptr, &o, &error));
  EXPECT_TRUE(o.raw);
  EXPECT_EQ(0, o.baud);
  EXPECT_EQ("/XE Pondwinter FOB.\r", o.unit.phrase);
  EXPECT_EQ(300000, o.unit.init_delay_us);
  // Off has to be -1, because 0 is a real setting for both counts.
  EXPECT_EQ(-1, o.unit.hangup_after);
  EXPECT_EQ(-1, o.unit.stop_after);
  EXPECT_FALSE(o.unit.xoff_hold);

  // A new struct, since the parser writes only the fields its arguments name and would leave
  // earlier values standing.
  options e;
  ASSERT_EQ(parse_result::run,
            parse_options({"--link", "l", "--fail", "hangup", "--fail", "xoff-hold"},
                          "/ZZ From The Env...", &e, &error));
  EXPECT_EQ("/ZZ From The Env...\r", e.unit.phrase);
  // A bare "hangup" means after 0 answered reads, which must stay distinct from the -1 of a unit
  // that never hangs up.
  EXPECT_EQ(0, e.unit.hangup_after);
  EXPECT_TRUE(e.unit.xoff_hold);
  // A length of 0 stands for a hold without end, so the flag above, not the length, tells whether
  // the mode is on.
  EXPECT_EQ(0, e.unit.xoff_hold_us);

  options h;
  // No link is given, yet this is no error: help returns before the check for it.
  EXPECT_EQ(parse_result::help, parse_options({"--help"}, nullptr, &h, &error));
  // Looks for one heading only, so an option missing from the rest of the text would not be
  // noticed.
  EXPECT_NE(std::string::npos, usage().find("--fail MODE"));
}

// Messages are compared whole, including the list of rates, so a new rate in the table needs a
// change here too. In the "xoff-hold:" case the double colon is right: the first belongs to the
// argument as typed, the second to the message.
TEST(Options, ErrorsSayWhatWasWrong) {
  struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{}, "--link PATH is needed"},
      {{"--link"}, "--link needs a value"},
      {{"--link", "l", "--baud", "fast"}, "--baud fast: must be 50 to 4000000"},
      {{"--link", "l", "--baud", "0"}, "--baud 0: must be 50 to 4000000"},
      {{"--link", "l", "--baud", "9601"},
       "--baud 9601: a line cannot take it (one of 50 75 110 134 150 200 300 600 1200 1800 2400 "
       "4800 9600 19200 38400 57600 115200 230400 460800 500000 576000 921600 1000000 1152000 "
       "1500000 2000000 2500000 3000000 3500000 4000000)"},
      {{"--link", "l", "--init-delay", "-5"}, "--init-delay -5: MS must be 0 to 3600000"},
      {{"--link", "l", "--fail", "sulky"}, "--fail sulky: unknown mode (see --help)"},
      {{"--link", "l", "--fail", "silent:2"}, "--fail silent:2: takes no argument"},
      {{"--link", "l", "--fail", "stop-after"}, "--fail stop-after: needs N, a number of reads"},
      {{"--link", "l", "--fail", "hangup:x"}, "--fail hangup:x: N must be a number of reads"},
      {{"--link", "l", "--fail", "flood:0"}, "--fail flood:0: BYTES must be 1 to 100000000"},
      {{"--link", "l", "--fail", "xoff-hold:"}, "--fail xoff-hold:: MS must be 1 to 3600000"},
      {{"--link", "l", "--verbose"}, "unknown option --verbose (see --help)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Fresh for each case, so a message left by the one before cannot pass for this one's.
    options o;
    std::string error;
    EXPECT_EQ(parse_result::error, parse_options(c.args, nullptr, &o, &error));
    EXPECT_EQ(c.error, error);
  }
}

}  // namespace
}  // namespace unitsim
