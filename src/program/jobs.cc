#include "program/jobs.h"

#include "line/port.h"
#include "platform/console.h"
#include "platform/notify.h"
#include "program/command_line.h"
#include "program/extra_jobs.h"
#include "program/run_sequence.h"
#include "program/through_timer.h"
#include "service/serving.h"
#include "settings/run_settings.h"
#include "timer/timer.h"
#include "unit/connection.h"
#include "unit/key_data.h"

namespace keytimer {
namespace {

bool check_wanted() {
  return extra_settings.check;
}
bool send_wanted() {
  return extra_settings.send != nullptr;
}
bool verify_wanted() {
  return extra_settings.verify != nullptr;
}
bool init_wanted() {
  return run_settings.init_mode;
}
bool save_wanted() {
  return run_settings.save_mode;
}
bool load_wanted() {
  return run_settings.load_mode;
}
bool status_wanted() {
  return extra_settings.status;
}
bool reload_wanted() {
  return extra_settings.reload;
}
bool always() {
  return true;
}

bool restore_wanted() {
  return extra_settings.restore != nullptr;
}

// The timer (program/run_sequence.h).
std::int16_t timer_job(const char* program_name) {
  return run_timer(program_name);
}

}  // namespace

// The columns after the function: the device phrase, with a timer running
// on the device, the same in test mode, --next, --service.
constexpr job::running_timer_t by_itself = job::runs_by_itself;
constexpr job::running_timer_t through = job::served_through;
constexpr job::running_timer_t refused = job::refused;

const job jobs[] = {
    {"--check", job::before_the_jobs, 0, true, check_wanted, check_job,  //
     true, by_itself, by_itself, true, false},
    {"--send", job::before_the_jobs, 1, true, send_wanted, send_job,  //
     true, through, by_itself, false, false},
    {"--verify", job::before_the_jobs, 1, true, verify_wanted, verify_job,  //
     true, through, through, false, false},
    {"--status", job::before_the_jobs, 1, true, status_wanted, status_job,  //
     false, through, through, true, false},
    {"--reload", job::before_the_jobs, 1, true, reload_wanted, reload_job,  //
     false, through, through, false, false},
    {"--restore", job::before_the_jobs, 1, true, restore_wanted, restore_job,  //
     true, refused, by_itself, false, false},
    {"-init", job::first_point, 1, true, init_wanted, init_job,  //
     true, refused, by_itself, false, false},
    {"-save", job::second_point, 1, true, save_wanted, save_or_load_job,  //
     true, through, by_itself, false, false},
    {"-load", job::second_point, 1, true, load_wanted, save_or_load_job,  //
     true, refused, by_itself, false, false},
    {"the timer", job::second_point, 0, false, always, timer_job,  //
     true, by_itself, by_itself, false, true},
};
const int job_count = sizeof jobs / sizeof jobs[0];

const job& job_of_run() {
  for (const job& j : jobs)
    if (j.wanted()) return j;
  return jobs[job_count - 1];
}

job::running_timer_t with_running_timer(const job& j) {
  return run_settings.test_mode ? j.running_timer_in_test_mode : j.running_timer;
}

bool check_job_settings() {
  if (run_settings.init_mode) return true;  // -init takes precedence over the key jobs
  if (!run_settings.save_mode && !run_settings.load_mode) return true;  // -key has no effect
  return !run_settings.key_number || check_key_number("main", run_settings.key_number);
}

std::int16_t init_job(const char*) {
  bool done = false;
  if (run_settings.no_rsinit) {
    done = c2init() == 1;
    if (done) out_printf("Crossam2 was initialized.\n");
  } else {
    std::int16_t c = crossam2Init(1);
    if (c == 1) {
      done = true;
      out_printf("Crossam2 is already initialized !\a\n");
    } else if (c == 0) {
      done = c2init() == 1;
      if (done) out_printf("Crossam2 was initialized.\n");
    }
  }
  return done ? 0 : 1;
}

std::int16_t save_or_load_job(const char*) {
  if (!check_job_settings()) return 1;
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
  return result == 1 ? 0 : 1;
}

}  // namespace keytimer
