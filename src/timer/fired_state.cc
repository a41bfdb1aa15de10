#include "timer/fired_state.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/safe_file.h"
#include "platform/text_file.h"
#include "timer/listing.h"
#include "timer/week.h"

namespace keytimer {
namespace {

// An entry as the file names it.
struct fired_entry {
  std::int64_t due = 0;
  int place = 0;  // among the entries due in that second
  std::string code;
  bool sent = false;  // "fired"; else "sending"
};

std::string state_path;
bool write_reported = false;
std::int64_t last = NO_FIRING;
// A file of an earlier version: every entry of the last second fired.
bool whole_second = false;
std::vector<fired_entry> entries;
std::int64_t span = 0;  // the catch-up's seconds

// Lines longer than this are no lines of a state file.
constexpr std::size_t LINE_LEN = 96;

// "N" of a line's field, up to the next space or line end, which `end` is
// left at.
bool number_at(const char* at, char** end, std::int64_t& value) {
  errno = 0;
  const long long v = std::strtoll(at, end, 10);
  if (errno != 0 || *end == at) return false;
  value = v;
  return true;
}

// "T N CODE\n" after "fired " or "sending ".
bool parse_entry(const char* at, fired_entry& e) {
  char* end = nullptr;
  std::int64_t place = 0;
  if (!number_at(at, &end, e.due) || *end != ' ') return false;
  if (!number_at(end + 1, &end, place) || *end != ' ' || place < 0 || place > INT16_MAX)
    return false;
  e.place = static_cast<int>(place);
  e.code = end + 1;
  if (e.code.size() < 2 || e.code.back() != '\n') return false;
  e.code.pop_back();
  return e.code.find_first_of(" \n") == std::string::npos;
}

// Reads the file into last, whole_second and entries; false with `why` set
// when it cannot be used ("" when there is none).
bool parse_state(const std::string& path, std::string& why) {
  platform::text_reader file;
  // A FIFO (or a device) in its place is refused at once: its open would
  // wait for ever, and the timer with it.
  if (!file.open_regular(path.c_str())) {
    // No file: nothing has fired yet, and nothing is to be said.
    why = errno == ENOENT      ? ""
          : file.not_regular() ? std::string("not a regular file but ") + file.not_regular()
                               : std::strerror(errno);
    return false;
  }
  why = "it is not whole or not a state file of keytimer";
  char line[LINE_LEN];
  if (!file.read_line(line, sizeof line) || std::strcmp(line, "keytimer fired\n") != 0)
    return file.failed() ? (why = std::strerror(file.error()), false) : false;
  bool ended = false;
  bool first = true;
  while (file.read_line(line, sizeof line)) {
    if (ended) return false;  // something after "end"
    fired_entry e;
    if (std::strcmp(line, "end\n") == 0) {
      ended = true;
    } else if (first && std::strncmp(line, "last ", 5) == 0) {
      char* end = nullptr;
      if (!number_at(line + 5, &end, last) || std::strcmp(end, "\n") != 0) return false;
    } else if (std::strncmp(line, "fired ", 6) == 0 && parse_entry(line + 6, e)) {
      e.sent = true;
      entries.push_back(e);
    } else if (std::strncmp(line, "sending ", 8) == 0 && parse_entry(line + 8, e)) {
      entries.push_back(e);
    } else {
      return false;
    }
    first = false;
  }
  if (file.failed()) {
    why = std::strerror(file.error());
    return false;
  }
  if (!ended) return false;
  whole_second = last != NO_FIRING && entries.empty();
  return true;
}

// The entry's place among the entries of prog due in its second.
int place_of(const prog_entry& e) {
  int place = 0;
  if (!prog || &e < prog || &e >= prog + real_prog_num) return 0;
  for (const prog_entry* p = prog; p < &e; ++p)
    if (p->time_value == e.time_value) ++place;
  return place;
}

fired_entry* find(const prog_entry& e) {
  int place = -1;  // counted only for an entry of a second the file names
  for (fired_entry& f : entries) {
    if (f.due != e.time_value || f.code != e.code) continue;
    if (place < 0) place = place_of(e);
    if (f.place == place) return &f;
  }
  return nullptr;
}

void write_state() {
  if (state_path.empty()) return;
  platform::safe_file file;
  bool ok = file.open(state_path.c_str());
  if (ok) {
    std::FILE* out = file.stream();
    std::fputs("keytimer fired\n", out);
    if (last != NO_FIRING) std::fprintf(out, "last %" PRId64 "\n", last);
    for (const fired_entry& f : entries)
      std::fprintf(out, "%s %" PRId64 " %d %s\n", f.sent ? "fired" : "sending", f.due, f.place,
                   f.code.c_str());
    std::fputs("end\n", out);
    ok = file.commit();
  }
  if (!ok && !write_reported) {
    write_reported = true;
    err_printf(
        "run_schedule: can't write the state file %s: %s; a restart may fire again what "
        "has fired\n",
        state_path.c_str(), std::strerror(file.error()));
  }
}

}  // namespace

std::int64_t open_fired_state(const std::string& path) {
  close_fired_state();
  state_path = path;
  std::string why;
  if (parse_state(path, why)) {
    // A kill while a code was being sent: it may have reached the unit.
    for (fired_entry& f : entries) {
      if (f.sent) continue;
      f.sent = true;
      const std::string when = shown_date_time(f.due);
      err_printf(
          "run_schedule: %s %s %s may have fired: the timer stopped while it sent the code; it "
          "is not sent again\n",
          when.c_str(), shown(f.code.c_str()).c_str(),
          shown(key_name_of(f.code.c_str(), code)).c_str());
    }
    return last;
  }
  last = NO_FIRING;
  whole_second = false;
  entries.clear();
  if (why.empty()) return NO_FIRING;
  const std::string aside = path + ".bad";
  if (std::rename(path.c_str(), aside.c_str()) == 0)
    err_printf("run_schedule: the state file %s cannot be used (%s); it is set aside as %s\n",
               path.c_str(), why.c_str(), aside.c_str());
  else
    err_printf("run_schedule: the state file %s cannot be used (%s) nor set aside (%s)\n",
               path.c_str(), why.c_str(), std::strerror(errno));
  return NO_FIRING;
}

void record_sending(const prog_entry& e) {
  if (state_path.empty()) return;
  if (fired_entry* f = find(e)) {
    f->sent = false;
  } else {
    entries.push_back(fired_entry{e.time_value, place_of(e), e.code, false});
  }
  write_state();
}

void record_firing(const prog_entry& e) {
  if (state_path.empty()) return;
  if (fired_entry* f = find(e))
    f->sent = true;
  else
    entries.push_back(fired_entry{e.time_value, place_of(e), e.code, true});
  if (e.time_value != last) whole_second = false;
  last = e.time_value;
  // What lies before the last second is told by "last" alone.
  std::vector<fired_entry> kept;
  for (const fired_entry& f : entries)
    if (f.due >= last) kept.push_back(f);
  entries.swap(kept);
  write_state();
}

void record_not_sent(const prog_entry& e) {
  if (state_path.empty()) return;
  const fired_entry* f = find(e);
  if (!f || f->sent) return;
  entries.erase(entries.begin() + (f - entries.data()));
  write_state();
}

bool fired_before(const prog_entry& e) {
  if (state_path.empty()) return false;
  if (last != NO_FIRING) {
    if (whole_second && e.time_value == last) return true;
    if (span > 0 && e.time_value < last && e.time_value >= last - span) return true;
  }
  return find(e) != nullptr;
}

bool last_recorded_firing(std::int64_t* at, std::string* code) {
  if (state_path.empty() || last == NO_FIRING) return false;
  *at = last;
  code->clear();
  for (const fired_entry& f : entries)
    if (f.sent && f.due == last) *code = f.code;
  return true;
}

void close_fired_state() {
  state_path.clear();
  write_reported = false;
  last = NO_FIRING;
  whole_second = false;
  entries.clear();
  span = 0;
}

const std::string& fired_state_file() {
  return state_path;
}

std::int64_t catch_up_from(std::int64_t started, std::int64_t seconds) {
  if (seconds <= 0) return started;
  span = seconds;
  std::int64_t from = started - seconds;
  // What the last firing left behind has fired; the other entries of its
  // second are looked up one by one (fired_before). A firing recorded after
  // the start (the clock was set back) tells that the span fired or was let
  // go when the clock passed it.
  if (last != NO_FIRING && last > started)
    from = started;
  else if (last != NO_FIRING && last > from)
    from = whole_second ? last : last - 1;
  if (const std::shared_ptr<week>& in_place = current_week()) {
    for (std::int16_t i = 0; i < in_place->count(); ++i) {
      const prog_entry& e = in_place->entries()[i];
      if (is_weekly(e) && e.time_value - ONE_WEEK > from && e.time_value - ONE_WEEK <= started)
        in_place->move_entry(i, -ONE_WEEK);
    }
    in_place->order_entries();
  }
  return from;
}

}  // namespace keytimer
