// What the timer has fired, kept across restarts: the catch-up.
//
// A timer that starts again (a restart, a replugged adapter, a boot) fires,
// once each and in order, the entries that fell due within the catch-up
// span before it started and have not fired. What has fired is the moment
// of the last firing, kept in a state file that is replaced whole after
// each firing (platform/safe_file.h), so that a restart fires nothing twice:
//
//   keytimer fired
//   last 1798000000
//   end
//
// A file that is not whole, or says anything else, is reported, set aside
// as FILE.bad and not used: it is never trusted in part.
#pragma once

#include <cstdint>
#include <string>

namespace keytimer {

// No firing recorded.
constexpr std::int64_t NO_FIRING = INT64_MIN;

// Keeps the firings in the file at `path` from now on, and reads what it
// holds: the moment of the last firing, or NO_FIRING (no file, or one set
// aside).
std::int64_t open_fired_state(const std::string& path);
// Records a firing of the entry due at `t` (when a file is kept). A file
// that cannot be written is reported once.
void record_firing(std::int64_t t);
// Keeps no file any more (tests; the program keeps it to its end).
void close_fired_state();
// The file kept, or "" (tests).
const std::string& fired_state_file();

// The moment the first pass of a timer that starts at `started` begins with
// a catch-up of `seconds`: that many seconds back, but not before the last
// firing recorded. A weekly entry whose firing of last week lies after that
// moment is moved back a week, so that it is caught up and then comes back
// at its time. Without a catch-up the moment is `started`.
std::int64_t catch_up_from(std::int64_t started, std::int64_t seconds, std::int64_t last_fired);

}  // namespace keytimer
