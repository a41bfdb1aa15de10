// dated_line SECONDS CODE [WAIT [COMMENT]]: prints the schedule data line of
// an entry SECONDS from now (its date and time in JST), for scripts such as
// scripts/demo; the tests and benchmarks write theirs with the same
// e2e::dated_line.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "e2e_support.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fputs("usage: dated_line SECONDS CODE [WAIT [COMMENT]]\n", stderr);
    return 2;
  }
  char* end = nullptr;
  long ahead = std::strtol(argv[1], &end, 10);
  int wait = argc > 3 ? std::atoi(argv[3]) : 0;
  if (*end != '\0') {
    std::fprintf(stderr, "dated_line: %s is not a number of seconds\n", argv[1]);
    return 2;
  }
  std::fputs(
      e2e::dated_line(std::time(nullptr) + ahead, argv[2], wait, argc > 4 ? argv[4] : "").c_str(),
      stdout);
  return 0;
}
