// What the serial line costs: keytimer's CPU time as a share of the wall
// time while it moves key data at 9600 baud, each way, through the simulated
// unit pacing the line as a real one (one character per character time in
// each direction); and the bytes lost on the way.
//
//   receive  keytimer -save of all keys (the unit holds --save-keys keys of
//            255 items): mostly the unit's replies coming in. Beside it the
//            same dialogue held by a streaming reader (a reference client
//            that sleeps four character times between its reads while a
//            reply comes); the wire time counts each byte once, in its
//            direction. Also the context switches a byte received and the
//            threads of keytimer (from /proc while it runs).
//   send     keytimer -load of a file with --load-keys keys of 255 items:
//            mostly the items going out.
//   burst    the receive again, from a peer that writes each reply at once
//            (unitsim --fail whole-reply, unpaced, ignoring XOFF: a
//            pseudo-terminal peer, an adapter handing over its buffer): far
//            faster than the line, 1030 bytes a reply, more than the ring.
//            Bytes lost, target none; the reference reads as many bytes of an
//            unpaced burst.
//
// Each is set beside a reference measured in the same run against the same
// paced unit: a minimal program that moves as many bytes the plainest way
// (blocking read of a burst the unit sends; blocking one-byte writes of
// lines the unit takes in), so the ratio shows what keytimer's driver
// (the loop, ring, flow control, wake-ups) adds to the floor.
//
// With BEFORE=path/to/another/keytimer in the environment each job runs
// with that program too, beside the reference of the same run.
//
// Usage: serial_transfer_bench [--save-keys N] [--load-keys N]
//        (defaults 8 and 14: a little over 10 seconds each way)

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

const std::string KEYTIMER = KEYTIMER_BIN;
const std::string UNITSIM = UNITSIM_BIN;
constexpr int BAUD = 9600;

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double cpu_s(const rusage& u) {
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Bytes that differ between what should have arrived and what did.
long bytes_lost(const std::string& want, const std::string& got) {
  long lost = static_cast<long>(want.size() > got.size() ? want.size() - got.size()
                                                         : got.size() - want.size());
  for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) lost += want[i] != got[i];
  return lost;
}

// A key data file: all 246 records in key order, the first `used` keys with
// 255 items each, the others not used.
std::string key_file(int used, unsigned seed) {
  std::string text;
  static const char hex[] = "0123456789ABCDEF";
  for (int k = 0; k < 246; ++k) {
    text += "/r " + std::to_string(k / 41) + "," + std::to_string(k % 41) + "\n";
    if (k < used) {
      text += "FF";
      for (int i = 0; i < 255 * 2; ++i) {
        seed = seed * 1103515245u + 12345u;
        text.push_back(hex[(seed >> 16) & 0x0F]);
      }
      text += "\n";
    } else {
      text += "00\n";
    }
  }
  return text;
}

