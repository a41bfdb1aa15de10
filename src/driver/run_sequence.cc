#include "driver/run_sequence.h"

#include <cstring>
#include <new>
#include <string>

#include "calendar/calendar.h"
#include "calendar/debug.h"
#include "device/connection.h"
#include "driver/command_line.h"
#include "driver/extra_jobs.h"
#include "driver/jobs.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "platform/host_device.h"
#include "schedule/schedule.h"
#include "scheduler/listing.h"
#include "scheduler/timer.h"
#include "settings/run_settings.h"

namespace keytimer {
namespace {

constexpr std::size_t FILE_NAME_LEN = 128;

// A table of `count` records, allocated once and never freed. A negative
// count is no size: the table cannot be had, as when the count is too large.
// The schedule's tables are counted and indexed in 16 bits: more entries
// than that are too many for them.
template <typename T>
T* allocate_table(std::int32_t count) {
  if (count < 0 || count > INT16_MAX) return nullptr;
  return new (std::nothrow) T[static_cast<std::size_t>(count)]();
}

// The default file name, in a buffer of its own.
const char* default_name(const char* name, const char* buffer_name) {
  char* buffer = allocate_or_exit(FILE_NAME_LEN, "main: Can't malloc %s\n", buffer_name);
  std::strcpy(buffer, name);
  return buffer;
}

// The dictionary's table, once.
void allocate_code_table() {
  if (code) return;
  code = allocate_table<dic_entry>(DIC_NUM);
  if (!code) {
    err_error("main: DIC_NUM(%d) is too large. Can't malloc code\n", DIC_NUM);
    exit_program(1);
  }
}

// Which line was asked, and what usually keeps the unit from answering.
void explain_no_answer() {
  const char* ttydev = run_settings.ttydev ? run_settings.ttydev : "AUX";
  const std::string path = platform::host_device_path(ttydev);
  const std::string device = path == ttydev ? path : std::string(ttydev) + ", which is " + path;
  err_error(
      "main: no answer from the unit on %s: the unit is off or in initialisation mode, the "
      "cable is loose, or -tty names the wrong device (a USB adapter is /dev/ttyUSB0)\n",
      device.c_str());
}

}  // namespace

void connect_to_unit() {
  if (crossam2Init(1) != 1 && crossam2Init(1) != 1) {
    out_printf("main: RS-232C initialise error!,%c\n", BEL);
    explain_no_answer();
    exit_program(-1);
  }
}

std::int16_t load_schedule(const char* program_name, std::int64_t started) {
  // The timer's tables: prog, code, sort_table, in this order.
  prog = allocate_table<prog_entry>(run_settings.prog_num);
  if (!prog) {
    err_error("main: prog_num(%d) is too large. Can't malloc prog\n", run_settings.prog_num);
    exit_program(1);
  }
  allocate_code_table();
  sort_table = allocate_table<std::int16_t>(run_settings.prog_num);
  if (!sort_table) {
    err_error("main: prog_num(%d) is too large. Can't malloc sort_table\n", run_settings.prog_num);
    exit_program(1);
  }

  // The schedule, "c2.dat" unless -file named another.
  if (!run_settings.filename) run_settings.filename = default_name("c2.dat", "filename");
  real_prog_num = read_data_file(run_settings.filename, prog, program_name, started);
  if (real_prog_num < 0) exit_program(1);
  debug_printf("real_prog_num = %d\n", real_prog_num);

  return load_dictionary(program_name);
}

std::int16_t load_dictionary(const char* program_name) {
  allocate_code_table();
  // The key dictionary, "c2.dic" unless -dic named another; without it the
  // listing shows key codes.
  const bool dic_named = run_settings.dicname != nullptr;
  if (!dic_named) run_settings.dicname = default_name("c2.dic", "dicname");
  return read_dic_file(run_settings.dicname, code, program_name, dic_named);
}

void run_sequence(const char* program_name) {
  // What falls due from here on is fired, also while the program connects.
  const std::int64_t started = program_clock();
  // The settings that come from outside the command line, and those the jobs
  // will use, are checked before anything is sent.
  load_device_phrase();
  check_job_settings();

  // The long jobs: --check opens no device; --send and --verify connect
  // themselves. Each ends the program.
  if (extra_settings.check) check_job(program_name);
  if (extra_settings.send) send_job(program_name);
  if (extra_settings.verify) verify_job(program_name);
  if (extra_settings.restore) restore_job(program_name);

  // First point of the maintenance jobs: -init initialises the unit and ends.
  if (run_settings.init_mode) init_job();

  // Connection step: open the port and ask the unit, once more if it does not
  // answer.
  connect_to_unit();

  // Second point of the maintenance jobs: -save or -load, then the end.
  if (run_settings.save_mode || run_settings.load_mode) save_or_load_job();

  // The schedule and the dictionary.
  load_schedule(program_name, started);

  // The timer, until no entry is left to repeat.
  run_schedule(started);
}

}  // namespace keytimer
