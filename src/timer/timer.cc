#include "timer/timer.h"

#include <cstdio>
#include <memory>
#include <string>

#include "calendar/calendar.h"
#include "files/schedule.h"
#include "line/port.h"
#include "platform/clock_sync.h"
#include "platform/console.h"
#include "platform/loop.h"
#include "platform/notify.h"
#include "platform/pc_clock.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "settings/run_settings.h"
#include "timer/clock_correction.h"
#include "timer/fired_state.h"
#include "timer/listing.h"
#include "timer/wait_seconds.h"
#include "timer/week.h"
#include "unit/unit_commands.h"

namespace keytimer {
namespace {

// A forward step of the clock by more than this makes the entries it passed
// over missed, as cron takes it: a board without a battery-backed clock
// boots with an old time and the time service then steps it by hours, and
// firing the whole span at once (lights, recording, power off within
// seconds) would be worse than firing none of it. Smaller steps (the time
// service taking up a drift, an operator's date command) fire what they
// passed over.
constexpr std::int64_t MISSING_STEP = 3 * 3600;

// Every program clock reading of the loop, set beside the boot clock: the
// clock's advance beyond the time that really passed is a step of the host
// clock. A long wait, a stopped process and a suspended machine advance
// both. The program's own settings of the clock (the corrections, the year
// fix) are read with read_after_setting and never count as a step.
class clock_watch {
 public:
  std::int64_t read() {
    std::int64_t now = program_clock();
    std::int64_t boot = platform::current_clock().boot_seconds();
    if (started_) {
      std::int64_t expected = last_ + (boot - last_boot_);
      if (now - expected > MISSING_STEP) {
        from_ = expected;
        to_ = now;
      }
    }
    started_ = true;
    last_ = now;
    last_boot_ = boot;
    return now;
  }
  std::int64_t read_after_setting() {
    started_ = false;
    return read();
  }
  // True when the last large forward step passed over t: t lies after where
  // the clock was and before where it went. An entry due at the new time
  // itself is due, not passed over.
  bool passed_over(std::int64_t t) const { return to_ > from_ && t > from_ && t < to_; }
  // A large forward step has been seen.
  bool stepped() const { return to_ > from_; }
  std::int64_t from() const { return from_; }
  std::int64_t to() const { return to_; }

 private:
  bool started_ = false;
  std::int64_t last_ = 0, last_boot_ = 0;
  std::int64_t from_ = 0, to_ = 0;
};

timer_record record;
timer_request_handler request_handler;
std::function<int()> reload_handler;
bool replaced = false;
// When the reload that replaced the tables began.
std::int64_t replaced_since = 0;
// An entry's line is written up to its "...Done".
bool entry_line_open = false;
const prog_entry* open_entry = nullptr;  // whose line it is

void end_entry_line() {
  if (entry_line_open) out_printf("\n");
  entry_line_open = false;
}

// The requests that wait, given their turn before the entry e.
void serve_requests_before(std::int64_t due) {
  record.next_at = due;
  if (!request_handler || !platform::request_pending()) return;
  platform::serve_requests([due](platform::control_request& r) { return request_handler(r, due); });
}

// A time value as the service manager's status shows it.
std::string status_time(std::int64_t t, bool with_date) {
  std::tm x = local_time(t);
  char text[80];  // room for any int the format may be given
  if (with_date)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", x.tm_year + 1900,
                  x.tm_mon + 1, x.tm_mday, x.tm_hour, x.tm_min, x.tm_sec);
  else
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", x.tm_hour, x.tm_min, x.tm_sec);
  return text;
}

// The status line for the service manager: "next 2026-12-21 07:00:00
// Lights; last 06:30:00 Power ...Done".
void tell_status(const prog_entry& next) {
  std::string text =
      "next " + status_time(next.time_value, true) + " " + shown(key_name_of(next.code, code));
  if (record.fired) {
    text += "; last " + status_time(record.last_at, false) + " ";
    text += shown(key_name_of(record.last_code.c_str(), code)) + " ...Done";
  }
  platform::notify_status(text);
}

// The listing of the pass that `firings` has begun: the entries it fires
// that have their lines (in short mode only those with the short-list
// mark), then the "Last sorted date" line.
void print_pass_listing(const week_firings& firings) {
  print_listing_header();
  week_firings pass = firings;
  firing f;
  while (pass.next(&f))
    if (f.listed) print_entry_line(*f.entry, "\n");
  print_last_sorted_line();
}

// The date and time at column 54 of the top line; the cursor goes back where
// it was, so the entry line being written stays intact. On a terminal too
// narrow for that (54 and the text's 24 columns need 77) the text moves left
// so that it ends at the last column, and on one narrower than the text it
// keeps its end (the time), as much as fits: a status line that wrapped
// would write over the line below it.
constexpr int STATUS_COLUMN = 54;

// The columns of one character of the date-time text at s, and its bytes
// in *size: the weekday is a double-width character, two bytes in
// Shift-JIS, three in UTF-8.
int status_char_columns(const std::string& s, std::size_t i, std::size_t* size) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *size = 1;
    return 1;
  }
  if (!platform::current_console().utf8_display()) {
    *size = platform::sjis_first_byte(c) && i + 1 < s.size() ? 2 : 1;
    return static_cast<int>(*size);
  }
  *size = 1;
  while (i + *size < s.size() && (static_cast<unsigned char>(s[i + *size]) & 0xC0) == 0x80) ++*size;
  return 2;
}

