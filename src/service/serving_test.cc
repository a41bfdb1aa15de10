#include "service/serving.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/control_socket.h"
#include "platform/pc_clock.h"
#include "settings/run_settings.h"
#include "testing/device_fixture.h"
#include "timer/listing.h"
#include "unit/key_data.h"
#include "unit/key_verify.h"
#include "unit/unit_commands.h"

namespace keytimer {
namespace {

constexpr std::int64_t NS = platform::NS_PER_S;

std::string key_of(int k) {
  return std::to_string(k / 41) + "," + std::to_string(k % 41);
}

// Every key of the unit holds 64 items: read whole at 9600 baud, with the
// handshake before each key, the 246 keys take 77 s.
std::string full_key(int) {
  std::string items;
  for (int i = 0; i < 64; ++i) items += "A5";
  return items;
}

// The fixture's clock, paced at the line's rate: every byte that goes
// either way between the program and the unit takes 10 bits at 9600 baud.
class wire_clock : public testing::fake_clock {
 public:
  wire_clock(std::int64_t start, const long& bytes) : fake_clock(start), bytes_(bytes) {}
  std::int64_t now_ns() override {
    return fake_clock::now() * NS + part_ns_ + (bytes_ - mark_) * NS / BYTES_PER_S;
  }
  std::int64_t now() override { return now_ns() / NS; }
  // The clock reaches t_ns, the wire's time so far taken into it.
  void jump_to_ns(std::int64_t t_ns) {
    set(t_ns / NS);
    part_ns_ = t_ns % NS;
    mark_ = bytes_;
  }
  void jump_to(std::int64_t t) { jump_to_ns(t * NS); }

 private:
  static constexpr long BYTES_PER_S = 960;
  const long& bytes_;
  long mark_ = 0;
  std::int64_t part_ns_ = 0;
};

// A reading of the unit's keys in steps, as the running timer serves it:
// the job's name in its lines, and one step (the keys from request.step
// on, each record given to `take`, with the gate); false when it stopped.
struct stepped_job {
  const char* what;
  std::function<bool(platform::control_request&, const key_gate_fn&,
                     const std::function<void(const std::string&, const std::string&)>&)>
      step;
};

class ServiceSteps : public testing::device_fixture {
 protected:
  ServiceSteps() {
    forget_unit_keys();
    for (int k = 0; k < 246; ++k) unit.keys[key_of(k)] = full_key(k);
    // Each byte sent, and what the unit answers to it.
    auto to_unit = line.on_send;
    line.on_send = [this, to_unit](std::uint8_t byte) {
      const std::size_t before = line.input.size();
      to_unit(byte);
      wire_bytes += 1 + static_cast<long>(line.input.size() - before);
    };
    open_port();
  }
  ~ServiceSteps() override { forget_unit_keys(); }

