#include "program/startup.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line/line_backend.h"
#include "line/port.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "platform/loop.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "settings/run_settings.h"
#include "timer/listing.h"
#include "unit/key_data.h"

namespace keytimer {
namespace {

// Before the connection step nothing is installed: the exit path only ends
// the process.
char* text_buffer(std::size_t size, const char* name) {
  return allocate_or_exit(size, "main: %d is too large. Can't malloc %s\n", static_cast<int>(size),
                          name);
}

}  // namespace

int startup(int argc, char** argv) {
  // 1. The date-time text buffers, in this order.
  year = text_buffer(5, "year");
  mon = text_buffer(3, "mon");
  day = text_buffer(3, "day");
  hour = text_buffer(3, "hour");
  min = text_buffer(3, "min");
  sec = text_buffer(3, "sec");
  // 2. The Ctrl-C prompt (and the ends by SIGTERM, SIGHUP and SIGQUIT): the
  // loop takes the signals (platform/loop.h).
  platform::set_abort_status(0);
  platform::set_abort_note(report_job_cut_short);
  if (!platform::install_signal_handlers()) {
    std::perror("couldn't set SIGINT");
    std::abort();
  }
  // 3. The run settings from the command line.
  if (const int status = parse_command_line(argc, argv); status != PARSED) return status;
  // Under a service manager the ends that are no failure have status 0.
  set_service_statuses(extra_settings.service);
  // 4. What the platform needs of them, handed over once.
  platform::set_debug_mode(run_settings.debug_mode);
  port_line().configure(
      {run_settings.ttydev ? run_settings.ttydev : "AUX", run_settings.test_mode});
  return PARSED;
}

}  // namespace keytimer
