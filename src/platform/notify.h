// Telling the service manager how the timer is (sd_notify).
//
// Under systemd with Type=notify, NOTIFY_SOCKET names a datagram socket that
// takes lines of state: READY=1 once the timer runs, STATUS=... a line that
// `systemctl status` shows, RELOADING=1 and READY=1 around a reload,
// STOPPING=1 on the way out, and WATCHDOG=1 while the loop runs. When
// WATCHDOG_USEC is set, WATCHDOG=1 goes at half that interval, from the
// loop itself (platform/loop.h): a program stuck anywhere else (a
// write that never returns) sends none, and systemd restarts it.
//
// Sent through libsystemd's sd_notify when the build found it; a build
// without it sends nothing (notify_built() is false). Without NOTIFY_SOCKET
// nothing is sent either.
#pragma once

#include <cstdint>
#include <string>

namespace keytimer::platform {

// True when the build has libsystemd.
bool notify_built();

// Sends the state lines ("READY=1", "STATUS=next ..."). Nothing without the
// socket; a STATUS equal to the last one is not sent again.
void notify(const std::string& state);
void notify_status(const std::string& text);
// STOPPING=1, when READY=1 was sent (the exit path): a job or a check run
// by the service's start tells nothing.
void notify_stopping();

// The watchdog: at the first state line sent (READY=1 comes first) it reads
// WATCHDOG_USEC and registers a deadline with the loop (platform/loop.h),
// which sends WATCHDOG=1 at half that interval from then on, whatever the
// loop waits for. Nothing without a watchdog.
// Forgets the watchdog and the last status (tests).
void reset_notify();

}  // namespace keytimer::platform
