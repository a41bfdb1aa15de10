#include "driver/startup.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/key_data.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "platform/host_device.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "scheduler/listing.h"
#include "settings/run_settings.h"

namespace keytimer {
namespace {

// Before the connection step nothing is installed: the exit path only ends
// the process.
char* text_buffer(std::size_t size, const char* name) {
  return allocate_or_exit(size, "main: %d is too large. Can't malloc %s\n", static_cast<int>(size),
                          name);
}

// SIGTERM, SIGHUP and SIGQUIT: one line on the error stream says why the program
// ends (a service's log shows it), then the exit path. SIGTERM and SIGHUP ask
// for the stop (systemctl stop, a closed terminal); SIGQUIT (Ctrl-\) is the
// user's abort.
void terminate_program(int sig) {
  err_printf("main: ended by %s\n", platform::signal_name(sig));
  if (sig == SIGTERM || sig == SIGHUP) exit_program(end::stop_signal);
  exit_program(1);
}

}  // namespace

std::int16_t abort_status = 0;

void abort_prompt() {
  out_printf("\nAbort (Y/N)? ");
  int answer = platform::current_console().read_nonspace();
  if (answer == 'y' || answer == 'Y') {
    report_save_cut_short();
    exit_program(abort_status);
  }
}

void startup(int argc, char** argv) {
  // 1. The date-time text buffers, in this order.
  year = text_buffer(5, "year");
  mon = text_buffer(3, "mon");
  day = text_buffer(3, "day");
  hour = text_buffer(3, "hour");
  min = text_buffer(3, "min");
  sec = text_buffer(3, "sec");
  // 2. The Ctrl-C prompt (and the ends by SIGTERM, SIGHUP and SIGQUIT).
  if (!platform::install_signal_handlers(abort_prompt, terminate_program)) {
    std::perror("couldn't set SIGINT");
    std::abort();
  }
  // 3. The run settings from the command line.
  parse_command_line(argc, argv);
  // Under a service manager the ends that are no failure have status 0.
  set_service_statuses(extra_settings.service);
  // 4. What the platform needs of them, handed over once.
  platform::the_host_device().configure(
      {run_settings.ttydev ? run_settings.ttydev : "AUX", run_settings.test_mode});
}

}  // namespace keytimer