void print_status_line(std::int64_t t) {
  platform::console& console = platform::current_console();
  if (!console.out_is_terminal()) return;
  std::string text = shown_date_time(t);
  const int width = console.out_columns();
  int column = STATUS_COLUMN;
  if (width > 0) {
    int columns = 0;
    std::size_t size = 0;
    for (std::size_t i = 0; i < text.size(); i += size)
      columns += status_char_columns(text, i, &size);
    std::size_t cut = 0;
    while (columns > width && cut < text.size()) {
      columns -= status_char_columns(text, cut, &size);
      cut += size;
    }
    text.erase(0, cut);
    if (column - 1 + columns > width) column = width - columns + 1;
  }
  out_printf("\x1b[s\x1b[H\x1b[K\x1b[;%dH%s\x1b[u", column, text.c_str());
}

// One line on the error stream for an entry that a large forward step of
// the clock passed over: nothing is sent for it.
void report_missed(const prog_entry& e, const clock_watch& watch) {
  std::string when = shown_date_time(e.time_value);
  std::string from = shown_date_time(watch.from());
  std::string to = shown_date_time(watch.to());
  err_warning("run_schedule: %s %s %s missed: the clock stepped from %s to %s%c\n", when.c_str(),
              shown(e.code).c_str(), shown(key_name_of(e.code, code)).c_str(), from.c_str(),
              to.c_str(), BEL);
}

// One line on the error stream for the entry that was next when the line
// went away while the timer waited for it: nothing was sent.
void report_lost_waiting(const prog_entry& e) {
  std::string when = shown_date_time(e.time_value);
  err_error(
      "run_schedule: %s %s %s was next: the line went away while the timer waited for it; "
      "nothing was sent\n",
      when.c_str(), shown(e.code).c_str(), shown(key_name_of(e.code, code)).c_str());
}

// Why an entry fired after its second: it fell due before the listing of
// its pass.
constexpr const char* BEFORE_START = "it fell due before the program started (caught up)";
constexpr const char* WHILE_STARTING = "it fell due while the program was starting";
constexpr const char* WHILE_UNSYNCED = "it fell due while the clock was not yet synchronised";
constexpr const char* WHILE_RELOADING = "it fell due while the schedule was read again";

// One line on the error stream for an entry that fell due before the
// listing of its pass: while the program connected to the unit and read its
// files, while it waited for a synchronised clock, caught up from before it
// started, or while a reload read the files. It fired at once, this many
// seconds after its time.
void report_late(const prog_entry& e, std::int64_t now, const char* why) {
  std::string when = shown_date_time(e.time_value);
  const long long late = now - e.time_value;
  err_printf("run_schedule: %s %s %s fired %lld second%s late: %s\n", when.c_str(),
             shown(e.code).c_str(), shown(key_name_of(e.code, code)).c_str(), late,
             late == 1 ? "" : "s", why);
}

