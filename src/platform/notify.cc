/*
 * State lines go out through notify(), whose first call also arms the watchdog deadline; that
 * deadline's handler calls notify() again, and the file's variables carry this state between calls
 * until reset_notify().
 */
#include "platform/notify.h"

#include "platform/loop.h"

#ifdef KEYTIMER_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace keytimer::platform {
namespace {

bool watchdog_read = false;
std::int64_t interval_ns = -1;  // half of WATCHDOG_USEC
int watchdog = -1;              // the loop's deadline
std::string last_status;
bool ready_sent = false;

[[maybe_unused]] void send_watchdog(void*);

void read_watchdog() {
  if (watchdog_read) return;
  // Set before the lookup, so having no watchdog is remembered too.
  watchdog_read = true;
#ifdef KEYTIMER_HAVE_SYSTEMD
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    // Microseconds to nanoseconds, halved: 30000000 gives 15000000000, a beat every 15 s.
    interval_ns = static_cast<std::int64_t>(usec) * 1000 / 2;
    watchdog = add_deadline(monotonic_ns() + interval_ns, send_watchdog, nullptr);
  }
#endif
}

[[maybe_unused]] void send_watchdog(void*) {
  notify("WATCHDOG=1");
  // A deadline runs once, so each beat must arm the next.
  move_deadline(watchdog, monotonic_ns() + interval_ns);
}

}  // namespace

bool notify_built() {
#ifdef KEYTIMER_HAVE_SYSTEMD
  return true;
#else
  return false;
#endif
}

void notify(const std::string& state) {
  // Matches only at the start: READY=1 after another line does not count.
  if (state.compare(0, 7, "READY=1") == 0) ready_sent = true;
  read_watchdog();
#ifdef KEYTIMER_HAVE_SYSTEMD
  sd_notify(0, state.c_str());
#else
  (void)state;
#endif
}

void notify_stopping() {
  if (ready_sent) notify("STOPPING=1");
}

void notify_status(const std::string& text) {
  if (text == last_status) return;
  last_status = text;
  notify("STATUS=" + text);
}

void reset_notify() {
  watchdog_read = false;
  interval_ns = -1;
  // Must come before the id is overwritten, or the deadline would stay registered.
  remove_deadline(watchdog);
  watchdog = -1;
  last_status.clear();
  ready_sent = false;
}

}  // namespace keytimer::platform
