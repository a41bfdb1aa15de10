// The built program's start-up: information options, the usage text, exit
// statuses and streams.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <ctime>

#include "e2e_support.h"

namespace {

std::string usage(const std::string& name) {
  return "Usage: " + name +
         "\n"
         "  [-file filename] [-dic filename] [-tty device_filename] [-no_rsinit] [-help]\n"
         "  [-init] [-T(est mode)] [-D(ebug message mode)] [-version] [-short]\n"
         "  [-correct_sec sec] [-correct_sec_week sec] [-correct_sec_month sec]\n"
         "  [-prog_num number] [-slow] [-key key_number] [-load filename] [-save filename]\n"
         "  [-test YYYYMMDDHHMMSS]\n";
}

TEST(StartupE2E, InformationOptionsAndTheUsageText) {
  const std::string bin = KEYTIMER_BIN;
  struct {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"-version"}, "Version no. = 1.26\n", ""},
      {{"-D", "-version"}, "Version no. = 1.26\n", "Debug Message Mode\n"},
      {{"-help"}, "", usage(bin)},
      {{"-slow", "-nonsense", "-T"},
       "Send character to crossam2 slowly\n",
       bin + ": unrecognized option '-nonsense'\nTry '" + bin + " --help'.\n" + usage(bin)},
      {{"-tty"},
       "",
       bin + ": option '-tty' needs a value\nTry '" + bin + " --help'.\n" + usage(bin)},
      {{"-author"},
       bin + " Version 1.26\n" +
           "keytimer, the Crossam2 timer, rebuilt for Linux by the keytimer developers\n\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv{bin};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    e2e::result r = e2e::run(argv);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(1, r.status);
  }
}

}  // namespace

namespace {

TEST(StartupE2E, AConsoleThatWentAwayDoesNotKillTheProgram) {
  // The reader of the standard output is gone before the program writes:
  // the write fails and the program still ends through its own exit path.
  const std::string cmd =
      std::string("(sleep 0.2; '") + KEYTIMER_BIN + "' -version; echo \"status $?\" >&2) | true";
  e2e::result r = e2e::run({"/bin/sh", "-c", cmd});
  EXPECT_EQ("status 1\n", r.err);
  EXPECT_EQ(0, r.status);
}

}  // namespace

namespace {

TEST(StartupE2E, CtrlCWithNoAnswerGoesOn) {
  // The standard input has ended: the prompt reads nothing and the run goes
  // on; a second Ctrl-C prompts again.
  e2e::temp_dir dir;
  dir.write("t.dat", e2e::dated_line(time(nullptr) + 4, "7"));
  e2e::process p({KEYTIMER_BIN, "-T", "-file", dir.file("t.dat")}, {"LC_ALL=C"});
  p.close_input();
  ASSERT_TRUE(p.wait_for_output("Last sorted date", 5)) << p.out();
  p.signal(SIGINT);
  ASSERT_TRUE(p.wait_for_output("\nAbort (Y/N)? ", 3)) << p.out();
  p.signal(SIGINT);
  ASSERT_TRUE(p.wait_for_output("\nAbort (Y/N)? \nAbort (Y/N)? ", 3)) << p.out();
  e2e::result r = p.finish(8);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.out.find("...Done\a\n")) << r.out;
}

}  // namespace
