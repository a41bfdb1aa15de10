/*
 * Asks the installed probe, or else the host, afresh on each call, so a clock set later is
 * noticed.
 */
#include "platform/clock_sync.h"

#include <sys/timex.h>
#include <unistd.h>

namespace keytimer::platform {
namespace {

// A failed adjtimex counts as not synchronised.
bool host_clock_synchronised() {
  if (access("/run/systemd/timesync/synchronized", F_OK) == 0) return true;
  timex tx{};
  tx.modes = 0;  // read only
  if (adjtimex(&tx) == -1) return false;
  return (tx.status & STA_UNSYNC) == 0;
}

clock_sync_probe probe = nullptr;

}  // namespace

bool clock_synchronised() {
  return probe ? probe() : host_clock_synchronised();
}

void set_clock_sync_probe(clock_sync_probe p) {
  probe = p;
}

// Null while the host's check is in use; passing the result back to set_clock_sync_probe restores
// that state.
clock_sync_probe current_clock_sync_probe() {
  return probe;
}

}  // namespace keytimer::platform
