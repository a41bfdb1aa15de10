#include "platform/exit_path.h"

#include <cstdarg>
#include <cstdlib>

#include "platform/console.h"
#include "platform/control_socket.h"
#include "platform/notify.h"
#include "platform/process.h"
#include "platform/tty.h"

namespace keytimer {

namespace {
bool service = false;
void (*line_put_back)() = nullptr;
}  // namespace

void set_line_put_back(void (*put_back)()) {
  line_put_back = put_back;
}

void exit_program(std::int16_t status) {
  // A request being served gets the program's status as its own.
  platform::abandon_request(static_cast<std::uint8_t>(status));
  platform::notify_stopping();
  if (line_put_back)
    line_put_back();
  else
    platform::current_line().close();
  platform::process_end(static_cast<std::uint8_t>(status));
}

void exit_program(end) {
  // Each of them is a success to a service manager; the system says 1.
  exit_program(service ? 0 : 1);
}

void set_service_statuses(bool on) {
  service = on;
}

bool service_statuses() {
  return service;
}

char* allocate_or_exit(std::size_t size, const char* format, ...) {
  char* b = static_cast<char*>(std::malloc(size));
  if (!b) {
    va_list ap;
    va_start(ap, format);
    err_level_vprintf(3, format, ap);
    va_end(ap);
    exit_program(1);
  }
  if (size > 0) b[0] = '\0';
  return b;
}

}  // namespace keytimer
