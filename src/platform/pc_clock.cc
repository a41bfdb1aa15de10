/*
 * Keeps the program's clock as the host's realtime plus one offset in nanoseconds, and picks which
 * clock the program uses. Setting the date or time checks the values, works out the wanted local
 * time and stores the offset that yields it; later readings add that offset. Callers reach the
 * clock through current_clock, which gives the installed one or else the single host clock.
 */
#include "platform/pc_clock.h"

#include <dlfcn.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/loop.h"

namespace keytimer::platform {
namespace {

constexpr std::int64_t kNs = 1000000000;

std::int64_t host_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kNs + ts.tv_nsec;
}

// C++ division cuts toward zero; this rounds down, so times before 1970 fall in the right day. For
// -1 / 86400 the quotient 0 leaves remainder -1 and becomes -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

class host_pc_clock : public pc_clock {
 public:
  std::int64_t now() override { return floor_div(pc_ns(), kNs); }
  std::int64_t now_ns() override { return pc_ns(); }
  woke wait(const waiting& w) override { return host_wait(w); }

  std::int64_t boot_seconds() override {
    timespec ts;
    // Kernels before 2.6.39 have no CLOCK_BOOTTIME: the monotonic clock
    // then stands in, blind only to suspend.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec);
  }

  bool tells_steps() override {
    static const bool told = host_clock_steps_wake() && !clock_faked_in_process();
    return told;
  }

  std::int64_t host_realtime_ns(std::int64_t pc_ns) override {
    static const bool faked = clock_faked_in_process();
    return faked ? -1 : pc_ns - offset_;
  }

  void pause_ms(int ms) override {
    waiting w;
    // The deadline is fixed once, so a wait that ends for another reason resumes without starting
    // the pause afresh.
    w.until_ns = pc_ns() + static_cast<std::int64_t>(ms) * 1000000;
    while (host_wait(w) != woke::time) {
    }
  }

  bool set_date(int year, int month, int day) override {
    if (!dos_date_valid(year, month, day)) return false;
    std::int64_t host = host_ns();
    std::int64_t local = host + offset_ + kJstOffset * kNs;
    std::int64_t into_day = local - floor_div(local, 86400 * kNs) * 86400 * kNs;
    std::int64_t new_local = days_from_civil(year, month, day) * 86400 * kNs + into_day;
    // Replaces the old offset and does not add to it: new_local was built from a time that already
    // contains it.
    offset_ = (new_local - kJstOffset * kNs - host);
    return true;
  }

  bool set_time(int hour, int minute, int second, int hundredths) override {
    if (!dos_time_valid(hour, minute, second, hundredths)) return false;
    std::int64_t host = host_ns();
    std::int64_t local = host + offset_ + kJstOffset * kNs;
    std::int64_t day_start = floor_div(local, 86400 * kNs) * 86400 * kNs;
    std::int64_t new_local = day_start + (hour * 3600 + minute * 60 + second) * kNs +
                             static_cast<std::int64_t>(hundredths) * 10000000;
    // With the host at the epoch and no offset, local time is 09:00; setting 08:00 gives 8 h - 9 h
    // - 0, an offset of minus one hour.
    offset_ = (new_local - kJstOffset * kNs - host);
    return true;
  }

 private:
  std::int64_t pc_ns() { return host_ns() + offset_; }
  std::int64_t offset_ = 0;
};

pc_clock* installed = nullptr;

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so the leap day comes last. 1970-01-01 becomes year 1969: era 4,
  // year 369 of it, day 306, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool dos_date_valid(int year, int month, int day) {
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1) return false;
  static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= len[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool dos_time_valid(int hour, int minute, int second, int hundredths) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
         hundredths >= 0 && hundredths <= 99;
}

bool clock_faked_in_process() {
  const char* preload = std::getenv("LD_PRELOAD");
  if (!preload || !*preload) return false;
  // The lookup follows the default search order, and dladdr then names the library that holds the
  // function found.
  void* resolved = dlsym(RTLD_DEFAULT, "clock_gettime");
  Dl_info info{};
  if (!resolved || dladdr(resolved, &info) == 0 || !info.dli_fname) return false;
  const char* slash = std::strrchr(info.dli_fname, '/');
  const char* from = slash ? slash + 1 : info.dli_fname;
  // The entries of LD_PRELOAD, apart by colons or blanks, by their file names.
  for (const char* p = preload; *p;) {
    while (*p == ':' || *p == ' ') ++p;
    const char* end = p;
    while (*end && *end != ':' && *end != ' ') ++end;
    const char* name = p;
    for (const char* q = p; q < end; ++q)
      if (*q == '/') name = q + 1;
    const std::size_t n = static_cast<std::size_t>(end - name);
    // Equal length is required, so libx.so does not match libx.so.1; the empty name after a
    // trailing separator is passed over.
    if (n > 0 && std::strlen(from) == n && std::strncmp(from, name, n) == 0) return true;
    p = end;
  }
  return false;
}

std::int64_t next_second_ns() {
  // An exact second still moves on: 5.0 s gives 6 s, as 5.3 s does.
  return (floor_div(current_clock().now_ns(), kNs) + 1) * kNs;
}

pc_clock& host_clock() {
  static host_pc_clock c;
  return c;
}

pc_clock& current_clock() {
  return installed ? *installed : host_clock();
}

void set_clock(pc_clock* c) {
  // Only the pointer is kept, so the caller's clock must stay alive until another is set.
  installed = c;
}

}  // namespace keytimer::platform
