// The jobs of a run, one table: each says its word, when it runs in the run
// sequence, the status of Ctrl-C answered Y while it runs, whether a send
// the unit holds with XOFF for more than 10 seconds stops it, and its
// function, which returns the exit status of the run.
//
//   word      point              Ctrl-C Y  held send  status
//   --check   before the jobs    0         (sends nothing)  0 / 1
//   --send    before the jobs    1         stops      0; 255 no answer
//   --verify  before the jobs    1         stops      0 same, 1 differs or stopped
//   --status  before the jobs    1         (sends nothing)  3: no timer runs there
//   --reload  before the jobs    1         (sends nothing)  3: no timer runs there
//   --restore before the jobs    1         stops      0 written and same, 1 not
//   -init     first point        1         stops      0 initialised, 1 not
//   -save     second point       1         stops      0 every key saved, 1 not
//   -load     second point       1         stops      0 every record sent, 1 not
//   the timer second point       0         waits on   1 (no entry left)
//
//   word      phrase  a timer runs   in test mode   --next  --service
//   --check   loads   runs by itself runs by itself yes     no
//   --send    loads   served through runs by itself no      no
//   --verify  loads   served through served through no      no
//   --status  none    served through served through yes     no
//   --reload  none    served through served through no      no
//   --restore loads   refused        runs by itself no      no
//   -init     loads   refused        runs by itself no      no
//   -save     loads   served through runs by itself no      no
//   -load     loads   refused        runs by itself no      no
//   the timer loads   runs by itself runs by itself no      yes
//
// The first point comes before the connection step, the second after it
// (the run sequence connects, and ends with 255 when the unit does not
// answer). --send, --verify and --restore connect themselves. Before any of
// them a timer that runs on the device is looked for (program/through_timer.h): it
// carries out --status, --send, --reload, --verify and -save, and -load,
// -init and --restore are refused; --status reaches its job only when none runs. The first job of
// the table whose option was given runs; the timer when none was. -init comes before -save and
// -save before -load, as the options always took it.
//
// check_job_settings runs before anything is sent: a -key given for a -save
// or -load job (not for -init, which takes precedence) must name a key of the
// unit.
#pragma once

#include <cstdint>

namespace keytimer {

struct job {
  enum point_t { before_the_jobs, first_point, second_point };
  // What the job does when a timer already runs on the device
  // (program/through_timer.h): it is carried out by that timer, it is refused, or
  // the job runs as if none ran.
  enum running_timer_t { runs_by_itself, served_through, refused };
  const char* word;
  point_t point;
  std::int16_t abort_status;
  bool held_send_stops;
  bool (*wanted)();
  std::int16_t (*run)(const char* program_name);
  // Whether the run loads the device phrase before the job: not for a job
  // that only asks the running timer.
  bool needs_phrase;
  // With a timer running on the device, and the same in test mode (-T),
  // where nothing reaches the unit.
  running_timer_t running_timer;
  running_timer_t running_timer_in_test_mode;
  // Whether --next is for the job, and --service.
  bool takes_next;
  bool takes_service;
};

extern const job jobs[];
extern const int job_count;

// The job the run settings ask for: the first of the table that is wanted.
const job& job_of_run();

// What the job does when a timer runs on the device, in this run's mode.
job::running_timer_t with_running_timer(const job& j);

// Checks what the jobs will use before anything is sent; false after the
// message.
bool check_job_settings();

// -init, at the first point (before the connection step).
std::int16_t init_job(const char* program_name = "keytimer");
// -save (before -load), at the second point (after the connection step).
std::int16_t save_or_load_job(const char* program_name = "keytimer");

}  // namespace keytimer
