// The jobs of the long options: each replaces a run and returns its exit
// status (program/jobs.h).
//
//   --check   reads the schedule and the dictionary as a run does, then lists
//             the next firings (--next, default 20). Opens no device. Exit
//             status 0 when both files load without an error, 1 otherwise.
//   --send    connects as a run does (status 255 when the unit does not
//             answer) and fires one key code as the timer fires an entry with
//             a wait of 0: CR, the code, CR, the closing CR. A dictionary name
//             stands for its code; a number goes as it stands; any other word
//             is refused (status 1) with the nearest names. Status 0.
//   --verify  reads the unit's keys (all, or -key) as a save does and compares
//             them with a key data file record by record, one line for each
//             key that differs. Writes nothing. Status 0 when all match, 1
//             when one differs, the file cannot be read or the reading
//             stopped (also at a send the unit held with XOFF for more than
//             10 seconds, as a save stops).
//
// The run sequence calls them after the device phrase and the job settings
// are checked, before the first point of the maintenance jobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/schedule.h"
#include "unit/key_data.h"

namespace keytimer {

// --check: loads the schedule and the dictionary as a run does and lists the
// next firings. 0: clean; 1: a file cannot be read or has an error, or the
// listing could not be written; CHECK_WARNED: it warned; CHECK_FIRING_WARNED:
// a warning changes when or what a line fires (the lines named last).
constexpr std::int16_t CHECK_WARNED = 2;
constexpr std::int16_t CHECK_FIRING_WARNED = 3;
std::int16_t check_job(const char* program_name);
std::int16_t send_job(const char* program_name);
std::int16_t verify_job(const char* program_name);
// --restore FILE: writes every record of the all-keys file FILE into the
// unit, those marked not used ("00") too, then compares the whole unit with
// FILE as --verify does. Status 0 only when the unit then equals the file.
std::int16_t restore_job(const char* program_name);

// The key code that --send fires for `word` (code_for_word), checked as a
// schedule's key code field is: false after the message when it cannot go;
// a blank in it, or a word the dictionary does not know, is warned about.
// dic_count is what reading the dictionary gave (a count, or below 0 when
// it could not be read).
bool send_code_checked(const char* program_name, const char* word, std::int16_t dic_count,
                       std::string* key_code);

// The pieces of --verify, shared with a verify that the running timer
// reads (program/service.h). The name of its messages for all keys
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

// What a word given to --send is in the dictionary.
enum class word_kind { code, name, unknown };

// The key code --send fires for `word`: the word itself when it is a key
// code of the dictionary `table` or no entry names it, else the code of the
// first entry whose name it is (as the file holds it, or as the console shows
// it: a UTF-8 terminal shows a Shift-JIS name in UTF-8).
std::string code_for_word(const char* word, const dic_entry* table, word_kind* kind);

}  // namespace keytimer
