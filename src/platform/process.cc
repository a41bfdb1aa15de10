#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>
// __GLIBC__ comes with the headers above.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace keytimer::platform {
namespace {

std::vector<std::function<void()>>& actions() {
  static std::vector<std::function<void()>> list;
  return list;
}
process_end_catcher catcher = nullptr;

void run_actions() {
  std::vector<std::function<void()>> todo;
  todo.swap(actions());
  for (auto it = todo.rbegin(); it != todo.rend(); ++it) (*it)();
}

}  // namespace

void at_process_end(std::function<void()> action) {
  actions().push_back(std::move(action));
}

void set_process_end_catcher(process_end_catcher c) {
  catcher = c;
}

void process_end(int status) {
  if (catcher) {
    run_actions();
    catcher(status);
    std::abort();  // a catcher that returns is a broken test
  }
  run_actions();
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit, not exit: the end is this one path, not the static destructors.
  _exit(status);
}

void give_back_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one: the ones below it are open.
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null != fd && null >= 0) {
      dup2(null, fd);
      close(null);
    }
  }
}

}  // namespace keytimer::platform
