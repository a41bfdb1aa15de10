#include "scheduler/wait_seconds.h"

#include "platform/exit_path.h"
#include "platform/pc_clock.h"
#include "serial/port.h"

namespace keytimer {

void idle_second(bool requests) {
  if (rs_wait(platform::next_second_ns(), requests) == RS_LOST) exit_program(1);
}

void wait_seconds(std::int16_t n) {
  std::int64_t now = platform::pc_clock_now();
  const std::int64_t target = now + n;
  while (now < target) {
    idle_second();
    now = platform::pc_clock_now();
  }
}

}  // namespace keytimer
