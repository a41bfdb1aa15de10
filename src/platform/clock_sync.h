// Whether the host clock is synchronised.
//
// A board without a battery-backed clock boots with an old time and the
// time service sets it later; a timer that fires before then fires by the
// wrong clock. The kernel says whether the clock is synchronised (adjtimex:
// the STA_UNSYNC status bit is clear once a time service disciplines it),
// and systemd-timesyncd leaves /run/systemd/timesync/synchronized once it
// has set it; either counts. Tests install a probe of their own.
#pragma once

namespace keytimer::platform {

bool clock_synchronised();

// Test seam: a probe in place of the host's; nullptr puts back the host's.
using clock_sync_probe = bool (*)();
void set_clock_sync_probe(clock_sync_probe probe);
clock_sync_probe current_clock_sync_probe();

}  // namespace keytimer::platform
