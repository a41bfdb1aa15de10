// How the schedule's sort and one listing pass compare with the stable bubble
// sort the timer first used, for the largest table (prog_num 32767).
//
// Checks first that sort_entries gives exactly the bubble sort's order (and
// that a listing pass prints the same bytes) on random tables with many equal
// times, then times: the bubble sort, sort_entries, and one whole
// print_sorted_database pass with the output going to /dev/null, against the
// same pass with the bubble sort in place of sort_entries. The pass is timed
// both with the bytes passed as they are (C locale) and converted for a UTF-8
// terminal.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "files/schedule.h"
#include "platform/console.h"
#include "settings/run_settings.h"
#include "timer/listing.h"

namespace {

using namespace keytimer;

constexpr int kProgNum = 32767;
constexpr std::int64_t kStart = 712300000;  // 1992-07-29, Wednesday

// The stable bubble sort over the index table, as the timer did it.
void bubble_sort(const prog_entry* table, std::int16_t* order, std::int16_t count) {
  for (std::int16_t k = 0; k < count; ++k) order[k] = k;
  for (int i = 1; i < count; ++i)
    for (int j = count - 1; j >= i; --j)
      if (table[order[j]].time_value < table[order[j - 1]].time_value)
        std::swap(order[j], order[j - 1]);
}

// A console that writes to /dev/null or records, with a chosen display mode.
class bench_console : public platform::console {
 public:
  explicit bench_console(bool utf8) : utf8_(utf8), fd_(::open("/dev/null", O_WRONLY)) {}
  ~bench_console() override { ::close(fd_); }
  void write(int, const char* data, std::size_t size) override {
    if (record) {
      recorded.append(data, size);
      return;
    }
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n <= 0) return;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  bool out_is_terminal() override { return false; }
  bool utf8_display() override { return utf8_; }
  int read_byte() override { return -1; }
  int input_fd() override { return -1; }
  bool record = false;
  std::string recorded;

 private:
  bool utf8_;
  int fd_;
};

// The schedule of a busy user: `n` entries on 1000 distinct minutes (so many
// share a time), codes named by a full dictionary, a quarter of the comments
// in Japanese.
struct schedule_tables {
  std::vector<prog_entry> entries;
  std::vector<std::int16_t> order;
  std::vector<dic_entry> dictionary;
  std::vector<std::string> texts;
  char buffers[6][8] = {};