// The status line of the reading that found the entry due: written after
// the firing, so that the code goes to the unit first.
bool status_after_firing = false;
std::int64_t status_after_firing_at = 0;

void print_status_after_firing() {
  if (status_after_firing) print_status_line(status_after_firing_at);
  status_after_firing = false;
}

// The next local midnight after t, on the program clock.
std::int64_t next_day_change(std::int64_t t) {
  const std::int64_t local = t + platform::kJstOffset;
  std::int64_t day = local / 86400;
  if (local % 86400 < 0) --day;
  return (day + 1) * 86400 - platform::kJstOffset;
}

// The entry a wait ends in firing: its code, and when it went, if the wait
// sent it at its second itself.
struct firing_wait {
  const char* code = nullptr;
  std::int64_t sent_ns = -1;  // on the program clock; -1: the caller fires it
  const prog_entry* entry = nullptr;
  bool recorded = false;  // its sending is in the state file
  // The line went away while the wait went on, before the entry's second:
  // no byte of its code was on its way.
  bool lost_waiting = false;
  // An entry with no pause: its closing CR may go with the firing, once the
  // code is on the wire (closed: it went).
  bool close_at_once = false;
  bool closed = false;
};

// True while the program clock is short of the entry's second: a line lost
// now was lost while the timer waited, not while it sent.
bool before_second_of(std::int64_t due) {
  return platform::current_clock().now_ns() + run_settings.clock_offset * platform::NS_PER_S <
         due * platform::NS_PER_S;
}

// The state file hears of the send before it begins (fired_state.h).
void record_sending_of(firing_wait& firing) {
  if (firing.recorded || !firing.entry) return;
  record_sending(*firing.entry);
  firing.recorded = true;
}

// Waits until `due` by the program clock; false when a large forward step
// of the clock passed over it instead. `now` is the reading taken before the
// entry line; the last day and second are taken from it afresh, so a day
// change during a pause or a send is not counted. With `firing` an entry
// fires when the wait ends: the status line of its second waits for it
// (print_status_after_firing). The last piece of the wait, the one that ends
// on the entry's second, carries the firing: the loop sends it at that
// instant when nothing else came (line/port.h, rs_wait_sending); after a
// wait that ended otherwise the caller fires it.
//
// With a terminal to update the wait idles to each next second. Without
// one it sleeps to the next moment that needs the clock: the entry, or the
// day change (the corrections count them); a control request, a reload and
// a setting of the host clock end it sooner, and the loop sends the
// watchdog's pings meanwhile. A clock faked inside the process steps without
// a word: it is looked at every second (pc_clock::tells_steps).
enum class wait_end { due, missed, replaced };

