// What a key data backup costs: a full 246-key save and a full load against
// unitsim pacing both directions at 9600 baud.
//
// For each job it prints the wall time divided by the time the bytes
// exchanged need on the wire at 9600 baud (10 bits a character, both
// directions counted, from the bytes of the dialogue), and the CPU time of
// keytimer as a share of the wall time. A reference measured in the same run
// is a bare client of this program that holds the same dialogue with the
// unit (no checks, no file): keytimer / bare is keytimer's own overhead.
//
// Targets: save and load at most 1.03 of the bare client's wall time; CPU
// under 2%. Also the context switches of the save a byte received. With
// BEFORE=path/to/another/keytimer in the environment that program runs the
// same jobs too.
//
// Usage: key_data_bench

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

constexpr double BAUD = 9600;
constexpr double CHAR_S = 10 / BAUD;  // start bit, 8 data bits, stop bit
const std::string PHRASE = "/XE Pondwinter FOB.\r";

double mono_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::string key_of(int k) {
  return std::to_string(k / 41) + "," + std::to_string(k % 41);
}

// Every key holds data: 1 to 24 items, so the load writes all 246.
int items_of(int k) {
  return k % 24 + 1;
}

std::string keys_file() {
  std::string file;
  for (int k = 0; k < 246; ++k) {
    char length[8];
    std::snprintf(length, sizeof length, "%02X", items_of(k));
    file += "/r " + key_of(k) + "\n" + length;
    for (int i = 0; i < items_of(k); ++i) {
      char item[8];
      std::snprintf(item, sizeof item, "%02X", (k * 31 + i * 7) & 0xFF);
      file += item;
    }
    file += "\n";
  }
  return file;
}

// The bytes of one connection handshake: "c\r", "/c\r" and the phrase go
// down; unitsim answers "?\r\n" and "Ok\r\n".
constexpr long HANDSHAKE = 5 + 20 + 3 + 4;

// A save: the connection step, then for each key a handshake, the read
// command, and the reply (length, CR LF, an empty line, 4 characters an item).
long save_bytes() {
  long bytes = HANDSHAKE;
  for (int k = 0; k < 246; ++k)
    bytes += HANDSHAKE + 4 + static_cast<long>(key_of(k).size()) + 2 + 2 + 2 + 4 * items_of(k);
  return bytes;
}

// A load: the connection step, then for each key the write command with the
// count in decimal, Ok, 3 characters an item, Ok.
long load_bytes() {
  long bytes = HANDSHAKE;
  for (int k = 0; k < 246; ++k)
    bytes += 4 + static_cast<long>(key_of(k).size()) + 1 +
             static_cast<long>(std::to_string(items_of(k)).size()) + 1 + 4 + 3 * items_of(k) + 4;
  return bytes;
}

struct run_result {
  int status = -1;
  double wall = 0;
  double cpu = 0;
  long switches = 0;
};

run_result run_keytimer(const std::vector<std::string>& args) {
  run_result r;
  double start = mono_s();
  e2e::result done = e2e::run(args, "", 1200);
  r.wall = mono_s() - start;
  r.cpu = done.cpu_s;
  r.status = done.status;
  r.switches = done.switches;
  return r;
}

// The bytes the unit sends in a save: the connection step's answers, then
// for each key the handshake's, the reply's first line, the empty line and
// the items.
long save_bytes_in() {
  long bytes = 3 + 4;
  for (int k = 0; k < 246; ++k) bytes += 3 + 4 + 4 + 2 + 4 * items_of(k);
  return bytes;
}

// The reference: this program as a bare client of the unit, the same
// dialogue with no overhead of its own (raw line, no checks, no file).
class bare_client {
 public:
  explicit bare_client(const std::string& link) {
    fd_ = open(link.c_str(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) return;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &t);
  }
  ~bare_client() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0 && !failed_; }
  void send(const std::string& text) {
    if (write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) failed_ = true;
  }
  std::string line() {
    std::string got;
    while (!failed_ && (got.empty() || got.back() != '\n')) got.push_back(byte());
    return got;
  }
  std::string bytes(std::size_t n) {
    std::string got;
    while (!failed_ && got.size() < n) got.push_back(byte());
    return got;
  }
  void handshake() {
    send("c\r/c\r");
    while (ok() && line().compare(0, 2, "Ok") != 0) {
    }
    send(PHRASE);
  }

 private:
  char byte() {
    if (pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
      char b[4096];
      ssize_t n = read(fd_, b, sizeof b);
      if (n <= 0) {
        failed_ = true;
        return 0;
      }
      buf_.assign(b, static_cast<std::size_t>(n));
    }
    return buf_[pos_++];
  }
  int fd_ = -1;
  bool failed_ = false;
  std::string buf_;
  std::size_t pos_ = 0;
};

