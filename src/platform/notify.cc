/*
 * Passes state lines to the service manager and paces the watchdog message. Both watchdog
 * functions load the interval through read_watchdog, then share one deadline: watchdog_wait_ns
 * tells how much time is left, watchdog_tick sends when it has passed and moves it on. Status and
 * stopping messages go through notify, which also remembers that READY=1 was passed to it.
 */
#include "platform/notify.h"

#include <time.h>

#ifdef KEYTIMER_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace keytimer::platform {
namespace {

bool watchdog_read = false;
std::int64_t interval_ns = -1;  // half of WATCHDOG_USEC
std::int64_t next_ns = -1;
std::string last_status;
bool ready_sent = false;

std::int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void read_watchdog() {
  if (watchdog_read) return;
  watchdog_read = true;
#ifdef KEYTIMER_HAVE_SYSTEMD
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    // Microseconds to nanoseconds, then halved: 30000000 gives 15000000000, a message every 15
    // seconds.
    interval_ns = static_cast<std::int64_t>(usec) * 1000 / 2;
    next_ns = monotonic_ns() + interval_ns;
  }
#endif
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
  if (state.compare(0, 7, "READY=1") == 0) ready_sent = true;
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

std::int64_t watchdog_wait_ns() {
  read_watchdog();
  if (interval_ns < 0) return -1;
  const std::int64_t left = next_ns - monotonic_ns();
  return left < 0 ? 0 : left;
}

void watchdog_tick() {
  read_watchdog();
  if (interval_ns < 0) return;
  const std::int64_t now = monotonic_ns();
  if (now < next_ns) return;
  notify("WATCHDOG=1");
  // Counted from now, not from the old deadline, so a late wake sends one message and not a burst.
  next_ns = now + interval_ns;
}

void reset_notify() {
  watchdog_read = false;
  interval_ns = next_ns = -1;
  last_status.clear();
  ready_sent = false;
}

}  // namespace keytimer::platform
