#include "scheduler/wait_seconds.h"

#include "platform/pc_clock.h"

namespace keytimer {

void wait_seconds(std::int16_t n) {
  std::int64_t now = platform::pc_clock_now();
  const std::int64_t target = now + n;
  while (now < target) {
    platform::pc_clock_idle();
    now = platform::pc_clock_now();
  }
}

}  // namespace keytimer
