#include "timer/wait_seconds.h"

#include <gtest/gtest.h>

#include "settings/run_settings.h"
#include "testing/test_support.h"

namespace keytimer {
namespace {

TEST(wait_seconds, waits_n_seconds_of_the_system_clock) {
  testing::fake_clock clock(testing::jst(1992, 7, 29, 12, 0, 0));
  run_settings = run_settings_t{};
  run_settings.clock_offset = 100000;  // not the system clock: no effect
  for (int n : {-5, 0, 1, 4}) {
    SCOPED_TRACE(n);
    clock.idles = 0;
    wait_seconds(static_cast<std::int16_t>(n));
    EXPECT_EQ(n > 0 ? n : 0, clock.idles);
  }
  run_settings = run_settings_t{};
}

}  // namespace
}  // namespace keytimer
