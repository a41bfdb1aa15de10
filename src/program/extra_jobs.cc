#include "program/extra_jobs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "calendar/calendar.h"
#include "files/line_file.h"
#include "files/send_word.h"
#include "line/line_io.h"
#include "line/port.h"
#include "platform/console.h"
#include "platform/tty.h"
#include "program/command_line.h"
#include "program/run_sequence.h"
#include "settings/run_settings.h"
#include "timer/next_firings.h"
#include "unit/connection.h"
#include "unit/key_data.h"
#include "unit/key_file.h"
#include "unit/key_verify.h"
#include "unit/unit_commands.h"

namespace keytimer {

std::int16_t check_job(const char* program_name) {
  // A date that the timer's catch-up (--catch-up, as the service's start
  // gives it) will still fire has not passed, as for the timer itself.
  const std::int64_t now = program_clock();
  std::int16_t dic = load_schedule(
      program_name, extra_settings.catch_up > 0 ? now - extra_settings.catch_up : now);
  firing_warnings moved = last_firing_warnings();
  last_firing_warnings() = firing_warnings{};
  if (dic == LOAD_FAILED || dic == DIC_FILE_BAD) return 1;
  next_firings_result r = list_next_firings(now, extra_settings.next);
  if (r.timer_ends) out_printf("%s: no more firings: the timer ends\n", program_name);
  // A listing that did not reach its reader checked nothing for anyone.
  platform::console& console = platform::current_console();
  if (const int error = console.out_error()) {
    err_error("%s: --check: the listing could not be written to the standard output: %s\n",
              program_name, std::strerror(error));
    return 1;
  }
  // Each line whose reading moves a firing is named once more, after the
  // listing, so that a start script's refusal can be read from its end.
  for (int line : moved.lines)
    err_warning("%s: --check: %s, line %d: what the line fires or when is not what it says\n",
                program_name, moved.file_name.c_str(), line);
  if (!moved.lines.empty()) return CHECK_FIRING_WARNED;
  return console.warning_count() > 0 ? CHECK_WARNED : 0;
}

std::int16_t send_job(const char* program_name) {
  const std::int16_t dic_count = load_dictionary(program_name);
  if (dic_count == LOAD_FAILED || dic_count == DIC_FILE_BAD) return 1;
  std::string key_code;
  if (!send_code_checked(program_name, extra_settings.send, dic_count, &key_code)) return 1;
  const std::int16_t c = connect_to_unit();
  if (c != CONNECTED) return c;
  // What a firing with a wait of 0 sends: CR, the code, CR, and the closing
  // CR. The code went when every byte of it went (a held line stops it).
  std::int16_t sent = unit::fire_key_code(key_code.c_str());
  if (sent == 1) sent = unit::fire_closing_cr();
  // Written is not sent: the code went once the bytes have left the host
  // and the line is still there.
  if (sent == 1 && !run_settings.test_mode) {
    sent = rs_drain(platform::tty::drain_limit_ms);
    if (sent == 0)
      err_error(
          "%s: --send: the line did not take the code within %d seconds; it may not have "
          "reached the unit\n",
          program_name, platform::tty::drain_limit_ms / 1000);
  }
  if (sent == RS_LOST)
    err_error("%s: --send: the line went away; the code did not reach the unit\n", program_name);
  if (sent != 1) return 1;
  if (run_settings.test_mode)
    out_printf("%s: --send: test mode: nothing was sent; a run sends CR, %s, CR, CR\n",
               program_name, shown(key_code.c_str()).c_str());
  return 0;
}

namespace {

// Compares the unit's keys with the file, as --verify does (see
// verify_job); `connected` when the connection step was made already.
std::int16_t verify_file(const char* filename, bool connected) {
  const char* name = verify_name_of(run_settings.key_number);
  std::vector<std::string> records;
  if (!read_verify_file(filename, records)) return 1;
  if (!connected) {
    const std::int16_t c = connect_to_unit();
    if (c != CONNECTED) return c;
  }
  key_comparison compare(filename, records);
  const std::int16_t read =
      read_unit_keys(name, run_settings.key_number,
                     [&](const char* keynum, const char* line) { compare.take(keynum, line); });
  if (read != 0) return read;
  return compare.finish(name);
}

}  // namespace

std::int16_t verify_job(const char*) {
  return verify_file(extra_settings.verify, false);
}

std::int16_t restore_job(const char* program_name) {
  const char* filename = extra_settings.restore;
  if (run_settings.key_number) {
    err_error("%s: --restore writes every key of the unit; -key %s is for -load and --verify\n",
              program_name, run_settings.key_number);
    return 1;
  }
  // The file is read and checked whole before anything is sent; from the
  // connection on, Ctrl-C answered Y cuts the restore short.
  std::vector<std::string> records;
  if (!read_key_file("restore_data_all", filename, nullptr, records)) return 1;
  const std::int16_t c = connect_to_unit();
  if (c != CONNECTED) return c;
  if (restore_data_all(filename) != 1) return 1;
  out_printf(
      "restore_data_all: the %d records of %s went to the unit, those marked not used (00) "
      "too; the unit is read back and compared\n",
      unit::KEY_COUNT, filename);
  return verify_file(filename, true);
}

}  // namespace keytimer
