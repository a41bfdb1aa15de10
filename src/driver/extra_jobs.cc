#include "driver/extra_jobs.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "calendar/calendar.h"
#include "device/connection.h"
#include "device/key_data.h"
#include "device/key_file.h"
#include "device/unit_commands.h"
#include "driver/command_line.h"
#include "driver/run_sequence.h"
#include "platform/console.h"
#include "scheduler/next_firings.h"
#include "serial/line_io.h"
#include "serial/port.h"
#include "settings/run_settings.h"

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
  std::int16_t dic = load_schedule(program_name);
  if (dic == LOAD_FAILED || dic == DIC_FILE_BAD) return 1;
  next_firings_result r = list_next_firings(program_clock(), extra_settings.next);
  if (r.timer_ends) out_printf("%s: no more firings: the timer ends\n", program_name);
  return 0;
}

bool send_code_checked(const char* program_name, const char* word, std::string* key_code) {
  word_kind kind;
  *key_code = code_for_word(word, code, &kind);
  // The code is checked before anything is sent.
  if (key_code->empty()) {
    err_printf("%s: --send: the key code is empty\n", program_name);
    return false;
  }
  if (key_code->size() > KEY_CODE_LEN) {
    err_printf("%s: --send %s: no name in %s, and longer than a key code (%d bytes)\n",
               program_name, word, run_settings.dicname, static_cast<int>(KEY_CODE_LEN));
    return false;
  }
  for (unsigned char c : *key_code) {
    if (!is_code_byte(c)) {
      err_printf("%s: --send: a key code holds no backslash and no control character\n",
                 program_name);
      return false;
    }
  }

  // As for a schedule's key code: a blank goes to the unit as it stands.
  if (key_code->find(' ') != std::string::npos)
    err_printf(
        "%s: --send: the key code \"%s\" has a blank in it; the unit receives it as it "
        "stands\n",
        program_name, key_code->c_str());
  // A word the dictionary does not know goes as it stands, as a schedule's
  // code does; when there is a dictionary, it may be a misspelt name.
  if (kind == word_kind::unknown && code[0].key_code[0] != '\0')
    err_printf("%s: --send: %s is neither a key code nor a name in %s; it is sent as it stands\n",
               program_name, word, run_settings.dicname);
  return true;
}

std::int16_t send_job(const char* program_name) {
  std::int16_t dic = load_dictionary(program_name);
  if (dic == LOAD_FAILED || dic == DIC_FILE_BAD) return 1;
  std::string key_code;
  if (!send_code_checked(program_name, extra_settings.send, &key_code)) return 1;
  std::int16_t c = connect_to_unit();
  if (c != CONNECTED) return c;
  // The code went when every byte of it went (a held line stops it).
  return unit::fire_key_code(key_code.c_str()) == 1 ? 0 : 1;
}

std::int16_t verify_job(const char*) {
  const char* key = run_settings.key_number;
  const bool aux = run_settings.no_rsinit;
  const char* name = key ? (aux ? "verify_data_dos" : "verify_data")
                         : (aux ? "verify_data_all_dos" : "verify_data_all");
  const char* filename = extra_settings.verify;
  if (key && !check_key_number(name, key)) return 1;

  // The file first, checked as a load checks it: one that a load would
  // refuse is refused before anything is sent. A one-key file's first record
  // is compared with the key -key names.
  const int count = key ? 1 : unit::KEY_COUNT;
  std::vector<std::string> records;
  if (!read_key_file(name, filename, key, records)) return 1;

  std::int16_t c = connect_to_unit();
  if (c != CONNECTED) return c;
  char keynum[unit::KEYNUM_LEN];
  std::vector<char> unit_line(DATA_LEN);
  int differ = 0;
  for (int k = 0; k < count; ++k) {
    if (key)
      std::snprintf(keynum, sizeof keynum, "%s", key);
    else
      key_number_of(k, keynum);
    // Before every key of an all-keys reading, the handshake of a save.
    if (!key && !aux) {
      std::int16_t again = crossam2Init(0);
      if (again == 0) again = crossam2Init(0);
      if (again < 0) return 1;  // the line went away: said
      if (again != 1) {
        out_printf("%s: RS-232C initialise error!,%c\n", name, BEL);
        err_printf("%s: the reading stopped at key %s; %d keys were compared\n", name, keynum, k);
        return 1;
      }
    }
    std::int16_t read = read_key_data(name, aux, keynum, unit_line.data());
    if (read == RS_LOST) return 1;  // said
    if (read != 1) {
      if (read == 0)
        err_printf("%s: the unit stopped answering at key %s; %d keys were compared\n", name,
                   keynum, k);
      else
        err_printf(
            "%s: the unit's reply for key %s is not one a save keeps; %d keys were compared\n",
            name, keynum, k);
      return 1;
    }
    if (!same_key_data(records[k], unit_line.data())) {
      ++differ;
      out_printf("key %s: file %s, unit %s\n", keynum, without_line_end(records[k]).c_str(),
                 unit_line.data());
    }
  }
  if (differ)
    out_printf("%s: %d of %d keys differ from %s\n", name, differ, count, filename);
  else
    out_printf("%s: the unit holds what %s holds (%d %s)\n", name, filename, count,
               count == 1 ? "key" : "keys");
  return differ ? 1 : 0;
}

}  // namespace keytimer
