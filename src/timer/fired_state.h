// What the timer has fired, kept across restarts: the catch-up.
//
// A timer that starts again (a restart, a replugged adapter, a boot) fires,
// once each and in order, the entries that fell due within the catch-up
// span before it started and have not fired. What has fired is kept in a
// state file that is replaced whole (platform/safe_file.h) before and after
// each send, so that a restart fires nothing twice:
//
//   keytimer fired
//   last 1798000000
//   fired 1798000000 0 12
//   sending 1798000000 1 5
//   end
//
// "last" is the time value of the last firing. Each entry of that second
// that fired has a "fired" line, and the entry whose code is being sent a
// "sending" line, written before its send and turned into "fired" after it:
// its time value, its place among the entries due in that second (0 the
// first, in the order of the schedule's lines) and its key code. A kill at
// any moment leaves either no "sending" line (the code did not go, or went
// and is marked fired) or one: then the code may have reached the unit, and
// the next start says so on the error stream and does not send it again.
// The "sending" line is written in the second before the entry is due, so
// that a kill while the timer waits loses nothing.
//
// A file of an earlier version has only the "last" line: every entry of
// that second counts as fired. A file that is not whole, or says anything
// else, is reported, set aside as FILE.bad and not used: it is never
// trusted in part.
#pragma once

#include <cstdint>
#include <string>

#include "files/schedule.h"

namespace keytimer {

// No firing recorded.
constexpr std::int64_t NO_FIRING = INT64_MIN;

// Keeps the firings in the file at `path` from now on, and reads what it
// holds: the moment of the last firing, or NO_FIRING (no file, or one set
// aside). An entry the file says was being sent is reported on the error
// stream (it may have fired) and counts as fired.
std::int64_t open_fired_state(const std::string& path);
// The entry e (an entry of prog) is about to be sent, has been sent, or was
// not sent after all (the line went away before it went): recorded when a
// file is kept. A file that cannot be written is reported once.
void record_sending(const prog_entry& e);
void record_firing(const prog_entry& e);
void record_not_sent(const prog_entry& e);
// The file says that e fired (or may have): the timer does not send it.
// That is an entry it names, every entry of the last firing's second in a
// file of an earlier version, and, with a catch-up, an entry due within the
// catch-up span before the last firing (a clock set back after a restart
// does not fire again what was caught up). Always false without a file.
bool fired_before(const prog_entry& e);
// The last firing the file holds (also one of an earlier run: a restart
// keeps it): its time value and the key code of the last entry of that
// second that fired ("" in a file of an earlier version, which names no
// entry). False without a file or a firing in it.
bool last_recorded_firing(std::int64_t* at, std::string* code);
// Keeps no file any more (tests; the program keeps it to its end).
void close_fired_state();
// The file kept, or "" (tests).
const std::string& fired_state_file();

// The moment the first pass of a timer that starts at `started` begins with
// a catch-up of `seconds`: that many seconds back, but not before the
// second of the last firing recorded (whose other entries may be still to
// fire), and nothing back when that firing lies after the start (the clock
// was set back: what lies before the start fired then or was let go). A
// weekly entry whose firing of last week lies after that moment is moved
// back a week, so that it is caught up and then comes back at its time.
// Without a catch-up the moment is `started`.
std::int64_t catch_up_from(std::int64_t started, std::int64_t seconds);

}  // namespace keytimer
