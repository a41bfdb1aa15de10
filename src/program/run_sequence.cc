#include "program/run_sequence.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "calendar/calendar.h"
#include "files/schedule.h"
#include "line/line_io.h"
#include "line/port.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "platform/loop.h"
#include "platform/notify.h"
#include "platform/pc_clock.h"
#include "platform/safe_file.h"
#include "platform/signals.h"
#include "platform/tty.h"
#include "program/command_line.h"
#include "program/jobs.h"
#include "program/through_timer.h"
#include "service/serving.h"
#include "settings/run_settings.h"
#include "timer/fired_state.h"
#include "timer/listing.h"
#include "timer/timer.h"
#include "timer/week.h"
#include "unit/connection.h"

namespace keytimer {
namespace {

// A table of `count` records, allocated once and never freed. A negative
// count is no size: the table cannot be had, as when the count is too large.
// The schedule's tables are counted and indexed in 16 bits: more entries
// than that are too many for them.
template <typename T>
T* allocate_table(std::int32_t count) {
  if (count < 0 || count > INT16_MAX) return nullptr;
  return new (std::nothrow) T[static_cast<std::size_t>(count)]();
}

// The dictionary's table, once. False after the message when it cannot be
// had.
bool allocate_code_table() {
  if (code) return true;
  code = allocate_table<dic_entry>(DIC_NUM);
  if (code) return true;
  err_error("main: DIC_NUM(%d) is too large. Can't malloc code\n", DIC_NUM);
  return false;
}

// Which line was asked, and what usually keeps the unit from answering.
void explain_no_answer() {
  const char* ttydev = run_settings.ttydev ? run_settings.ttydev : "AUX";
  const std::string path = platform::tty_path(ttydev);
  const std::string device = path == ttydev ? path : std::string(ttydev) + ", which is " + path;
  err_error(
      "main: no answer from the unit on %s: the unit is off or in initialisation mode, the "
      "cable is loose, or -tty names the wrong device (a USB adapter is /dev/ttyUSB0)\n",
      device.c_str());
}

// The file that keeps what the timer has fired: NAME.state in the service's
// state folder ($STATE_DIRECTORY), else in $XDG_STATE_HOME/keytimer, else
// in ~/.local/state/keytimer. NAME is the device's path under /dev with "/"
// as "-" (ttyUSB0, crossam2-a; platform::device_file_name), so that each
// unit has its own.
std::string fired_state_path() {
  const char* ttydev = run_settings.ttydev ? run_settings.ttydev : "AUX";
  const std::string name = platform::device_file_name(platform::tty_path(ttydev));
  std::string folder;
  if (const char* dir = std::getenv("STATE_DIRECTORY"); dir && *dir) {
    folder = dir;
    folder = folder.substr(0, folder.find(':'));  // the first of several
  } else {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg == '/')
      folder = std::string(xdg) + "/keytimer";
    else if (home && *home)
      folder = std::string(home) + "/.local/state/keytimer";
    else
      return "";
    if (!platform::make_folders(folder)) {
      err_printf("main: can't make the state folder %s: %s; what fires is not kept\n",
                 folder.c_str(), std::strerror(errno));
      return "";
    }
  }
  return folder + "/" + name + ".state";
}

}  // namespace

std::int16_t connect_to_unit() {
  std::int16_t c = crossam2Init(1);
  if (c == 0) c = crossam2Init(1);
  if (c == 1) return CONNECTED;
  if (c < 0) return 1;  // said already: the line or the phrase
  out_printf("main: RS-232C initialise error!,%c\n", BEL);
  explain_no_answer();
  platform::notify_status("unit not answering");
  return -1;
}

std::int16_t load_schedule(const char* program_name, std::int64_t started) {
  // The timer's tables: the entries, the dictionary, the order, in this
  // order. They become the week in place once the schedule is read: its
  // views (prog, real_prog_num, sort_table, code) are set by it alone.
  prog_entry* entries = allocate_table<prog_entry>(run_settings.prog_num);
  if (!entries) {
    err_error("main: prog_num(%d) is too large. Can't malloc prog\n", run_settings.prog_num);
    return LOAD_FAILED;
  }
  if (!allocate_code_table()) {
    delete[] entries;
    return LOAD_FAILED;
  }
  std::int16_t* order = allocate_table<std::int16_t>(run_settings.prog_num);
  if (!order) {
    delete[] entries;
    err_error("main: prog_num(%d) is too large. Can't malloc sort_table\n", run_settings.prog_num);
    return LOAD_FAILED;
  }

  // The schedule, "c2.dat" unless -file named another.
  if (!run_settings.filename) settings_at_start_up().filename = "c2.dat";
  const std::int16_t count = read_data_file(run_settings.filename, entries, program_name, started);
  if (count < 0) {
    delete[] entries;
    delete[] order;
    return LOAD_FAILED;
  }
  // The tables are the week the timer runs from here on.
  put_week(week::owning(entries, count, order, code));
  debug_printf("real_prog_num = %d\n", real_prog_num);

  return load_dictionary(program_name);
}

