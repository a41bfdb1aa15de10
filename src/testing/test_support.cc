/*
 * Runs timer code under test without ending the process or sleeping through its waits. Process end
 * becomes an exception carrying the status, which is turned back into a plain return value. The
 * fake clock's wait plays the main loop: each pass takes one pending signal, looks at the line,
 * then the prompt, then the deadline, and moves the time on a second if nothing ended the wait.
 * Accepted date and time settings move that same clock and are recorded as text.
 */
#include "testing/test_support.h"

#include <poll.h>
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "line/line_backend.h"
#include "line/port.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/tty.h"
#include "timer/listing.h"

namespace keytimer::testing {
namespace {

void throw_status(int status) {
  throw process_ended{status};
}

}  // namespace

int exit_status_of(const std::function<void()>& f) {
  // The catcher goes away however f ends, another exception included.
  struct catcher_guard {
    catcher_guard() { platform::set_process_end_catcher(throw_status); }
    ~catcher_guard() { platform::set_process_end_catcher(nullptr); }
  } guard;
  try {
    f();
  } catch (const process_ended& e) {
    return e.status;
  }
  return -1;
}

// A status of 0 or more means the process end was caught; -1 means the job returned, so its own
// result counts, cut to 8 bits (256 becomes 0).
int status_of(std::int16_t (*job)(const char* program_name)) {
  std::int16_t result = 0;
  int ended = exit_status_of([&] { result = job("keytimer"); });
  return ended >= 0 ? ended : static_cast<std::uint8_t>(result);
}

date_time_buffers::date_time_buffers() {
  char** buffer[6] = {&year, &mon, &day, &hour, &min, &sec};
  for (int i = 0; i < 6; ++i) {
    text_[i].assign(i == 0 ? 5 : 3, '\0');
    *buffer[i] = text_[i].data();
  }
}

// The pointers are cleared before the members, and with them the buffers, are destroyed.
date_time_buffers::~date_time_buffers() {
  year = mon = day = hour = min = sec = nullptr;
}

int capture_console::read_byte() {
  // The cast keeps a byte such as 0xFF at 255, apart from the -1 that marks the end of input.
  if (input_pos < input.size()) return static_cast<unsigned char>(input[input_pos++]);
  return -1;
}

platform::woke fake_clock::wait(const platform::waiting& w) {
  const std::int64_t start = now_ns();
  bool slept = false;
  for (long jumps = 0;;) {
    if (!signals.empty()) {
      int sig = signals.front();
      signals.erase(signals.begin());
      if (sig == SIGINT)
        platform::open_prompt();
      else if (sig == SIGUSR1)
        platform::ask_reload();
      else
        platform::end_by_signal(sig);
    }
    line_backend& real = port_line();
    const fake_wire* l = dynamic_cast<const fake_wire*>(&real);
    if (!l && w.line_in && real.is_open() && real.fd() >= 0) {
      // A real line (a test's pseudo-terminal): bytes may come meanwhile.
      pollfd p{real.fd(), POLLIN, 0};
      // Blocks for up to 100 ms of real time, so the peer gets a chance to write before the fake
      // clock jumps.
      if (poll(&p, 1, 100) > 0) return platform::woke::line_in;
    }
    if (l && l->open_now()) {
      if (w.line_in && l->readable()) return platform::woke::line_in;
      if ((w.line_in || w.line_gone) && l->hung_up()) return platform::woke::line_gone;
      if (w.line_out && l->writable() && !platform::prompt_holds_work())
        return platform::woke::line_out;
    }
    if (platform::prompt_open()) {
      auto* c = dynamic_cast<capture_console*>(&platform::current_console());
      if (!(c && c->input_open && c->input_pos >= c->input.size())) {
        // At the end of the input this hands over -1. The next pass looks at signals and the line
        // again before any time goes by.
        platform::answer_prompt(platform::current_console().read_byte());
        continue;
      }
      // No answer yet: a job waits for it; the timer goes on.
      if (platform::prompt_holds_work()) {
        if (++jumps > 1000000) throw std::runtime_error("fake_clock: the prompt is never answered");
        idle();
        continue;
      }
    }
    // A reading below the start means the clock was set back during the wait; returning lets the
    // caller read it again instead of idling up to the old deadline.
    if (now_ns() >= w.until_ns || now_ns() < start) return platform::woke::time;
    if (w.until_ns == platform::NO_DEADLINE && ++jumps > 1000000)
      throw std::runtime_error("fake_clock: a wait with no deadline, and nothing comes");
    if (!slept) ++sleeps;
    slept = true;
    idle();
  }
}

std::int64_t jst(int year, int month, int day, int hour, int minute, int second) {
  return platform::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
             86400 +
         hour * 3600 + minute * 60 + second - platform::kJstOffset;
}

bool fake_clock::set_date(int year, int month, int day) {
  if (!platform::dos_date_valid(year, month, day)) return false;
  std::int64_t local = now_ + platform::kJstOffset;
  // The remainder of a negative count is negative, so a day is added: -1 gives 86399, the last
  // second of the day before.
  std::int64_t into_day = ((local % 86400) + 86400) % 86400;
  now_ = platform::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
             86400 +
         into_day - platform::kJstOffset;
  char text[32];
  std::snprintf(text, sizeof text, "date %04d-%02d-%02d", year, month, day);
  settings.push_back(text);
  return true;
}

bool fake_clock::set_time(int hour, int minute, int second, int hundredths) {
  if (!platform::dos_time_valid(hour, minute, second, hundredths)) return false;
  std::int64_t local = now_ + platform::kJstOffset;
  // Local second 90061 is 3661 into its day, so the day starts at 86400.
  std::int64_t day_start = local - (((local % 86400) + 86400) % 86400);
  now_ = day_start + hour * 3600 + minute * 60 + second - platform::kJstOffset;
  char text[32];
  std::snprintf(text, sizeof text, "time %02d:%02d:%02d.%02d", hour, minute, second, hundredths);
  settings.push_back(text);
  return true;
}

std::vector<std::string> listed_lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(end, from)) != std::string::npos; from = at + end.size()) {
    // The search starts before the match, or it would find the match's own newline. In "ab\ncd\n"
    // with "\n", the second match at 5 finds the newline at 2, which lies before `from` (3), so
    // the line starts at 3.
    std::size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
    start = start == std::string::npos || start < from ? from : start + 1;
    std::string line = text.substr(start, at - start);
    if (line.find("Last sorted date") == std::string::npos && !line.empty() && line[0] != '-')
      lines.push_back(line);
  }
  return lines;
}

}  // namespace keytimer::testing
