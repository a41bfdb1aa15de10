// The pieces of --verify: the file read and checked as a load checks it,
// the unit's keys read as a save reads them, and the comparison. The direct
// --verify and a verify that the running timer reads alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "unit/key_data.h"

namespace keytimer {

// The pieces of --verify, shared with a verify that the running timer
// reads (service/serving.h). The name of its messages for all keys
// (`key` null: verify_data_all) or one (verify_data), or their _dos forms
// with -no_rsinit.
const char* verify_name_of(const char* key);
// Reads and checks the file as a load does (-key: its first record); false
// after the message.
bool read_verify_file(const char* filename, std::vector<std::string>& records);
// Reads the unit's keys as a save does (all, or `key`), through the one
// reading of the saves (read_unit_key_data, unit/key_data.h) with a
// verify's lines, each data line given to `take` with its key number; 0,
// or 1 after the message of the stop.
// In steps, as read_save_records (unit/key_data.h): from `*from` on, and
// KEYS_LEFT, without a word, when `gate` said no before key `*from`.
constexpr std::int16_t KEYS_LEFT = 2;
std::int16_t read_unit_keys(const char* name, const char* key,
                            const std::function<void(const char*, const char*)>& take,
                            int* from = nullptr, const key_gate_fn& gate = nullptr);
// Compares the data lines, in order, with the file's records: a line for
// each key that differs, then the summary (finish, the status).
class key_comparison {
 public:
  key_comparison(const char* filename, const std::vector<std::string>& records);
  void take(const char* keynum, const char* unit_line);
  std::int16_t finish(const char* name) const;

 private:
  const char* filename_;
  const std::vector<std::string>& records_;
  std::size_t next_ = 0;
  int differ_ = 0;
};

}  // namespace keytimer