std::int16_t load_dictionary(const char* program_name) {
  if (!allocate_code_table()) return LOAD_FAILED;
  // The key dictionary, "c2.dic" unless -dic named another; without it the
  // listing shows key codes.
  const bool dic_named = run_settings.dicname != nullptr;
  if (!dic_named) settings_at_start_up().dicname = "c2.dic";
  return read_dic_file(run_settings.dicname, code, program_name, dic_named);
}

namespace {

std::int64_t started_at = RUN_NOW;

// The end of a run with the job's status: the line that went away under
// the program is an end of its own.
std::int16_t end_of(std::int16_t status) {
  return rs_lost() ? LINE_GONE : status;
}

}  // namespace

void end_run(std::int16_t status) {
  if (status == LINE_GONE) exit_program(end::line_gone);
  if (status == TIMER_DONE) exit_program(end::timer_done);
  exit_program(status);
}

std::int16_t run_timer(const char* program_name) {
  note_unit_answered();
  const std::int64_t started = run_started() == RUN_NOW ? program_clock() : run_started();

  // The schedule and the dictionary. A date that the catch-up may still
  // fire has not passed.
  const std::int64_t catch_up_start = extra_settings.catch_up > 0 && !run_settings.test_mode
                                          ? started - extra_settings.catch_up
                                          : started;
  note_files_reading();
  const std::int16_t dic = load_schedule(program_name, catch_up_start);
  if (dic == LOAD_FAILED || dic == DIC_FILE_BAD) return 1;
  note_files_loaded();
  // Between firings the timer answers its control socket.
  start_serving(program_name, run_started());
  // The unit answered and the files are good: the service is up, also while
  // it waits for the clock.
  platform::notify("READY=1");

  // The clock the timer trusts (--wait-sync), its requests served
  // meanwhile. What falls due while it waits fires when the wait ends; a
  // large step of the clock meanwhile makes what lay before it the time the
  // timer was down: for the catch-up, from the clock as it was set.
  std::int64_t timer_start = started;
  std::int64_t unsynced_from = RUN_NOW;
  const clock_wait waited = wait_for_clock_sync(extra_settings.wait_sync);
  if (rs_lost()) return 1;
  if (waited.stepped)
    timer_start = program_clock();
  else if (waited.waited)
    unsynced_from = waited.began;

  // What fell due before the start and has not fired, once each.
  std::int64_t from = RUN_NOW;
  if (extra_settings.catch_up > 0 && !run_settings.test_mode) {
    const std::string path = fired_state_path();
    if (!path.empty()) open_fired_state(path);
    from = catch_up_from(timer_start, extra_settings.catch_up);
  }

  // The timer, until no entry is left to repeat.
  const std::int16_t status = run_schedule(timer_start, from, unsynced_from);
  return status == 1 && !rs_lost() ? TIMER_DONE : status;
}

std::int64_t run_started() {
  return started_at;
}

std::int16_t run_sequence(const char* program_name) {
  // What falls due from here on is fired, also while the program connects.
  const std::int64_t started = program_clock();
  started_at = started;
  // The settings the jobs will use are checked before anything is sent.
  if (!check_job_settings()) return 1;

  // The job of the run, with its policy.
  const job& j = job_of_run();
  // Ctrl-C answered Y ends the job with its status, also one that the
  // running timer carries out.
  platform::set_abort_status(j.abort_status);
  // A timer that runs on the device carries out the job, or refuses it, as
  // the job's row says.
  const int through = reach_running_timer(program_name, j);
  if (through != GO_ON_DIRECTLY) return static_cast<std::int16_t>(through);
  // The device phrase only for a run that speaks to the unit itself: a
  // request to the running timer needs none, and the service's ExecReload=
  // may be given a credentials folder it cannot open (systemd 252). Nor do
  // --status and --reload when no timer runs: they only say so (a reload
  // can come just as the timer ends after its last entry).
  if (j.needs_phrase && !load_device_phrase()) return 1;
  set_held_send_rule(j.held_send_stops ? held_send::stops : held_send::waits_on);

  // The jobs of the second point come after the connection step: open the
  // port and ask the unit, once more if it does not answer.
  if (j.point == job::second_point) {
    std::int16_t c = connect_to_unit();
    if (c != CONNECTED) return end_of(c);
  }
  return end_of(j.run(program_name));
}

}  // namespace keytimer
