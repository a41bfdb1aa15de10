// The Ctrl-C prompt is a state of the program's loop: while it is open the
// signals that end the program still end it, at once and through the exit
// path, and the line is put back as it was found.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <string>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

TEST(PromptE2E, SigtermWhileThePromptIsOpenEndsAtOnceWithTheLineRestored) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    e2e::unit_sim unit({"--no-raw"});  // the line keeps a new terminal's settings
    const std::string before = e2e::stty_of(unit.link());
    e2e::temp_dir dir;
    dir.write("t.dat", e2e::dated_line(time(nullptr) + 60, "12"));
    e2e::process p({KEYTIMER_BIN, "-tty", unit.link(), "-file", dir.file("t.dat")}, {"LC_ALL=C"});
    ASSERT_TRUE(p.wait_for_output("Last sorted date", 5)) << p.out();
    p.signal(SIGINT);
    ASSERT_TRUE(p.wait_for_output("\nAbort (Y/N)? ", 3)) << p.out();
    auto start = std::chrono::steady_clock::now();
    p.signal(sig);  // no answer is ever given
    e2e::result r = p.finish(3);
    EXPECT_FALSE(r.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string("main: ended by ") + (sig == SIGTERM ? "SIGTERM" : "SIGHUP") + "\n",
              r.err);
    ASSERT_TRUE(unit.wait_closed());
    EXPECT_EQ(before, e2e::stty_of(unit.link()));
  }
}

}  // namespace