// A bare save of all keys; its wall time, or a negative value on failure.
double bare_save(const std::string& link) {
  double start = mono_s();
  bare_client c(link);
  c.handshake();
  for (int k = 0; k < 246 && c.ok(); ++k) {
    c.handshake();
    c.send("/r " + key_of(k) + "\r");
    std::string first = c.line();
    if (first == "Ng\r\n") continue;
    int n = static_cast<int>(std::strtol(first.substr(0, 2).c_str(), nullptr, 16));
    c.line();
    c.bytes(4 * static_cast<std::size_t>(n));
  }
  return c.ok() ? mono_s() - start : -1;
}

// A bare load of all keys.
double bare_load(const std::string& link) {
  double start = mono_s();
  bare_client c(link);
  c.handshake();
  for (int k = 0; k < 246 && c.ok(); ++k) {
    c.send("/w " + key_of(k) + " " + std::to_string(items_of(k)) + "\r");
    c.line();
    std::string items;
    for (int i = 0; i < items_of(k); ++i) items += "5A\r";
    c.send(items);
    c.line();
  }
  return c.ok() ? mono_s() - start : -1;
}

// One program's save and load, each against a unit of its own; the saved
// file is checked against the unit's keys.
struct job_figures {
  run_result save, load;
  bool saved_whole = false;
  long writes = 0;
};

job_figures run_jobs(const std::string& bin, e2e::temp_dir& dir, const std::string& unit_keys,
                     const std::string& keys) {
  job_figures j;
  const std::string saved = dir.file("saved.txt");
  {
    e2e::unit_sim unit({"--baud", "9600", "--keys", unit_keys});
    j.save = run_keytimer({bin, "-tty", unit.link(), "-save", saved});
  }
  j.saved_whole = dir.read("saved.txt") == keys;
  {
    e2e::unit_sim unit({"--baud", "9600"});
    j.load = run_keytimer({bin, "-tty", unit.link(), "-load", dir.file("unit_keys.txt")});
    unit.stop();
    const std::string load_log = unit.log();
    for (std::size_t at = 0; (at = load_log.find(" write ", at)) != std::string::npos; ++at)
      ++j.writes;
  }
  return j;
}

void print_jobs(const char* who, const job_figures& j, double bare_save, double bare_load) {
  const double save_wire = save_bytes() * CHAR_S;
  const double load_wire = load_bytes() * CHAR_S;
  std::printf(
      "  %-8s save: wall %.2f s: wall / wire = %.3f, / bare = %.3f (target 1.03); CPU %.2f%% of "
      "wall; %.3f context switches a byte received%s\n",
      who, j.save.wall, j.save.wall / save_wire, j.save.wall / bare_save,
      100 * j.save.cpu / j.save.wall, static_cast<double>(j.save.switches) / save_bytes_in(),
      j.saved_whole && j.save.status == 0 ? "" : "  [FILE NOT AS EXPECTED]");
  std::printf(
      "  %-8s load: wall %.2f s: wall / wire = %.3f, / bare = %.3f (target 1.03); CPU %.2f%% of "
      "wall%s\n",
      who, j.load.wall, j.load.wall / load_wire, j.load.wall / bare_load,
      100 * j.load.cpu / j.load.wall,
      j.writes == 246 && j.load.status == 0 ? "" : "  [NOT ALL KEYS WRITTEN]");
}

}  // namespace

int main() {
  e2e::temp_dir dir;
  const std::string keys = keys_file();
  dir.write("unit_keys.txt", keys);
  const std::string unit_keys = dir.file("unit_keys.txt");
  const char* before = std::getenv("BEFORE");
  const bool with_before = before && *before;

  // Each job against a unit of its own: first the bare client, then the
  // programs.
  double bare_save_wall = 0, bare_load_wall = 0;
  job_figures b, k;
  try {
    {
      e2e::unit_sim unit({"--baud", "9600", "--keys", unit_keys});
      bare_save_wall = bare_save(unit.link());
    }
    {
      e2e::unit_sim unit({"--baud", "9600"});  // a fresh unit
      bare_load_wall = bare_load(unit.link());
    }
    if (with_before) b = run_jobs(before, dir, unit_keys, keys);
    k = run_jobs(KEYTIMER_BIN, dir, unit_keys, keys);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "key_data_bench: %s\n", e.what());
    return 1;
  }
  const double save_wire = save_bytes() * CHAR_S;
  const double load_wire = load_bytes() * CHAR_S;
  std::printf(
      "key_data_bench: unitsim pacing both directions at 9600 baud; save %ld bytes (%ld "
      "received), wire %.2f s; load %ld bytes, wire %.2f s\n",
      save_bytes(), save_bytes_in(), save_wire, load_bytes(), load_wire);
  std::printf("  bare     save: wall %.2f s: wall / wire = %.3f\n", bare_save_wall,
              bare_save_wall / save_wire);
  std::printf("  bare     load: wall %.2f s: wall / wire = %.3f\n", bare_load_wall,
              bare_load_wall / load_wire);
  if (with_before) print_jobs("before", b, bare_save_wall, bare_load_wall);
  print_jobs(with_before ? "after" : "keytimer", k, bare_save_wall, bare_load_wall);
  return k.saved_whole && k.writes == 246 ? 0 : 1;
}