  explicit schedule_tables(int n, unsigned seed) : entries(n), order(n), dictionary(DIC_NUM) {
    std::mt19937 rng(seed);
    for (int i = 0; i < DIC_NUM; ++i) {
      std::snprintf(dictionary[i].key_code, sizeof dictionary[i].key_code, "%d", i + 1);
      std::snprintf(dictionary[i].key_name, sizeof dictionary[i].key_name, "Key number %d", i + 1);
    }
    texts.reserve(2 * n);
    for (int i = 0; i < n; ++i) {
      prog_entry& e = entries[i];
      e.time_value = kStart + 3600 + static_cast<std::int64_t>(rng() % 1000) * 60;
      e.wait_sec = static_cast<std::uint8_t>(rng() % 10);
      e.flags = SHORT_LIST_MARK;
      texts.push_back(std::to_string(rng() % 100 + 1));  // some codes have no name
      e.code = texts.back().c_str();
      texts.push_back(i % 4 == 0
                          ? "\x8b\x4e\x8f\xb0\x82\xb5\x82\xc4\x8f\xc6\x96\xbe"  // 起床して照明
                          : "Wake up and switch on the lights");
      e.comment = texts.back().c_str();
    }
  }
  void install() {
    prog = entries.data();
    real_prog_num = static_cast<std::int16_t>(entries.size());
    sort_table = order.data();
    code = dictionary.data();
    year = buffers[0];
    mon = buffers[1];
    day = buffers[2];
    hour = buffers[3];
    min = buffers[4];
    sec = buffers[5];
  }
};

// sort_entries against the bubble sort, and the listings they give, on
// random tables with many equal times. False (after a message) on any
// difference.
bool orders_agree() {
  std::mt19937 rng(1992);
  for (int n : {0, 1, 2, 3, 10, 100, 1000, 5000, kProgNum}) {
    for (int distinct : {1, 3, 1000}) {
      if (n == kProgNum && distinct == 3) continue;  // keeps the check under a few seconds
      std::vector<prog_entry> table(n);
      for (auto& e : table) e.time_value = kStart + static_cast<std::int64_t>(rng() % distinct);
      std::vector<std::int16_t> bubble(n), fast(n);
      bubble_sort(table.data(), bubble.data(), static_cast<std::int16_t>(n));
      sort_entries(table.data(), fast.data(), static_cast<std::int16_t>(n));
      if (bubble != fast) {
        std::printf("ORDER MISMATCH: %d entries, %d distinct times\n", n, distinct);
        return false;
      }
    }
  }
  for (bool utf8 : {false, true}) {
    schedule_tables s(3000, 7);
    s.install();
    bench_console c(utf8);
    c.record = true;
    platform::set_console(&c);
    print_sorted_database(kStart);
    std::string fast = c.recorded;
    c.recorded.clear();
    week_count = 1;
    bubble_sort(prog, sort_table, real_prog_num);
    list_sorted_entries(kStart);
    platform::set_console(nullptr);
    // The last line shows the clock of its own moment.
    auto entry_lines = [](const std::string& out) {
      return out.substr(0, out.rfind('\n', out.size() - 2));
    };
    if (entry_lines(fast) != entry_lines(c.recorded) || fast.size() < 3000 * 40) {
      std::printf("LISTING MISMATCH (%s display)\n", utf8 ? "UTF-8" : "raw");
      return false;
    }
  }
  std::printf("orders agree: sort_entries gives the bubble sort's order and listing\n");
  return true;
}

void BM_BubbleSort(benchmark::State& state) {
  schedule_tables s(kProgNum, 1);
  for (auto _ : state) {
    bubble_sort(s.entries.data(), s.order.data(), kProgNum);
    benchmark::DoNotOptimize(s.order.data());
  }
}
BENCHMARK(BM_BubbleSort)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SortEntries(benchmark::State& state) {
  schedule_tables s(kProgNum, 1);
  for (auto _ : state) {
    sort_entries(s.entries.data(), s.order.data(), kProgNum);
    benchmark::DoNotOptimize(s.order.data());
  }
}
BENCHMARK(BM_SortEntries)->Unit(benchmark::kMillisecond);

// One listing pass over the whole table; arg 0 the raw display, 1 UTF-8;
// the bubble variant sorts with the bubble sort instead.
template <bool kBubble>
void BM_Pass(benchmark::State& state) {
  schedule_tables s(kProgNum, 1);
  s.install();
  bench_console c(state.range(0) == 1);
  platform::set_console(&c);
  for (auto _ : state) {
    week_count = 1;
    if (kBubble) {
      bubble_sort(prog, sort_table, real_prog_num);
      benchmark::DoNotOptimize(list_sorted_entries(kStart));
    } else {
      benchmark::DoNotOptimize(print_sorted_database(kStart));
    }
  }
  platform::set_console(nullptr);
}
BENCHMARK_TEMPLATE(BM_Pass, true)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_TEMPLATE(BM_Pass, false)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Keeps the console report and notes each benchmark's time per iteration.
class noting_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      ms[r.benchmark_name()] =
          r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e3;
  }
  // The time of the benchmark whose name begins with `prefix`.
  double of(const std::string& prefix) const {
    for (const auto& [name, t] : ms)
      if (name.compare(0, prefix.size(), prefix) == 0) return t;
    return 0;
  }
  std::map<std::string, double> ms;
};

}  // namespace

int main(int argc, char** argv) {
  if (!orders_agree()) return 1;
  benchmark::Initialize(&argc, argv);
  noting_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double bubble = reporter.of("BM_BubbleSort"), fast = reporter.of("BM_SortEntries");
  std::printf("\nprog_num %d, times of one call:\n", kProgNum);
  std::printf("  sort: bubble sort %.2f ms, sort_entries %.3f ms, ratio %.0fx\n", bubble, fast,
              bubble / fast);
  for (int arg : {0, 1}) {
    const std::string suffix = "/" + std::to_string(arg);
    const double old_pass = reporter.of("BM_Pass<true>" + suffix);
    const double new_pass = reporter.of("BM_Pass<false>" + suffix);
    const double ratio = old_pass / new_pass;
    std::printf(
        "  print_sorted_database pass to /dev/null (%s display): with bubble sort %.2f ms, "
        "with sort_entries %.2f ms, ratio %.1fx (target under 100 ms and at least 20x: %s)\n",
        arg ? "UTF-8" : "raw", old_pass, new_pass, ratio,
        new_pass < 100 && ratio >= 20 ? "met" : "MISSED");
  }
  return 0;
}
