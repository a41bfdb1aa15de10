#include "driver/jobs.h"

#include "device/connection.h"
#include "device/key_data.h"
#include "driver/startup.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "platform/loop.h"
#include "settings/run_settings.h"

namespace keytimer {

void check_job_settings() {
  // From here on, Ctrl-C answered Y cuts a job short: no success.
  if (run_settings.init_mode || run_settings.save_mode || run_settings.load_mode)
    platform::set_abort_status(1);
  if (run_settings.init_mode) return;  // -init takes precedence over the key jobs
  if (!run_settings.save_mode && !run_settings.load_mode) return;  // -key has no effect
  if (run_settings.key_number && !check_key_number("main", run_settings.key_number))
    exit_program(1);
}

void init_job() {
  platform::set_abort_status(1);
  bool done = false;
  if (run_settings.no_rsinit) {
    done = c2init() == 1;
    if (done) out_printf("Crossam2 was initialized.\n");
  } else if (crossam2Init(1) == 1) {
    done = true;
    out_printf("Crossam2 is already initialized !\a\n");
  } else {
    done = c2init() == 1;
    if (done) out_printf("Crossam2 was initialized.\n");
  }
  exit_program(done ? 0 : 1);
}

void save_or_load_job() {
  check_job_settings();
  const char* file = run_settings.filename;
  const char* key = run_settings.key_number;
  std::int16_t result = 0;
  if (run_settings.save_mode) {
    if (!key)
      result = run_settings.no_rsinit ? save_data_all_dos(file) : save_data_all(file);
    else
      result = run_settings.no_rsinit ? save_data_dos(file, key) : save_data(file, key);
  } else if (run_settings.load_mode) {
    result = key ? load_data(file, key) : load_data_all(file);
  }
  // The status tells a whole job from one that stopped: callers (a script's
  // "-save F && cp F ...") rely on it.
  exit_program(result == 1 ? 0 : 1);
}

}  // namespace keytimer
