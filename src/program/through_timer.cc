#include "program/through_timer.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/control_socket.h"
#include "platform/process.h"
#include "platform/tty.h"
#include "program/command_line.h"
#include "service/serving.h"
#include "settings/run_settings.h"
#include "unit/key_data.h"
#include "unit/key_file.h"
#include "unit/key_verify.h"
#include "unit/unit_commands.h"

namespace keytimer {
namespace {

// -save through the running timer: the timer reads the keys and sends
// their records, this command writes them into its file as a direct save
// does, with the same stop line, summary and status.
int save_through(int fd) {
  const char* key = run_settings.key_number;
  const bool aux = run_settings.no_rsinit;
  const char* name =
      key ? (aux ? "save_data_dos" : "save_data") : (aux ? "save_data_all_dos" : "save_data_all");
  save_writer file(name, run_settings.filename, key == nullptr);
  // The file is created before anything is asked, as a direct save does.
  if (!file.open()) {
    platform::close_client(fd);
    return 1;
  }
  const int count = key ? 1 : unit::KEY_COUNT;
  char due[unit::KEYNUM_LEN];  // the key whose record comes next
  auto set_due = [&](int k) {
    if (key)
      std::snprintf(due, sizeof due, "%s", key);
    else
      key_number_of(k, due);
    file.at(due);
  };
  int k = 0;
  set_due(0);
  bool key_line_seen = false;
  std::string stopped;
  // The file as one name, so that the timer can refuse one it reads.
  std::string request_of_save = key ? std::string("save ") + key : "save";
  const std::string target = platform::canonical_path(run_settings.filename);
  // (A name with a line end in it cannot go on the request's line.)
  bool one_line = true;
  for (unsigned char c : target) one_line = one_line && c >= 0x20;
  if (!target.empty() && one_line) request_of_save += " to " + target;
  const int status = platform::run_request(
      fd, request_of_save, [&](const std::string& kind, const std::string& text) {
        if (kind == "stop") {
          stopped = text;
          return true;
        }
        if (kind != "data") return true;
        // A key line, then its data line, key by key in the order asked:
        // anything else is no record of this save.
        if (!key_line_seen) {
          if (k >= count || text != key_line(due)) {
            stopped =
                "the running timer sent something else than the record of key " + std::string(due);
            return false;
          }
          key_line_seen = true;
          return true;
        }
        key_line_seen = false;
        const int n = check_data_line(text.c_str());
        if (n < 0 || text.size() != static_cast<std::size_t>(2 + 2 * n)) {
          stopped = "the running timer sent a data line for key " + std::string(due) +
                    " that a key data file cannot hold";
          return false;
        }
        if (!file.put(due, text)) {
          stopped = "the records could not be written from key " + std::string(due) + " on";
          return false;
        }
        if (++k < count) set_due(k);
        return true;
      });
  if (stopped.empty()) {
    if (status == 0 && k == count) return file.end("") == 1 ? 0 : 1;
    // The timer refused the request, or ended before it was carried out:
    // its lines said so, and nothing was read.
    if (k == 0 && status != 0) {
      file.discard();
      return status;
    }
    stopped = "the running timer ended the save at key " + std::string(due);
  }
  file.end(stopped);
  return 1;
}

}  // namespace

std::int16_t reload_job(const char* program_name) {
  return status_job(program_name);
}

std::int16_t status_job(const char* program_name) {
  // No socket answers. A timer that could not make its socket runs without
  // one, the device held: that is no timer that does not run.
  const std::string device = served_device_path();
  if (const pid_t holder = platform::device_lock_holder(device)) {
    if (platform::program_of(holder) == "keytimer") {
      const std::string unit = platform::holder_unit(holder);
      const std::string log = unit.empty() ? "its start said why on its error stream"
                                           : "journalctl -u " + unit + " shows why";
      out_printf(
          "%s: %s runs on %s without a control socket: it could not make one (%s: \"keytimer: "
          "no control socket at ...\"), so --status, --send and --reload cannot reach it\n",
          program_name, platform::describe_holder(holder).c_str(), device.c_str(), log.c_str());
      return 1;
    }
    out_printf("%s: no timer runs on %s\n", program_name, device.c_str());
    out_printf("%s: %s, pid %d, holds the device\n", program_name,
               platform::program_of(holder).c_str(), static_cast<int>(holder));
    return NO_TIMER_STATUS;
  }
  out_printf("%s: no timer runs on %s\n", program_name, device.c_str());
  return NO_TIMER_STATUS;
}

int reach_running_timer(const char* program_name, const job& j) {
  const job::running_timer_t asks = with_running_timer(j);
  if (asks == job::runs_by_itself) return GO_ON_DIRECTLY;
  const bool through = asks == job::served_through;
  const std::string device = served_device_path();
  pid_t pid = 0;
  std::string refused;
  const int fd = platform::connect_control_socket(device, &pid, &refused);
  if (fd < 0) {
    if (!refused.empty() && through) {
      err_printf("%s: can't reach the timer running on %s: %s\n", program_name, device.c_str(),
                 refused.c_str());
      return 1;
    }
    return GO_ON_DIRECTLY;
  }
  if (!through) {
    const std::string holder = platform::describe_holder(pid);
    const std::string unit = platform::holder_unit(pid);
    err_printf(
        "%s: %s: %s runs on %s; it would change what the unit holds under a running "
        "schedule: stop the timer first (%s)\n",
        program_name, j.word, holder.c_str(), device.c_str(),
        unit.empty() ? ("systemctl stop, or kill " + std::to_string(pid)).c_str()
                     : ("systemctl stop " + unit).c_str());
    platform::close_client(fd);
    return 1;
  }
  if (run_settings.save_mode) return save_through(fd);
  if (extra_settings.verify) {
    // The file is read and checked here, by the user who names it; the
    // timer reads the unit's keys, and they are compared here.
    std::vector<std::string> records;
    if (!read_verify_file(extra_settings.verify, records)) {
      platform::close_client(fd);
      return 1;
    }
    key_comparison compare(extra_settings.verify, records);
    std::string line = "verify";
    if (run_settings.key_number) line += std::string(" ") + run_settings.key_number;
    const int status = platform::run_request(
        fd, line, [&compare](const std::string& kind, const std::string& data) {
          const std::size_t blank = data.find(' ');
          if (kind != "data" || blank == std::string::npos) return true;
          compare.take(data.substr(0, blank).c_str(), data.c_str() + blank + 1);
          return true;
        });
    if (status != 0) return status;
    return compare.finish(verify_name_of(run_settings.key_number));
  }
  std::string line;
  if (extra_settings.status) {
    line = "status";
    if (extra_settings.next_given) line += " " + std::to_string(extra_settings.next);
  } else if (extra_settings.reload) {
    line = "reload";
  } else {
    line = std::string("send ") + extra_settings.send;
  }
  return platform::run_request(fd, line);
}

}  // namespace keytimer
