// The schedule entries and the key dictionary, and the readers of their files.
#pragma once

#include <cstdint>

namespace keytimer {

// One scheduled event.
struct prog_entry {
  std::uint8_t flags = 0;  // bits 0-6: weekday mask of the line; bit 7: short-list mark
  std::uint8_t wait_sec = 0;    // seconds to wait after sending the code
  std::int64_t time_value = 0;  // when the entry is due
  const char* code = nullptr;     // key code, at most 6 bytes, owned by the entry
  const char* comment = nullptr;  // at most 39 bytes; every empty one shares one text
};

constexpr std::uint8_t SHORT_LIST_MARK = 0x80;
constexpr std::uint8_t WEEKDAY_MASK = 0x7F;

// The table of entries (prog_num records) and how many are loaded.
extern prog_entry* prog;
extern std::int16_t real_prog_num;

// One key dictionary entry.
struct dic_entry {
  char key_code[7];   // at most 6 bytes, terminated; empty ends the table
  char key_name[18];  // at most 17 bytes, terminated
};

constexpr int DIC_NUM = 80;
constexpr int DATA_LEN = 1024;
constexpr int TMP_DATA_LEN = 81;

// The dictionary table (DIC_NUM entries).
extern dic_entry* code;

// Loads the schedule data file into `table` (capacity run_settings.prog_num).
// Returns the number of entries, or -1 when the file cannot be opened (after
// its message). A bad line ends the program through the exit path.
std::int16_t read_data_file(const char* file_name, prog_entry* table, const char* program_name);

// Loads the key dictionary into `table` (DIC_NUM slots). Returns the number of
// entries, or -1 when the file cannot be opened (message only in debug mode).
// A bad line ends the program through the exit path.
std::int16_t read_dic_file(const char* file_name, dic_entry* table, const char* program_name);

}  // namespace keytimer