wait_end wait_until(std::int64_t due, std::int64_t now, std::int16_t& day_changes,
                    clock_watch& watch, firing_wait* firing = nullptr) {
  std::tm t = local_time(now);
  int last_day = t.tm_mday;
  int last_sec = t.tm_sec;
  // After the program set the clock, the next reading comes at once: idling
  // first would sleep to the next second of the moved clock, and an entry
  // due in the second the clock was set to would fire a second late.
  bool clock_set = false;
  while (due > now) {
    serve_requests_before(due);
    if (platform::take_reload_signal() && reload_handler) {
      end_entry_line();  // what the reload prints comes on lines of its own
      reload_handler();
    }
    // A schedule read again replaces the one waited on: a new pass.
    if (replaced) {
      replaced = false;
      return wait_end::replaced;
    }
    // A line that went away ends the wait: the firing that follows finds it
    // gone, and the timer ends.
    if (!clock_set) {
      // The timer's own wait: a request, a reload or a setting of the
      // clock ends it.
      timer_wait waiting;
      const bool each_second =
          platform::current_console().out_is_terminal() || !platform::current_clock().tells_steps();
      const std::int64_t day_change = next_day_change(now);
      std::int64_t until = due < day_change ? due : day_change;
      // With a state file the sleep ends a second before the entry, so that
      // its sending is recorded at the last moment before it goes.
      if (firing && !each_second && until == due && due - now > 1 && !fired_state_file().empty())
        until = due - 1;
      const std::int64_t end_ns = each_second
                                      ? platform::next_second_ns()
                                      : (until - run_settings.clock_offset) * platform::NS_PER_S;
      // Not at a day change: its corrections come before the firing.
      if (firing && due < day_change &&
          end_ns == (due - run_settings.clock_offset) * platform::NS_PER_S) {
        std::int64_t sent_at = 0;
        record_sending_of(*firing);
        const std::int16_t r = unit::fire_key_code_at(
            firing->code, end_ns, &sent_at, firing->close_at_once ? &firing->closed : nullptr);
        if (r == RS_LOST) {
          firing->lost_waiting = before_second_of(due);
          return wait_end::due;
        }
        if (r == 2) {
          firing->sent_ns = sent_at + run_settings.clock_offset * platform::NS_PER_S;
          now = watch.read();
          status_after_firing = true;
          status_after_firing_at = now;
          return wait_end::due;
        }
      } else if (rs_wait(end_ns) == RS_LOST) {
        if (firing) firing->lost_waiting = true;
        return wait_end::due;
      }
    }
    std::int64_t previous = now;
    std::tm previous_t = t;
    now = clock_set ? watch.read_after_setting() : watch.read();
    t = local_time(now);
    clock_set = false;
    // A reading earlier than the one before: only the clock's year fault
    // moves the date; after anything else the wait goes on from the new
    // reading.
    if (now < previous && is_year_rollover(previous_t, t)) {
      fix_year_rollover(t);
      now = watch.read_after_setting();
      t = local_time(now);
    }
    if (t.tm_mday != last_day) {
      ++day_changes;
      clock_set = correct_clock_at_day_change(day_changes);
    }
    const bool new_second = t.tm_sec != last_sec;
    last_day = t.tm_mday;
    last_sec = t.tm_sec;
    if (watch.passed_over(due)) {
      if (new_second) print_status_line(now);
      return wait_end::missed;
    }
    if (!new_second) continue;
    if (firing && due <= now) {
      status_after_firing = true;
      status_after_firing_at = now;
    } else {
      print_status_line(now);
    }
  }
  return wait_end::due;
}

}  // namespace

const timer_record& timer_state() {
  return record;
}

void set_request_handler(timer_request_handler handler) {
  request_handler = std::move(handler);
}

void set_reload_handler(std::function<int()> handler) {
  reload_handler = std::move(handler);
}

void log_between_entries(const std::string& line) {
  platform::console& serving = platform::current_console();
  platform::set_console(&platform::timer_console());
  const prog_entry* reopen = entry_line_open ? open_entry : nullptr;
  end_entry_line();
  out_printf("%s\n", line.c_str());
  if (reopen) {
    print_entry_line(*reopen, " ");
    entry_line_open = true;
  }
  platform::set_console(&serving);
}

void note_schedule_replaced(std::int64_t began) {
  replaced = true;
  replaced_since = began;
}

namespace {
// The boot clock's second at which wait_for_clock_sync stops waiting, while
// it waits; -1 otherwise.
std::int64_t clock_wait_until = -1;

// A Ctrl-C prompt left unanswered holds no firing: the timer (and its wait
// for the clock) goes on while the prompt waits for its answer.
struct prompt_holds_nothing {
  bool before = platform::set_prompt_holds_work(false);
  ~prompt_holds_nothing() { platform::set_prompt_holds_work(before); }
};
}  // namespace

