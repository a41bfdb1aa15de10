// The one way out of the program.
//
// exit_program puts the serial line back as it was found (platform/tty.h:
// drained, its settings restored, unlocked, closed) and ends the process
// with the status. The line is the host's tty until the port hands its own
// put-back (line/port.h), which puts back whichever line the port uses.
// Only the run sequence (src/program/) and the loop's signal handling
// (platform/signals.h) call it: every other operation returns its result,
// and the run sequence ends the program with the status the result gives.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keytimer {

// Puts the line back (when it was opened), then ends the process with the
// status (-1 is reported as 255). Never returns.
[[noreturn]] void exit_program(std::int16_t status);
// What exit_program does to put the line back; nullptr: the host's tty's
// close.
void set_line_put_back(void (*put_back)());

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
