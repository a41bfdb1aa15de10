/*
 * Checks how the program ends: which status each kind of end reports, that the line is closed and
 * end actions run on the way, and what a failed allocation prints. Each ending call runs inside
 * exit_status_of, which hands back the status, so the test goes on in the same process and can
 * look at the line and at the text the end actions appended.
 */
#include "platform/exit_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/process.h"
#include "testing/fake_line.h"
#include "testing/test_support.h"

namespace keytimer {
namespace {

using testing::exit_status_of;

// At namespace scope so that end actions, lambdas without captures, can append to it; a test that
// compares it clears it first.
std::string calls;

TEST(ExitPath, StatusesAsTheProcessReportsThem) {
  EXPECT_EQ(1, exit_status_of([] { exit_program(1); }));
  EXPECT_EQ(0, exit_status_of([] { exit_program(0); }));
  // The status is narrowed to eight unsigned bits on its way out, so -1 becomes 255.
  EXPECT_EQ(255, exit_status_of([] { exit_program(-1); }));
}

// The ends that are no failure: 1 as the system gives them, 0 for a service;
// the other statuses are the same for both.
TEST(ExitPath, TheQuietEndsAreASuccessOnlyForAService) {
  for (bool service : {false, true}) {
    SCOPED_TRACE(service ? "service" : "command line");
    set_service_statuses(service);
    const int quiet = service ? 0 : 1;
    EXPECT_EQ(quiet, exit_status_of([] { exit_program(end::timer_done); }));
    EXPECT_EQ(quiet, exit_status_of([] { exit_program(end::stop_signal); }));
    EXPECT_EQ(quiet, exit_status_of([] { exit_program(end::line_gone); }));
    EXPECT_EQ(1, exit_status_of([] { exit_program(1); }));
    EXPECT_EQ(0, exit_status_of([] { exit_program(0); }));
    EXPECT_EQ(255, exit_status_of([] { exit_program(-1); }));
  }
  // The flag is process-wide and the last round leaves it on; left so, later quiet ends would
  // report 0.
  set_service_statuses(false);
}

TEST(ExitPath, PutsTheLineBackBeforeTheProcessEnds) {
  calls.clear();
  testing::fake_line line;
  line.configure({"fake", false});
  ASSERT_EQ(line_backend::opened, line.open());
  platform::at_process_end([] { calls += "action;"; });
  EXPECT_EQ(1, exit_status_of([] { exit_program(1); }));
  EXPECT_FALSE(line.is_open());
  EXPECT_EQ(1, line.closes);
  // Each end action runs once; a line put back is not put back again.
  EXPECT_EQ("action;", calls);
  EXPECT_EQ(1, exit_status_of([] { exit_program(1); }));
  EXPECT_EQ("action;", calls);
  EXPECT_EQ(1, line.closes);
}

TEST(AllocateOrExit, ABufferOfItsSizeWithItsFirstByteZero) {
  char* b = allocate_or_exit(81, "never printed\n");
  EXPECT_EQ('\0', b[0]);
  std::memset(b, 'x', 81);  // all of it is there (the sanitizer sees an overrun)
  std::free(b);
}

TEST(AllocateOrExit, SizeThatCannotBeHadIsReportedAndEndsTheProgram) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the process on an impossible malloc";
#else
  testing::capture_console console;
  calls.clear();
  testing::fake_line line;
  line.configure({"fake", false});
  ASSERT_EQ(line_backend::opened, line.open());
  // With a 64-bit size_t this is 2^63 - 1 bytes, more than the address space can supply, so malloc
  // returns null.
  const std::size_t too_large = std::numeric_limits<std::size_t>::max() / 2;
  EXPECT_EQ(1, exit_status_of([=] {
              allocate_or_exit(too_large, "save_data: %s(%d) is too large. Can't malloc %s\n",
                               "DATA_LEN", -1, "dlen");
            }));
  EXPECT_EQ("save_data: DATA_LEN(-1) is too large. Can't malloc dlen\n", console.err);
  EXPECT_EQ("", console.out);
  EXPECT_FALSE(line.is_open());  // through the exit path
#endif
}

TEST(ProcessEnd, ActionsRunMostRecentFirst) {
  calls.clear();
  platform::at_process_end([] { calls += "a;"; });
  platform::at_process_end([] { calls += "b;"; });
  // Calls process_end directly, so 3 arrives without exit_program's line handling; "a;" was
  // registered first and so is appended last.
  EXPECT_EQ(3, exit_status_of([] { platform::process_end(3); }));
  EXPECT_EQ("b;a;", calls);
}

}  // namespace
}  // namespace keytimer