clock_wait wait_for_clock_sync(int seconds) {
  clock_wait w;
  if (seconds <= 0 || platform::clock_synchronised()) return w;
  prompt_holds_nothing prompt_guard;
  out_printf("main: waiting for the clock to be synchronised (at most %d seconds)\n", seconds);
  platform::notify_status("waiting for the clock to be synchronised (at most " +
                          std::to_string(seconds) + " seconds)");
  platform::pc_clock& clock = platform::current_clock();
  record = timer_record{};
  record.started = program_clock();
  w.waited = true;
  w.began = record.started;
  const std::int64_t boot_began = clock.boot_seconds();
  clock_wait_until = boot_began + seconds;
  bool synchronised = false;
  while (clock.boot_seconds() < clock_wait_until) {
    // No entry is waited for on its second meanwhile.
    serve_requests_before(0);
    if (platform::take_reload_signal() && reload_handler) reload_handler();
    replaced = false;               // the first pass lists the tables in place
    if (!idle_second(true)) break;  // the line went away: said, the run ends
    if (platform::clock_synchronised()) {
      synchronised = true;
      break;
    }
  }
  clock_wait_until = -1;
  if (rs_lost()) return w;
  if (!synchronised)
    err_printf("main: the clock is not synchronised after %d seconds; going on with it as it is\n",
               seconds);
  // The host clock's advance beyond the time that passed is its step.
  const std::int64_t now = program_clock();
  if (now - w.began - (clock.boot_seconds() - boot_began) > MISSING_STEP) {
    w.stepped = true;
    const std::int64_t today = next_day_change(now) - 86400;
    if (const std::shared_ptr<week>& in_place = current_week()) {
      for (std::int16_t i = 0; i < in_place->count(); ++i) {
        const prog_entry& e = in_place->entries()[i];
        if (!is_weekly(e) || e.time_value >= today) continue;
        in_place->move_entry(i, (today - e.time_value + ONE_WEEK - 1) / ONE_WEEK * ONE_WEEK);
      }
      in_place->order_entries();
    }
  }
  return w;
}

std::int64_t clock_wait_left() {
  if (clock_wait_until < 0) return -1;
  const std::int64_t left = clock_wait_until - platform::current_clock().boot_seconds();
  return left < 0 ? 0 : left;
}

