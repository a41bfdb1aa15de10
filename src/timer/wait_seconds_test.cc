/*
 * Runs wait_seconds on a fake clock and expects one idle for each second waited, and none for 0 or
 * -5.
 */
#include "timer/wait_seconds.h"

#include <gtest/gtest.h>

#include "settings/run_settings.h"
#include "testing/test_support.h"

namespace keytimer {
namespace {

TEST(wait_seconds, waits_n_seconds_of_the_system_clock) {
  testing::fake_clock clock(testing::jst(1992, 7, 29, 12, 0, 0));
  settings_at_start_up() = run_settings_t{};
  settings_at_start_up().clock_offset = 100000;  // not the system clock: no effect
  for (int n : {-5, 0, 1, 4}) {
    SCOPED_TRACE(n);
    // One clock serves the whole loop, so its count starts again for each n.
    clock.idles = 0;
    wait_seconds(static_cast<std::int16_t>(n));
    EXPECT_EQ(n > 0 ? n : 0, clock.idles);
  }
  settings_at_start_up() = run_settings_t{};
}

}  // namespace
}  // namespace keytimer
