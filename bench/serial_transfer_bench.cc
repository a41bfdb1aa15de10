// What the serial line costs: keytimer's CPU time as a share of the wall
// time while it moves key data at 9600 baud, each way, through the simulated
// unit pacing the line as a real one (one character per character time in
// each direction); and the bytes lost on the way.
//
//   receive  keytimer -save of all keys (the unit holds --save-keys keys of
//            255 items): mostly the unit's replies coming in.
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

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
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

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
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
  int status = -1;
  double share() const { return wall > 0 ? cpu / wall : 0; }
};

// Runs keytimer to its end; its CPU time is that of its whole process.
run_figures run_keytimer(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KEYTIMER};
  argv.insert(argv.end(), args.begin(), args.end());
  run_figures f;
  double start = now_s();
  e2e::result r = e2e::run(argv, "", 600);
  f.wall = now_s() - start;
  f.status = r.status;
  f.cpu = r.cpu_s;
  return f;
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
  ::close(p[1]);
  rusage u{};
  run_figures f;
  f.status = wait_child(pid, &u);
  f.wall = now_s() - start;
  f.cpu = cpu_s(u);
  if (::read(p[0], got, sizeof *got) != sizeof *got) *got = 0;
  ::close(p[0]);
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
  std::printf("%-8s keytimer:  %6.2f s wall, %6.3f s CPU = %5.2f%% of wall%s\n", what, k.wall,
              k.cpu, 100 * k.share(), paced ? " (target < 1%)" : "");
  std::printf("%-8s reference: %6.2f s wall, %6.3f s CPU = %5.2f%% of wall\n", "", ref.wall,
              ref.cpu, 100 * ref.share());
  std::printf(
      "%-8s keytimer / reference CPU share: %.2f; %ld bytes of key data, %ld lost "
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

  // Receive: the unit's key data comes in.
  {
    const std::string keys = key_file(save_keys, 1);
    write_file(dir + "/unit-keys.txt", keys);
    run_figures k, ref;
    long lost = -1, got = 0, incoming = 0;
    {
      unit u({"--keys", dir + "/unit-keys.txt"});
      if (!u.ready()) return 1;
      k = run_keytimer({"-tty", u.link(), "-save", dir + "/saved.txt"});
      lost = bytes_lost(keys, read_file(dir + "/saved.txt"));
      // What came in: each key's reply and each probe's answers.
      incoming =
          static_cast<long>(246 * (3 + 4) + (246 - save_keys) * 4 + save_keys * (4 + 2 + 255 * 4));
    }
    {
      unit u({"--fail", "burst:" + std::to_string(incoming)});
      if (!u.ready()) return 1;
      ref = reference_reader(u.link(), incoming, &got);
    }
    if (k.status != 0 || got != incoming) {
      std::printf("receive: keytimer status %d, reference got %ld of %ld bytes\n", k.status, got,
                  incoming);
      ++failures;
    }
    print_pair("receive", k, ref, static_cast<long>(save_keys) * 255 * 2, lost);
    if (lost != 0) ++failures;
  }

  // Burst: the same replies, each written at once, unpaced.
  {
    const std::string keys = key_file(save_keys, 3);
    write_file(dir + "/burst-keys.txt", keys);
    run_figures k, ref;
    long lost = -1, got = 0;
    const long incoming =
        static_cast<long>(246 * (3 + 4) + (246 - save_keys) * 4 + save_keys * (4 + 2 + 255 * 4));
    {
      unit u({"--keys", dir + "/burst-keys.txt", "--fail", "whole-reply"}, false);
      if (!u.ready()) return 1;
      k = run_keytimer({"-tty", u.link(), "-save", dir + "/burst-saved.txt"});
      lost = bytes_lost(keys, read_file(dir + "/burst-saved.txt"));
    }
    {
      unit u({"--fail", "flood:" + std::to_string(incoming)}, false);
      if (!u.ready()) return 1;
      ref = reference_reader(u.link(), incoming, &got);
    }
    if (k.status != 0 || got != incoming) {
      std::printf("burst: keytimer status %d, reference got %ld of %ld bytes\n", k.status, got,
                  incoming);
      ++failures;
    }
    print_pair("burst", k, ref, static_cast<long>(save_keys) * 255 * 2, lost, false);
    std::printf("%-8s keytimer / reference wall: %.2f\n", "",
                ref.wall > 0 ? k.wall / ref.wall : 0.0);
    if (lost != 0) ++failures;
  }

  // Send: key data goes out to the unit.
  {
    const std::string keys = key_file(load_keys, 2);
    write_file(dir + "/load.txt", keys);
    run_figures k, ref;
    long lost = -1;
    {
      unit u({"--save-keys", dir + "/unit-after.txt"});
      if (!u.ready()) return 1;
      k = run_keytimer({"-tty", u.link(), "-load", dir + "/load.txt"});
      u.stop();
      lost = bytes_lost(keys, read_file(dir + "/unit-after.txt"));
    }
    {
      // As many bytes as keytimer sent: each key's write command and items.
      long outgoing = static_cast<long>(load_keys) * (10 + 255 * 3);
      unit u({});
      if (!u.ready()) return 1;
      ref = reference_writer(u, outgoing / 3);
    }
    if (k.status != 0 || ref.status != 0) {
      std::printf("send: keytimer status %d, reference status %d\n", k.status, ref.status);
      ++failures;
    }
    print_pair("send", k, ref, static_cast<long>(load_keys) * 255 * 2, lost);
    if (lost != 0) ++failures;
  }

  std::error_code removed;
  std::filesystem::remove_all(dir, removed);
  if (removed) return 1;
  return failures ? 1 : 0;
}
