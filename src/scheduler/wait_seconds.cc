/*
 * Pauses against a target clock reading rather than a count of idles, so an idle that overruns
 * does not lengthen the wait.
 */
#include "scheduler/wait_seconds.h"

#include "platform/pc_clock.h"
#include "serial/port.h"

namespace keytimer {

bool idle_second() {
  return rs_wait(platform::next_second_ns()) != RS_LOST;
}

void wait_seconds(std::int16_t n) {
  std::int64_t now = platform::pc_clock_now();
  const std::int64_t target = now + n;
  while (now < target) {
    if (!idle_second()) return;
    now = platform::pc_clock_now();
  }
}

}  // namespace keytimer