int wait_child(pid_t pid, rusage* usage) {
  int status = 0;
  while (wait4(pid, &status, 0, usage) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// unitsim in a folder of its own, paced at 9600 baud unless told otherwise.
class unit {
 public:
  explicit unit(const std::vector<std::string>& options, bool paced = true) {
    std::vector<std::string> args;
    if (paced) args = {"--baud", std::to_string(BAUD)};
    args.insert(args.end(), options.begin(), options.end());
    try {
      sim_.start(args);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "serial_transfer_bench: %s\n", e.what());
    }
  }
  bool ready() const { return sim_.running(); }
  std::string link() const { return sim_.link(); }
  std::string log() const { return sim_.log(); }
  void stop() { sim_.stop(); }
  // Waits until the log holds `text` `count` times (or the seconds pass).
  bool wait_for_log(const std::string& text, std::size_t count, double seconds) {
    double end = now_s() + seconds;
    while (now_s() < end) {
      std::string l = log();
      std::size_t n = 0;
      for (std::size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
      if (n >= count) return true;
      usleep(20 * 1000);
    }
    return false;
  }

 private:
  e2e::unit_sim sim_;
};

struct run_figures {
  double wall = 0;
  double cpu = 0;
  long switches = 0;  // context switches, voluntary and not
  long threads = 0;   // the most /proc showed while it ran (keytimer)
  int status = -1;
  double share() const { return wall > 0 ? cpu / wall : 0; }
};

long threads_of(pid_t pid) {
  std::string status = e2e::read_file("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("\nThreads:");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 9);
}

// Runs the program to its end; its CPU time and context switches are those
// of its whole process; its threads are looked at every 50 ms.
run_figures run_keytimer(const std::string& bin, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {bin};
  argv.insert(argv.end(), args.begin(), args.end());
  run_figures f;
  double start = now_s();
  e2e::process p(argv);
  while (!p.ended()) {
    long t = threads_of(p.pid());
    if (t > f.threads) f.threads = t;
    if (now_s() - start > 600) break;
    usleep(50 * 1000);
  }
  e2e::result r = p.finish(600);
  f.wall = now_s() - start;
  f.status = r.status;
  f.cpu = r.cpu_s;
  f.switches = r.switches;
  return f;
}

// The program before (BEFORE=path), or "".
std::string before_bin() {
  const char* b = std::getenv("BEFORE");
  return b ? b : "";
}

int open_raw(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// The reference of the receive: a child that holds the same dialogue as
// keytimer's -save (the connection step, then for each key the handshake,
// the read command and the whole reply) as a streaming reader: a blocking
// read for the first byte of what it waits for, then, while more is to
// come, a sleep of four character times before each next read, so that it
// wakes about once for four bytes. No checks, no file. It counts the bytes
// each way: the wire time is each byte once, in its direction.
struct dialogue_counts {
  long in = 0, out = 0;
  bool ok = false;
};

// A reference child's end: its figures, from `start` on, and what it wrote
// to the pipe p into out; false when it wrote less than size.
bool child_figures(pid_t pid, double start, const int p[2], void* out, std::size_t size,
                   run_figures* f) {
  ::close(p[1]);
  rusage u{};
  f->status = wait_child(pid, &u);
  f->wall = now_s() - start;
  f->cpu = cpu_s(u);
  f->switches = u.ru_nvcsw + u.ru_nivcsw;
  const bool whole = ::read(p[0], out, size) == static_cast<ssize_t>(size);
  ::close(p[0]);
  return whole;
}

run_figures reference_dialogue(const std::string& link, dialogue_counts* counts) {
  int p[2];
  if (pipe(p) != 0) return {};
  double start = now_s();
  pid_t pid = fork();
  if (pid == 0) {
    ::close(p[0]);
    dialogue_counts c;
    int fd = open_raw(link);
    std::string buf;
    bool failed = fd < 0;
    const long char_ns = 10L * 1000000000L / BAUD;
    // Waits until buf holds `want` bytes more than `from`, or a line end
    // after `from` when want is 0.
    auto gather = [&](std::size_t from, std::size_t want) {
      bool first = true;
      for (;;) {
        if (want ? buf.size() >= from + want : buf.find('\n', from) != std::string::npos) return;
        if (!first) {
          timespec gap{0, 4 * char_ns};
          nanosleep(&gap, nullptr);
        }
        char b[4096];
        ssize_t n = ::read(fd, b, sizeof b);
        if (n <= 0) {
          failed = true;
          return;
        }
        c.in += n;
        buf.append(b, static_cast<std::size_t>(n));
        first = false;
      }
    };
    auto line = [&]() {
      gather(0, 0);
      std::size_t end = buf.find('\n');
      std::string l = failed ? "" : buf.substr(0, end + 1);
      buf.erase(0, failed ? buf.size() : end + 1);
      return l;
    };
    auto send = [&](const std::string& t) {
      if (::write(fd, t.data(), t.size()) != static_cast<ssize_t>(t.size())) failed = true;
      c.out += static_cast<long>(t.size());
    };
    auto handshake = [&]() {
      send("c\r/c\r");
      while (!failed && line().compare(0, 2, "Ok") != 0) {
      }
      send("/XE Pondwinter FOB.\r");
    };
    if (!failed) handshake();
    for (int k = 0; k < 246 && !failed; ++k) {
      handshake();
      send("/r " + std::to_string(k / 41) + "," + std::to_string(k % 41) + "\r");
      std::string first = line();
      if (first == "Ng\r\n") continue;
      int n = static_cast<int>(std::strtol(first.substr(0, 2).c_str(), nullptr, 16));
      line();
      gather(0, 4 * static_cast<std::size_t>(n));
      buf.erase(0, std::min(buf.size(), 4 * static_cast<std::size_t>(n)));
    }
    c.ok = !failed;
    ssize_t w = ::write(p[1], &c, sizeof c);
    _exit(w == sizeof c ? 0 : 1);
  }
  run_figures f;
  if (!child_figures(pid, start, p, counts, sizeof *counts, &f)) *counts = dialogue_counts{};
  return f;
}

// The reference reader: a child that asks for a burst of `bytes` and reads
// it with plain blocking reads.
run_figures reference_reader(const std::string& link, long bytes, long* got) {
  int p[2];
  if (pipe(p) != 0) return {};
  double start = now_s();
  pid_t pid = fork();
  if (pid == 0) {
    ::close(p[0]);
    int fd = open_raw(link);
    long n = 0;
    if (fd >= 0 && ::write(fd, "x", 1) == 1) {
      char buf[4096];
      while (n < bytes) {
        ssize_t k = ::read(fd, buf, sizeof buf);
        if (k <= 0) break;
        n += k;
      }
    }
    ssize_t w = ::write(p[1], &n, sizeof n);
    _exit(w == sizeof n ? 0 : 1);
  }
  run_figures f;
  if (!child_figures(pid, start, p, got, sizeof *got, &f)) *got = 0;
  return f;
}

// The reference writer: a child that writes `lines` lines "00\r" one byte
// per write; the transfer ends when the unit has taken the last line in.
run_figures reference_writer(unit& u, long lines) {
  double start = now_s();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open_raw(u.link());
    if (fd < 0) _exit(1);
    for (long i = 0; i < lines; ++i)
      for (char c : std::string("00\r"))
        if (::write(fd, &c, 1) != 1) _exit(1);
    tcdrain(fd);
    // Stay open until the unit has taken everything in: a close would drop
    // what it has not read yet.
    pause();
    _exit(0);
  }
  run_figures f;
  bool all_in = u.wait_for_log(" key 00\n", static_cast<std::size_t>(lines), 120);
  f.wall = now_s() - start;
  // The CPU time so far: the child only sleeps from now on.
  kill(pid, SIGTERM);
  rusage usage{};
  wait_child(pid, &usage);
  f.cpu = cpu_s(usage);
  f.status = all_in ? 0 : 1;
  return f;
}

// `paced`: the line runs at its rate, and keytimer's CPU share has a target.
void print_pair(const char* what, const run_figures& k, const run_figures& ref, long bytes,
                long lost, bool paced = true) {
  std::printf("%-14s keytimer:  %6.2f s wall, %6.3f s CPU = %5.2f%% of wall%s\n", what, k.wall,
              k.cpu, 100 * k.share(), paced ? " (target < 1%)" : "");
  std::printf("%-14s reference: %6.2f s wall, %6.3f s CPU = %5.2f%% of wall\n", "", ref.wall,
              ref.cpu, 100 * ref.share());
  std::printf(
      "%-14s keytimer / reference CPU share: %.2f; %ld bytes of key data, %ld lost "
      "(target: none)\n",
      "", ref.share() > 0 ? k.share() / ref.share() : 0.0, bytes, lost);
}

}  // namespace

int main(int argc, char** argv) {
  int save_keys = 8, load_keys = 14;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--save-keys") == 0) save_keys = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--load-keys") == 0) load_keys = std::atoi(argv[i + 1]);
  }
  char tmpl[] = "/tmp/keytimer-serial-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  int failures = 0;
  std::printf("serial transfer at %d baud through unitsim (paced both ways)\n", BAUD);

  // Receive: the unit's key data comes in; beside it the same dialogue by
  // a streaming reader.
  {
    const std::string keys = key_file(save_keys, 1);
    write_file(dir + "/unit-keys.txt", keys);
    dialogue_counts counts;
    run_figures ref;
    {
      unit u({"--keys", dir + "/unit-keys.txt"});
      if (!u.ready()) return 1;
      ref = reference_dialogue(u.link(), &counts);
    }
    const double wire = (counts.in + counts.out) * 10.0 / BAUD;
    std::printf(
        "receive: a 246-key save (%d keys of 255 items), %ld bytes in, %ld out: wire %.2f s "
        "(each byte once, in its direction)\n",
        save_keys, counts.in, counts.out, wire);
    auto line = [&](const char* who, const run_figures& f, bool with_ratio) {
      std::printf(
          "  %-26s wall %6.2f s = %.3f of wire; CPU %5.2f%% of wall; %5.3f context switches a "
          "byte received",
          who, f.wall, wire > 0 ? f.wall / wire : 0.0, 100 * f.share(),
          counts.in > 0 ? static_cast<double>(f.switches) / counts.in : 0.0);
      if (f.threads) std::printf("; threads %ld", f.threads);
      if (with_ratio && ref.share() > 0)
        std::printf("; / reference: wall %.3f, CPU share %.2f", f.wall / ref.wall,
                    f.share() / ref.share());
      std::printf("\n");
    };
    line("reference (streaming)", ref, false);
    if (!counts.ok || ref.status != 0) {
      std::printf("receive: the reference's dialogue failed\n");
      ++failures;
    }
    std::vector<std::pair<std::string, std::string>> programs;
    if (!before_bin().empty()) programs.push_back({"before", before_bin()});
    programs.push_back({before_bin().empty() ? "keytimer" : "after", KEYTIMER});
    for (const auto& [who, bin] : programs) {
      unit u({"--keys", dir + "/unit-keys.txt"});
      if (!u.ready()) return 1;
      run_figures k = run_keytimer(bin, {"-tty", u.link(), "-save", dir + "/saved.txt"});
      long lost = bytes_lost(keys, e2e::read_file(dir + "/saved.txt"));
      line((who + " -save").c_str(), k, true);
      if (k.status != 0 || lost != 0) {
        std::printf("receive: %s status %d, %ld bytes of key data lost\n", who.c_str(), k.status,
                    lost);
        ++failures;
      }
    }
    std::printf("  targets: at most 0.35 context switches a byte received; threads 1\n");
  }

  std::vector<std::pair<std::string, std::string>> programs;
  if (!before_bin().empty()) programs.push_back({"before", before_bin()});
  programs.push_back({before_bin().empty() ? "keytimer" : "after", KEYTIMER});

  // Burst: the same replies, each written at once, unpaced.
  {
    const std::string keys = key_file(save_keys, 3);
    write_file(dir + "/burst-keys.txt", keys);
    run_figures ref;
    long got = 0;
    const long incoming =
        static_cast<long>(246 * (3 + 4) + (246 - save_keys) * 4 + save_keys * (4 + 2 + 255 * 4));
    {
      unit u({"--fail", "flood:" + std::to_string(incoming)}, false);
      if (!u.ready()) return 1;
      ref = reference_reader(u.link(), incoming, &got);
    }
    if (got != incoming) {
      std::printf("burst: reference got %ld of %ld bytes\n", got, incoming);
      ++failures;
    }
    for (const auto& [who, bin] : programs) {
      run_figures k;
      long lost = -1;
      {
        unit u({"--keys", dir + "/burst-keys.txt", "--fail", "whole-reply"}, false);
        if (!u.ready()) return 1;
        k = run_keytimer(bin, {"-tty", u.link(), "-save", dir + "/burst-saved.txt"});
        lost = bytes_lost(keys, e2e::read_file(dir + "/burst-saved.txt"));
      }
      if (k.status != 0) {
        std::printf("burst: %s status %d\n", who.c_str(), k.status);
        ++failures;
      }
      print_pair(("burst " + who).c_str(), k, ref, static_cast<long>(save_keys) * 255 * 2, lost,
                 false);
      std::printf("%-14s %s / reference wall: %.2f\n", "", who.c_str(),
                  ref.wall > 0 ? k.wall / ref.wall : 0.0);
      if (lost != 0) ++failures;
    }
  }

  // Send: key data goes out to the unit.
  {
    const std::string keys = key_file(load_keys, 2);
    write_file(dir + "/load.txt", keys);
    run_figures ref;
    {
      // As many bytes as keytimer sent: each key's write command and items.
      long outgoing = static_cast<long>(load_keys) * (10 + 255 * 3);
      unit u({});
      if (!u.ready()) return 1;
      ref = reference_writer(u, outgoing / 3);
    }
    if (ref.status != 0) {
      std::printf("send: reference status %d\n", ref.status);
      ++failures;
    }
    for (const auto& [who, bin] : programs) {
      run_figures k;
      long lost = -1;
      {
        unit u({"--save-keys", dir + "/unit-after.txt"});
        if (!u.ready()) return 1;
        k = run_keytimer(bin, {"-tty", u.link(), "-load", dir + "/load.txt"});
        u.stop();
        lost = bytes_lost(keys, e2e::read_file(dir + "/unit-after.txt"));
      }
      if (k.status != 0) {
        std::printf("send: %s status %d\n", who.c_str(), k.status);
        ++failures;
      }
      print_pair(("send " + who).c_str(), k, ref, static_cast<long>(load_keys) * 255 * 2, lost);
      if (lost != 0) ++failures;
    }
  }

  std::error_code removed;
  std::filesystem::remove_all(dir, removed);
  if (removed) return 1;
  return failures ? 1 : 0;
}
