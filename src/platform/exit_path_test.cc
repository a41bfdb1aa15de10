#include "platform/exit_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "testing/test_support.h"

namespace keytimer {
namespace {

using testing::exit_status_of;

std::string calls;

TEST(ExitPath, StatusesAsTheProcessReportsThem) {
  port_restore = nullptr;
  EXPECT_EQ(1, exit_status_of([] { exit_program(1); }));
  EXPECT_EQ(0, exit_status_of([] { exit_program(0); }));
  EXPECT_EQ(255, exit_status_of([] { exit_program(-1); }));
}

TEST(ExitPath, RestoresThePortBeforeTheProcessEnds) {
  calls.clear();
  port_restore = [] { calls += "restore;"; };
  platform::at_process_end([] { calls += "device;"; });
  EXPECT_EQ(1, exit_status_of([] { exit_program(1); }));
  port_restore = nullptr;
  // The serial port first, then the host device; each end action runs once.
  EXPECT_EQ("restore;device;", calls);
  EXPECT_EQ(1, exit_status_of([] { exit_program(1); }));
  EXPECT_EQ("restore;device;", calls);
}

TEST(ProcessEnd, ActionsRunMostRecentFirst) {
  calls.clear();
  platform::at_process_end([] { calls += "a;"; });
  platform::at_process_end([] { calls += "b;"; });
  EXPECT_EQ(3, exit_status_of([] { platform::process_end(3); }));
  EXPECT_EQ("b;a;", calls);
}

}  // namespace
}  // namespace keytimer
