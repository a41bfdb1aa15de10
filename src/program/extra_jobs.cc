#include "program/extra_jobs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "calendar/calendar.h"
#include "files/line_file.h"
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
#include "unit/unit_commands.h"

namespace keytimer {
namespace {

// A key code is what a schedule's key code field holds: at most 6 bytes.
constexpr std::size_t KEY_CODE_LEN = sizeof(dic_entry{}.key_code) - 1;

// The key code field of a schedule line can hold neither the separator nor
// a line end; a code with a control byte would say more to the unit than a
// key code.
bool is_code_byte(unsigned char c) {
  return c >= 0x20 && c != 0x7F && c != 0x5C;
}

// True when what a load of the checked data line `record` puts into a key
// is what the unit holds (`unit_line` as a save writes it): the same count,
// by value, and the same 2 x n characters, byte for byte. "00" matches a key
// not used.
bool same_key_data(const std::string& record, const char* unit_line) {
  const int n = hex_field_value(record.c_str(), 2);
  return hex_field_value(unit_line, 2) == n &&
         std::memcmp(record.data() + 2, unit_line + 2, static_cast<std::size_t>(2 * n)) == 0;
}

// A word of decimal digits: a key code as the unit's keys are numbered.
bool is_number_word(const char* word) {
  if (*word == '\0') return false;
  for (; *word; ++word)
    if (*word < '0' || *word > '9') return false;
  return true;
}

// The edit distance (insertions, deletions, changes of one byte) of a and b.
std::size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The names of the dictionary nearest to the word, at most three, as
// "Lights (12), Power (5)": by their edit distance, then in table order.
std::string nearest_names(const char* word, const dic_entry* table) {
  std::vector<std::pair<std::size_t, int>> by_distance;
  for (int i = 0; i < DIC_NUM && table[i].key_code[0] != '\0'; ++i) {
    const std::string name = shown(table[i].key_name);
    by_distance.emplace_back(std::min(distance(word, table[i].key_name), distance(word, name)), i);
  }
  std::stable_sort(by_distance.begin(), by_distance.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string list;
  for (std::size_t k = 0; k < by_distance.size() && k < 3; ++k) {
    const dic_entry& e = table[by_distance[k].second];
    list += (k ? ", " : "") + shown(e.key_name) + " (" + e.key_code + ")";
  }
  return list;
}

std::string without_line_end(const std::string& line) {
  return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

std::string code_for_word(const char* word, const dic_entry* table, word_kind* kind) {
  *kind = word_kind::unknown;
  if (!table) return word;
  for (int i = 0; i < DIC_NUM && table[i].key_code[0] != '\0'; ++i) {
    if (std::strcmp(table[i].key_code, word) == 0) {
      *kind = word_kind::code;
      return word;
    }
  }
  for (int i = 0; i < DIC_NUM && table[i].key_code[0] != '\0'; ++i) {
    if (std::strcmp(table[i].key_name, word) == 0 || shown(table[i].key_name) == word) {
      *kind = word_kind::name;
      return table[i].key_code;
    }
  }
  return word;
}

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

bool send_code_checked(const char* program_name, const char* word, std::int16_t dic_count,
                       std::string* key_code) {
  word_kind kind;
  *key_code = code_for_word(word, code, &kind);
  // The code is checked before anything is sent.
  if (key_code->empty()) {
    err_error("%s: --send: the key code is empty\n", program_name);
    return false;
  }
  if (key_code->size() > KEY_CODE_LEN) {
    err_error("%s: --send %s: no name in %s, and longer than a key code (%d bytes)\n", program_name,
              word, run_settings.dicname, static_cast<int>(KEY_CODE_LEN));
    return false;
  }
  for (unsigned char c : *key_code) {
    if (!is_code_byte(c)) {
      err_error("%s: --send: a key code holds no backslash and no control character\n",
                program_name);
      return false;
    }
  }

  // A number goes as it stands; any other word must be a code or a name of
  // the dictionary: a mistyped name is no key code.
  if (kind == word_kind::unknown && !is_number_word(word)) {
    if (code[0].key_code[0] == '\0')
      err_error("%s: --send %s: not a number, and %s %s; nothing was sent\n", program_name,
                shown(word).c_str(), run_settings.dicname,
                dic_count < 0 ? "could not be read to name it" : "names no key");
    else
      err_error(
          "%s: --send %s: not a number, nor a key code or a name in %s; nothing was sent (the "
          "nearest names: %s)\n",
          program_name, shown(word).c_str(), run_settings.dicname,
          nearest_names(word, code).c_str());
    return false;
  }

  // As for a schedule's key code: a blank goes to the unit as it stands.
  if (key_code->find(' ') != std::string::npos)
    err_warning(
        "%s: --send: the key code \"%s\" has a blank in it; the unit receives it as it "
        "stands\n",
        program_name, key_code->c_str());
  // A word the dictionary does not know goes as it stands, as a schedule's
  // code does; when there is a dictionary, it may be a misspelt name.
  if (kind == word_kind::unknown && code[0].key_code[0] != '\0')
    err_warning("%s: --send: %s is neither a key code nor a name in %s; it is sent as it stands\n",
                program_name, word, run_settings.dicname);
  return true;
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

bool read_verify_file(const char* filename, std::vector<std::string>& records) {
  const char* key = run_settings.key_number;
  const char* name = verify_name_of(key);
  if (key && !check_key_number(name, key)) return false;
  // The file first, checked as a load checks it: one that a load would
  // refuse is refused before anything is sent. A one-key file's first record
  // is compared with the key -key names.
  return read_key_file(name, filename, key, records);
}

std::int16_t read_unit_keys(const char* name, const char* key,
                            const std::function<void(const char*, const char*)>& take, int* from,
                            const key_gate_fn& gate) {
  const key_reading_end end = read_unit_key_data(
      name, run_settings.no_rsinit, key, key_lines::verify,
      [&take](const char* keynum, const std::string& line) {
        take(keynum, line.c_str());
        return true;
      },
      from, gate);
  const char* keynum = end.keynum.c_str();
  switch (end.stop) {
    case key_stop::none:
      return end.left ? KEYS_LEFT : 0;
    case key_stop::line_lost:
    case key_stop::write_error:  // (take keeps every record)
      return 1;                  // said
    case key_stop::handshake:
      err_error("%s: the reading stopped at key %s; %d keys were compared\n", name, keynum,
                end.index);
      return 1;
    case key_stop::timeout:
      err_error("%s: the unit stopped answering at key %s; %d keys were compared\n", name, keynum,
                end.index);
      return 1;
    case key_stop::length:
    case key_stop::bad_byte:
      break;
  }
  err_error("%s: the unit's reply for key %s is not one a save keeps; %d keys were compared\n",
            name, keynum, end.index);
  return 1;
}

key_comparison::key_comparison(const char* filename, const std::vector<std::string>& records)
    : filename_(filename), records_(records) {}

void key_comparison::take(const char* keynum, const char* unit_line) {
  if (next_ < records_.size() && !same_key_data(records_[next_], unit_line)) {
    ++differ_;
    out_printf("key %s: file %s, unit %s\n", keynum, without_line_end(records_[next_]).c_str(),
               unit_line);
  }
  ++next_;
}

std::int16_t key_comparison::finish(const char* name) const {
  const int count = static_cast<int>(records_.size());
  if (static_cast<int>(next_) != count) {
    err_error("%s: the reading stopped after %d keys\n", name, static_cast<int>(next_));
    return 1;
  }
  if (differ_)
    out_printf("%s: %d of %d keys differ from %s\n", name, differ_, count, filename_);
  else
    out_printf("%s: the unit holds what %s holds (%d %s)\n", name, filename_, count,
               count == 1 ? "key" : "keys");
  return differ_ ? 1 : 0;
}

const char* verify_name_of(const char* key) {
  const bool aux = run_settings.no_rsinit;
  return key ? (aux ? "verify_data_dos" : "verify_data")
             : (aux ? "verify_data_all_dos" : "verify_data_all");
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