  long wire_bytes = 0;
  wire_clock paced{testing::jst(2027, 1, 1, 7, 0, 0), wire_bytes};
  testing::date_time_buffers buffers;
};

// A unit of full keys, whose whole reading takes 77 s, and an entry every
// 20 s; the timer has read none of the keys before, so it reckons each as
// not used (40 bytes) while each takes 300. The
// reading goes key by key; before a key whose reading could reach into the
// 2 s before the next entry it steps aside, the entry fires on its second
// (the clock jumps to it, the unit hears CR 12 CR and the closing CR), and
// the reading goes on with that key. Every record comes once, in order, as
// a reading without firings gives them; the unit hears each firing between
// two keys' dialogues; the client hears one line for each step aside.
TEST_F(ServiceSteps, AWholeReadingStepsAsideForEachFiringAndGoesOn) {
  const stepped_job jobs[] = {
      {"-save",
       [](platform::control_request& request, const key_gate_fn& gate,
          const std::function<void(const std::string&, const std::string&)>& take) {
         return read_save_records(
                    "save_data_all", false, nullptr,
                    [&take](const char* keynum, const std::string& line) {
                      take(keynum, line);
                      return true;
                    },
                    &request.step, gate)
             .empty();
       }},
      {"--verify",
       [](platform::control_request& request, const key_gate_fn& gate,
          const std::function<void(const std::string&, const std::string&)>& take) {
         const std::int16_t r = read_unit_keys(
             "verify_data_all", nullptr,
             [&take](const char* keynum, const char* line) { take(keynum, line); }, &request.step,
             gate);
         return r == 0 || r == KEYS_LEFT;
       }},
  };
  for (const stepped_job& job : jobs) {
    SCOPED_TRACE(job.what);
    forget_unit_keys();
    console.err.clear();
    unit.lines.clear();
    const std::int64_t start = paced.now();
    const long bytes_before = wire_bytes;
    platform::control_request request;
    std::string records;
    std::vector<int> aside_at;  // the key each step aside was before
    std::vector<std::int64_t> firings;
    std::int64_t next_at = start + 20;
    for (;;) {
      ASSERT_TRUE(job.step(request, step_gate(request, job.what, true, next_at),
                           [&records](const std::string& keynum, const std::string& line) {
                             records += "/r " + keynum + "\n" + line + "\n";
                           }));
      if (request.step == 246) break;
      ASSERT_LT(aside_at.size(), 10u);
      // It stepped aside at least a second before the entry, and took the
      // time up to 3 s before it.
      EXPECT_LE(paced.now_ns(), (next_at - 1) * NS);
      EXPECT_GT(paced.now_ns(), (next_at - 3) * NS);
      aside_at.push_back(request.step);
      // Offered again before the firing, it still waits, without a word.
      ASSERT_TRUE(job.step(request, step_gate(request, job.what, true, next_at),
                           [](const std::string&, const std::string&) { FAIL(); }));
      EXPECT_EQ(aside_at.back(), request.step);
      paced.jump_to(next_at);
      ASSERT_EQ(1, unit::fire_key_code("12"));
      ASSERT_EQ(1, unit::fire_closing_cr());
      firings.push_back(next_at);
      next_at += 20;
    }
    // The keys' dialogues alone took more than 70 s: four entries fell due
    // in the reading, and none waited for it.
    EXPECT_GT((wire_bytes - bytes_before) / 960, 70);
    EXPECT_EQ(4u, firings.size());
    EXPECT_EQ(testing::all_keys_file(full_key), records);

    std::string err;
    std::vector<std::string> lines;
    std::size_t firing = 0;
    for (int k = 0; k < 246; ++k) {
      if (firing < aside_at.size() && aside_at[firing] == k) {
        err += std::string("keytimer: ") + job.what + " steps aside at key " + key_of(k) +
               " for the firing at " + shown_date_time(firings[firing]) + "; it goes on after it\n";
        lines.insert(lines.end(), {"", "12", ""});
        ++firing;
      }
      err += "Key " + key_of(k) + " (data number = 64)\n";
      lines.insert(lines.end(), {"c", "/c", "/XE Pondwinter FOB.", "/r " + key_of(k)});
    }
    EXPECT_EQ(err, console.err);
    EXPECT_EQ(lines, unit.lines);
  }
}

// The decision before one key (-save -key 2,17 on the driver path: no
// handshake; a key not read yet is reckoned as not used, 12 bytes, 113 ms
// on the wire with the margin): it goes when it ends 2 s before the entry;
// else it waits, saying so once. A key the timer has read is reckoned with
// its items (64: 270 bytes, 409 ms with the margin).
TEST_F(ServiceSteps, OneKeyGoesWhenItEndsTwoSecondsBeforeTheEntry) {
  const std::int64_t entry = paced.now() + 10;
  const std::string waits =
      "keytimer: -save waits for the firing at " + shown_date_time(entry) + "; it goes after it\n";
  const struct {
    const char* what;
    std::int64_t before_ms;  // the time to the entry when asked
    bool known;              // the timer has read the key
    bool goes;
  } cases[] = {
      {"3 s before", 3000, false, true},
      {"2.113 s before", 2113, false, true},
      {"2.112 s before", 2112, false, false},
      {"known, 2.409 s before", 2409, true, true},
      {"known, 2.408 s before", 2408, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_unit_keys();
    if (c.known) note_key_items("2,17", ("40" + full_key(0)).c_str());
    console.err.clear();
    paced.jump_to_ns(entry * NS - c.before_ms * 1000000);
    ASSERT_EQ(entry * NS - c.before_ms * 1000000, paced.now_ns());
    platform::control_request request;
    for (int offer = 0; offer < 2; ++offer)
      EXPECT_EQ(c.goes, step_gate(request, "-save", false, entry)("2,17"));
    EXPECT_EQ(c.goes ? "" : waits, console.err);
    // With no entry to wait for, any key goes.
    EXPECT_TRUE(step_gate(request, "-save", false, 0)("2,17"));
  }
}

}  // namespace
}  // namespace keytimer
