// The one way out of the program once the serial driver may be installed.
//
// The exit path sits at the bottom, with the process end, so that every
// room can end the program through it, the platform included: a fatal host
// error (a device refused, a line the device does not take, a device that
// went away) ends the program from the layer that found it. The rooms above
// register what must be put back: the serial driver sets port_restore when
// it installs itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keytimer {

// The exit path's restore operation; none at start. The serial driver sets it
// to rs_restore when it installs itself.
extern void (*port_restore)();

// Calls port_restore when set, then ends the process with the status (-1 is
// reported as 255). Never returns.
[[noreturn]] void exit_program(std::int16_t status);

// The ends that are no failure, though the system gives them status 1 as it
// gives every error: the timer ran out of entries to repeat, a signal asked
// the program to stop (SIGTERM, SIGHUP), the line went away under it (a
// pulled adapter). They end through exit_program(end), the one place that
// gives their status: 1, or 0 for a service (--service), whose manager takes
// every status but 0 for a failure.
enum class end { timer_done, stop_signal, line_gone };
[[noreturn]] void exit_program(end why);
// --service: the ends above have status 0. Off at start.
void set_service_statuses(bool service);
bool service_statuses();

// A buffer of `size` bytes with its first byte 0, from malloc: kept to the
// end of the program, or given back with free. When it cannot be had, prints
// the message (a printf format and its values: the operation, the quantity
// and the buffer, "main: prog_num(%d) is too large. Can't malloc prog\n") on
// the error stream and ends through the exit path with status 1.
char* allocate_or_exit(std::size_t size, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace keytimer
