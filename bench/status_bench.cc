// What a --status request costs the timer for the largest table (prog_num
// 32767): the listing of its next firings (5, as a status without a count
// asks) walked whole, with the output going to /dev/null. Beside it, in the
// same run, the reference: the same five entry lines printed straight, which
// is what the walk cannot do without. The schedule is a busy user's: a third
// weekly entries on 1000 distinct minutes of the week, the rest single dates
// spread over a year, many sharing a second.
//
// Target: a request at most 0.1 ms of the timer's CPU.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "files/schedule.h"
#include "platform/console.h"
#include "settings/run_settings.h"
#include "timer/listing.h"
#include "timer/next_firings.h"
#include "timer/week.h"

namespace {

using namespace keytimer;

constexpr int kProgNum = 32767;
constexpr std::int64_t kStart = 712300000;  // 1992-07-29, Wednesday
constexpr int kCount = 5;

class null_console : public platform::console {
 public:
  null_console() : fd_(::open("/dev/null", O_WRONLY)) {}
  ~null_console() override { ::close(fd_); }
  void write(int, const char* data, std::size_t size) override {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n <= 0) return;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  bool out_is_terminal() override { return false; }
  bool utf8_display() override { return false; }
  int read_byte() override { return -1; }
  int input_fd() override { return -1; }

 private:
  int fd_;
};

// The CPU time of this thread, in nanoseconds.
double cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

}  // namespace

int main() {
  std::vector<prog_entry> entries(kProgNum);
  std::vector<std::int16_t> order(kProgNum);
  std::vector<dic_entry> dictionary(DIC_NUM);
  std::vector<std::string> texts;
  char buffers[6][8] = {};
  for (int i = 0; i < DIC_NUM; ++i) {
    std::snprintf(dictionary[i].key_code, sizeof dictionary[i].key_code, "%d", i + 1);
    std::snprintf(dictionary[i].key_name, sizeof dictionary[i].key_name, "Key number %d", i + 1);
  }
  std::mt19937 rng(7);
  texts.reserve(kProgNum);
  for (int i = 0; i < kProgNum; ++i) {
    prog_entry& e = entries[i];
    if (i % 3 == 0) {
      e.flags = static_cast<std::uint8_t>(1u << (rng() % 7));
      e.time_value = kStart + 60 + static_cast<std::int64_t>(rng() % 1000) * 600;
    } else {
      e.time_value = kStart + 60 + static_cast<std::int64_t>(rng() % (365 * 24 * 60)) * 60;
    }
    e.flags |= SHORT_LIST_MARK;
    e.wait_sec = static_cast<std::uint8_t>(rng() % 10);
    texts.push_back(std::to_string(rng() % 100 + 1));
    e.code = texts.back().c_str();
    e.comment = "Wake up and switch on the lights";
  }
  year = buffers[0];
  mon = buffers[1];
  day = buffers[2];
  hour = buffers[3];
  min = buffers[4];
  sec = buffers[5];
  put_week(week::over(entries.data(), kProgNum, order.data(), dictionary.data()));
  null_console console;
  platform::set_console(&console);

  // The five lines the walk prints, printed straight.
  std::vector<prog_entry> first(entries.begin(), entries.end());
  std::sort(first.begin(), first.end(),
            [](const prog_entry& a, const prog_entry& b) { return a.time_value < b.time_value; });
  constexpr int kRounds = 2000;
  double t0 = cpu_ns();
  for (int r = 0; r < kRounds; ++r)
    for (int k = 0; k < kCount; ++k) print_entry_line(first[k], "\n");
  const double reference = (cpu_ns() - t0) / kRounds;

  int listed = 0;
  t0 = cpu_ns();
  for (int r = 0; r < kRounds; ++r) {
    next_firings_walk walk(kStart + r, kCount);
    while (!walk.step(256)) {
    }
    listed += walk.result().listed;
  }
  const double request = (cpu_ns() - t0) / kRounds;
  platform::set_console(nullptr);
  put_week(nullptr);
  if (listed != kRounds * kCount) {
    std::printf("status: the walk listed %d lines, not %d\n", listed, kRounds * kCount);
    return 1;
  }
  std::printf(
      "prog_num %d, a status request's listing of %d next firings, CPU time:\n"
      "  the walk %.4f ms, the %d lines printed straight %.4f ms, ratio %.1fx "
      "(target at most 0.1 ms: %s)\n",
      kProgNum, kCount, request / 1e6, kCount, reference / 1e6, request / reference,
      request <= 1e5 ? "met" : "MISSED");
  return 0;
}
