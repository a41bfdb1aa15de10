// unitsim: a simulated Crossam2 unit on a pseudo-terminal (see --help).
#include <signal.h>
#include <sys/signalfd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "key_store.h"
#include "options.h"
#include "runner.h"

int main(int argc, char** argv) {
  unitsim::options o;
  std::string error;
  std::vector<std::string> args(argv + 1, argv + argc);
  switch (unitsim::parse_options(args, std::getenv("C2_DEVICE_PHRASE"), &o, &error)) {
    case unitsim::parse_result::help:
      std::fputs(unitsim::usage().c_str(), stdout);
      return 0;
    case unitsim::parse_result::version:
      std::fputs(unitsim::version_text().c_str(), stdout);
      return 0;
    case unitsim::parse_result::error:
      std::fprintf(stderr, "unitsim: %s\n", error.c_str());
      return 2;
    case unitsim::parse_result::run:
      break;
  }
  unitsim::key_store keys;
  if (!o.keys.empty() && !keys.load(o.keys, &error)) {
    std::fprintf(stderr, "unitsim: %s\n", error.c_str());
    return 2;
  }
  // SIGTERM, SIGINT (and SIGHUP, the terminal it ran in gone) end the run
  // through a descriptor the loop watches.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int stop = signalfd(-1, &set, SFD_CLOEXEC);
  if (stop < 0) {
    std::perror("unitsim: signalfd");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  return unitsim::run_unit(o, keys, stop, stdout);
}
