/*
 * Remembers the due time of the last entry fired in a small text file and works out from it where
 * a restarted timer begins. Opening the state sets the path that later recordings write to and
 * returns the stored moment, which the caller hands to the catch-up calculation. That calculation
 * also shifts weekly entries in the shared schedule table, so the table must be loaded first.
 */
#include "scheduler/fired_state.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/safe_file.h"
#include "platform/text_file.h"
#include "schedule/schedule.h"
#include "scheduler/listing.h"

namespace keytimer {
namespace {

std::string state_path;
bool write_reported = false;

// The moment the file holds, or NO_FIRING with `why` set.
std::int64_t parse_state(const std::string& path, std::string& why) {
  platform::text_reader file;
  if (!file.open(path.c_str())) {
    // No file: nothing has fired yet, and nothing is to be said.
    why = errno == ENOENT ? "" : std::strerror(errno);
    return NO_FIRING;
  }
  // One slot more than the three expected lines, so that trailing content makes count 4 and the
  // file is rejected.
  char lines[4][64] = {};
  int count = 0;
  while (count < 4 && file.read_line(lines[count], sizeof lines[count])) ++count;
  if (file.failed()) {
    why = std::strerror(file.error());
    return NO_FIRING;
  }
  char* end = nullptr;
  std::int64_t t = NO_FIRING;
  if (count == 3 && std::strcmp(lines[0], "keytimer fired\n") == 0 &&
      std::strncmp(lines[1], "last ", 5) == 0 && std::strcmp(lines[2], "end\n") == 0) {
    // strtoll leaves errno alone on success, so a stale value would reject a good number; an
    // out-of-range one sets it.
    errno = 0;
    const long long v = std::strtoll(lines[1] + 5, &end, 10);
    if (errno == 0 && end != lines[1] + 5 && std::strcmp(end, "\n") == 0) t = v;
  }
  if (t == NO_FIRING) why = "it is not whole or not a state file of keytimer";
  return t;
}

}  // namespace

std::int64_t open_fired_state(const std::string& path) {
  state_path = path;
  write_reported = false;
  std::string why;
  const std::int64_t t = parse_state(path, why);
  // An empty reason here means the file does not exist, so there is nothing to set aside.
  if (t != NO_FIRING || why.empty()) return t;
  const std::string aside = path + ".bad";
  if (std::rename(path.c_str(), aside.c_str()) == 0)
    err_printf("run_schedule: the state file %s cannot be used (%s); it is set aside as %s\n",
               path.c_str(), why.c_str(), aside.c_str());
  else
    err_printf("run_schedule: the state file %s cannot be used (%s) nor set aside (%s)\n",
               path.c_str(), why.c_str(), std::strerror(errno));
  return NO_FIRING;
}

void record_firing(std::int64_t t) {
  if (state_path.empty()) return;
  platform::safe_file file;
  bool ok = file.open(state_path.c_str());
  if (ok) {
    std::fprintf(file.stream(), "keytimer fired\nlast %" PRId64 "\nend\n", t);
    ok = file.commit();
  }
  // Later firings still try to write, but stay silent until the state is opened or closed again.
  if (!ok && !write_reported) {
    write_reported = true;
    err_printf(
        "run_schedule: can't write the state file %s: %s; a restart may fire again what "
        "has fired\n",
        state_path.c_str(), std::strerror(file.error()));
  }
}

void close_fired_state() {
  state_path.clear();
  write_reported = false;
}

const std::string& fired_state_file() {
  return state_path;
}

std::int64_t catch_up_from(std::int64_t started, std::int64_t seconds, std::int64_t last_fired) {
  if (seconds <= 0) return started;
  std::int64_t from = started - seconds;
  // What the last firing left behind has fired. A recorded firing after the
  // start (the clock was set back) says nothing of this span.
  if (last_fired != NO_FIRING && last_fired > from && last_fired <= started) from = last_fired;
  for (std::int16_t i = 0; i < real_prog_num; ++i) {
    prog_entry& e = prog[i];
    // With started 1000000 and seconds 3600, from is 996400; an entry due at 1603000 becomes
    // 998200 and is caught up. One exactly at from stays, as it counts as fired.
    if (is_weekly(e) && e.time_value - ONE_WEEK > from && e.time_value - ONE_WEEK <= started)
      e.time_value -= ONE_WEEK;
  }
  return from;
}

}  // namespace keytimer
