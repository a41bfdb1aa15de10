#include "driver/jobs.h"

#include "device/connection.h"
#include "device/key_data.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "settings/run_settings.h"

namespace keytimer {

void check_job_settings() {
  if (run_settings.init_mode) return;  // -init takes precedence over the key jobs
  if (!run_settings.save_mode && !run_settings.load_mode) return;  // -key has no effect
  if (run_settings.key_number && !check_key_number("main", run_settings.key_number))
    exit_program(1);
}

void init_job() {
  if (run_settings.no_rsinit) {
    if (c2init() == 1) out_printf("Crossam2 was initialized.\n");
  } else if (crossam2Init(1) == 1) {
    out_printf("Crossam2 is already initialized !\a\n");
  } else if (c2init() == 1) {
    out_printf("Crossam2 was initialized.\n");
  }
  exit_program(1);
}

void save_or_load_job() {
  check_job_settings();
  const char* file = run_settings.filename;
  const char* key = run_settings.key_number;
  if (run_settings.save_mode) {
    if (!key) {
      if (run_settings.no_rsinit)
        save_data_all_dos(file);
      else
        save_data_all(file);
    } else if (run_settings.no_rsinit) {
      save_data_dos(file, key);
    } else {
      save_data(file, key);
    }
  } else if (run_settings.load_mode) {
    if (!key)
      load_data_all(file);
    else
      load_data(file, key);
  }
  // The results are not looked at: every job ends with status 1.
  exit_program(1);
}

}  // namespace keytimer
