#include "platform/process.h"

#include <unistd.h>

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

}  // namespace keytimer::platform
