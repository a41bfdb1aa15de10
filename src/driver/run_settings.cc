/*
 * Holds the run's shared settings and the clock they shift.
 */
#include "driver/run_settings.h"

#include "platform/pc_clock.h"

namespace keytimer {

run_settings_t run_settings;

std::int64_t program_clock() {
  // The offset is in seconds: 60 reads one minute ahead.
  return platform::pc_clock_now() + run_settings.clock_offset;
}

}  // namespace keytimer
