#include "timer/wait_seconds.h"

#include "line/port.h"
#include "platform/pc_clock.h"

namespace keytimer {

bool idle_second(bool requests) {
  return rs_wait(platform::next_second_ns(), requests) != RS_LOST;
}

void wait_seconds(std::int16_t n) {
  std::int64_t now = platform::pc_clock_now();
  const std::int64_t target = now + n;
  const bool whole = platform::current_clock().tells_steps();
  while (now < target) {
    const std::int64_t until = whole ? target * platform::NS_PER_S : platform::next_second_ns();
    if (rs_wait(until) == RS_LOST) return;
    now = platform::pc_clock_now();
  }
}

}  // namespace keytimer