std::int16_t run_schedule(std::int64_t started, std::int64_t from, std::int64_t unsynced_from) {
  prompt_holds_nothing prompt_guard;
  week_count = 1;
  record = timer_record{};
  // A timer that waited for the clock runs since the wait began.
  record.started = unsynced_from != RUN_NOW ? unsynced_from : program_clock();
  entry_line_open = false;
  status_after_firing = false;
  clock_watch watch;
  // The week the timer walks, and its walk. A reload puts another in place:
  // the timer takes it at the next pass.
  std::shared_ptr<week> walking = current_week();
  week_firings firings(walking);
  // Where the pass before began; single dates after its end were left for
  // this one.
  std::int64_t previous_start = 0;
  bool after_a_pass = false;
  // Single dates beyond the pass's week, left for a later pass.
  bool left_for_later = false;
  std::int16_t day_changes = 0;
  bool pass_replaced = false;
  // The pass after a reload begins when the reload began.
  bool after_reload = false;
  for (;;) {
    if (walking != current_week()) {
      walking = current_week();
      firings = week_firings(walking);
      // The week left behind is freed (unless a listing still walks it):
      // its pages go back to the host.
      platform::give_back_free_memory();
    }
    // A pass: list what is still to come within its week. The first begins
    // when the program started, if that is earlier.
    const std::int64_t listed_at = watch.read();
    std::int64_t start = listed_at;
    if (!after_a_pass && started != RUN_NOW && started < start) start = started;
    if (!after_a_pass && from != RUN_NOW && from < start) start = from;
    if (after_reload && replaced_since < start) start = replaced_since;
    const char* const late_why = after_reload ? WHILE_RELOADING : WHILE_STARTING;
    after_reload = false;
    firings.begin_pass(start, listed_at);
    print_pass_listing(firings);
    // The entries that lie behind the start are skipped by the pass. A
    // weekly one that a large step passed over is reported: it is the next
    // week's firing, moved on at the end of the last pass and passed over
    // too (a step of more than a week). A single date behind the start was
    // taken by an earlier pass and reported there if it was missed, unless
    // that pass left it for a later one.
    if (watch.stepped()) {
      for (const prog_entry* e : firings.behind()) {
        if (!watch.passed_over(e->time_value)) continue;
        bool left_by_previous = after_a_pass && e->time_value > pass_end(previous_start);
        if (is_weekly(*e) || left_by_previous) report_missed(*e, watch);
      }
    }
    previous_start = start;
    after_a_pass = true;
    // The day changes of the pass, for the weekly and monthly corrections.
    // A pass that follows one which left single dates for later goes on
    // with its count: the corrections see the same days as when one pass
    // was held open until the far date had fired.
    if (!left_for_later) day_changes = 0;
    left_for_later = false;

    firing f;
    while (firings.next(&f)) {
      const prog_entry& e = *f.entry;
      // Fired before a restart (or may have been, said at the start).
      if (fired_before(e)) continue;
      std::int64_t now = watch.read();
      if (watch.passed_over(e.time_value)) {
        report_missed(e, watch);
        continue;
      }
      // In the journal each line is an entry: the entry's line is written
      // once it fired, whole; a missed one is named by its own line.
      const bool whole_lines = platform::current_console().out_is_journal();
      if (f.listed && !whole_lines) {
        print_entry_line(e, " ");
        entry_line_open = true;
        open_entry = &e;
      }
      tell_status(e);

      firing_wait firing{e.code};
      firing.close_at_once = f.pause == 0;
      firing.entry = &e;
      const wait_end end = wait_until(e.time_value, now, day_changes, watch, &firing);
      if (end == wait_end::replaced) {
        end_entry_line();
        pass_replaced = true;
        break;
      }
      if (end == wait_end::missed) {
        end_entry_line();
        report_missed(e, watch);
        continue;
      }
      // The line went away while the timer waited for the entry: nothing
      // was on its way to the unit. The entry is named, as the one that was
      // next; a restart catches it up.
      if (firing.lost_waiting) {
        end_entry_line();
        record_not_sent(e);
        report_lost_waiting(e);
        return 1;
      }
      entry_line_open = false;

      // Fire: CR, the key code, CR. A line that went away has said so:
      // the timer ends.
      const std::int64_t due_ns = e.time_value * platform::NS_PER_S;
      std::int64_t fired_ns = firing.sent_ns;
      if (fired_ns < 0) {
        record_sending_of(firing);
        fired_ns =
            platform::current_clock().now_ns() + run_settings.clock_offset * platform::NS_PER_S;
        unit::fire_key_code(e.code);
        platform::let_others_run();
      }
      print_status_after_firing();
      if (rs_lost()) {
        // The code did not go: a restart catches it up.
        record_not_sent(e);
        // The entry's line ends with what happened, not "...Done".
        if (f.listed) {
          if (whole_lines)
            print_entry_line(e, " the code did not reach the unit: the line went away\n");
          else
            out_printf("the code did not reach the unit: the line went away\n");
        }
        return 1;
      }
      record_firing(e);
      record.fired = true;
      record.last_at = e.time_value;
      record.last_code = e.code;
      record.late_ms = (fired_ns - due_ns) / 1000000;
      if (f.listed) {
        if (whole_lines)
          print_entry_line(e, " ...Done\a\n");  // one write
        else
          out_printf("...Done%c\n", BEL);
      }
      if (f.reason == firing_reason::caught_up) {
        const char* why = late_why;
        if (late_why == WHILE_STARTING && started != RUN_NOW && e.time_value <= started)
          why = BEFORE_START;
        else if (late_why == WHILE_STARTING && unsynced_from != RUN_NOW &&
                 e.time_value > unsynced_from)
          why = WHILE_UNSYNCED;
        report_late(e, watch.read(), why);
      }

      debug_printf("sleep time = %d\n", f.pause);
      if (!firing.closed) {
        wait_seconds(f.pause);
        unit::fire_closing_cr();
      }
      if (rs_lost()) return 1;
    }

    // A schedule read again: a new pass from now, on the new week.
    if (pass_replaced) {
      pass_replaced = false;
      after_reload = true;
      left_for_later = false;
      --week_count;  // the new listing is of the same week
      continue;
    }
    left_for_later = firings.left_for_later();

    // End of the pass: weekly entries move on a week. Only single dates
    // beyond the week left: the pass ends at the end of its week, and the
    // next one lists from there. Nothing left: the timer ends.
    switch (firings.end_pass()) {
      case week_firings::pass_end_is::moved_on:
        walking->move_on();
        continue;
      case week_firings::pass_end_is::timer_ends:
        return 1;
      case week_firings::pass_end_is::wait_for_week_end:
        wait_until(pass_end(start), watch.read(), day_changes, watch);
        if (rs_lost()) return 1;
        continue;
    }
  }
}

}  // namespace keytimer
