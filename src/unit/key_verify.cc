#include "unit/key_verify.h"

#include <cstring>

#include "line/line_io.h"
#include "platform/console.h"
#include "settings/run_settings.h"
#include "unit/key_file.h"
#include "unit/unit_commands.h"

namespace keytimer {
namespace {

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

const char* verify_name_of(const char* key) {
  const bool aux = run_settings.no_rsinit;
  return key ? (aux ? "verify_data_dos" : "verify_data")
             : (aux ? "verify_data_all_dos" : "verify_data_all");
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

}  // namespace keytimer
