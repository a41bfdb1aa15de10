// The schedule entries and the key dictionary, and the readers of their files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "settings/sizes.h"

namespace keytimer {

// One scheduled event.
struct prog_entry {
  std::uint8_t flags = 0;         // bits 0-6: weekday mask of the line; bit 7: short-list mark
  std::uint8_t wait_sec = 0;      // seconds to wait after sending the code
  std::int64_t time_value = 0;    // when the entry is due
  const char* code = nullptr;     // key code, at most 6 bytes, owned by the entry
  const char* comment = nullptr;  // at most 39 bytes; every empty one shares one text
};

constexpr std::uint8_t SHORT_LIST_MARK = 0x80;
constexpr std::uint8_t WEEKDAY_MASK = 0x7F;

// The table of entries (prog_num records) and how many are loaded: views of
// the week in place (timer/week.h, put_week), which alone sets them in the
// program.
extern prog_entry* prog;
extern std::int16_t real_prog_num;

// One key dictionary entry.
struct dic_entry {
  char key_code[7];   // at most 6 bytes, terminated; empty ends the table
  char key_name[18];  // at most 17 bytes, terminated
};

constexpr int DIC_NUM = 80;

// The dictionary table (DIC_NUM entries): the week's, once a schedule is
// loaded (before that, and for the jobs that read only the dictionary, the
// start-up's table).
extern dic_entry* code;

// The one text that every entry with an empty comment points to.
extern const char empty_comment[];

// Loads the schedule data file into `table` (capacity run_settings.prog_num).
// Returns the number of entries, or -1 when the file cannot be opened or read
// or a line is bad (after the system's message and, for a bad line, one that
// says what is wrong); the run then ends with status 1. What the
// loader changes without a word of the system's (a field cut, a date that
// rolls over, lines not read of a full table...) is warned about, one line
// each on the error stream; the load goes on. Weekly
// lines take their dates from the system clock (not the -test offset).
// A single date before `not_before` (a program clock reading; by default
// the program clock when the file is read) never fires: it is warned about.
std::int16_t read_data_file(const char* file_name, prog_entry* table, const char* program_name,
                            std::int64_t not_before = INT64_MIN);

// Parses fields 5 to 11 of a data line into `entry`, starting after
// line[position], the separator that ends field 4. `date` holds the entry's
// year, month and day; its hour, minute and second are set here. The
// entry's flags hold the weekday mask already. Returns 1 when the line was
// complete, 0 (flags then 0) when it ended early.
int calc_hour_part(std::tm& date, prog_entry& entry, const char* line, int position);

// A copy of the n bytes at text and a terminator, for an entry's code or
// comment (n at most ENTRY_TEXT_MAX). The texts are kept side by side in
// blocks of ENTRY_TEXT_BLOCK bytes, each exactly its length: a heap chunk of
// its own for each would take two to three times as much, most of what a
// 32767-entry schedule holds. nullptr when no block can be had.
constexpr std::size_t ENTRY_TEXT_BLOCK = 64 * 1024;
constexpr std::size_t ENTRY_TEXT_MAX = 255;
const char* new_entry_text(const char* text, std::size_t n);
// The blocks that hold entry texts now.
std::size_t entry_text_blocks();

// Gives back the key codes and comments of the entries in table[0..count-1]
// (a block goes once none of its texts is used) and clears the entries, with
// what the dictionary's check kept of them. A week that owns its tables
// (timer/week.h) frees them with it, once a reload replaced it and nothing
// walks it any more; tests and fuzz targets free theirs.
void free_entry_texts(prog_entry* table, int count);

// Loads the key dictionary into `table` (DIC_NUM slots). Returns the number of
// entries, or -1 when the file cannot be opened or read (the table is then
// empty). A file that is not there is said only in debug mode, unless
// `named` (the user named it with -dic); any other reason always. A bad line
// gives DIC_FILE_BAD after its message, and the run ends with status 1 (a
// dictionary that is not there, -1, does not end it). When prog holds the schedule that
// read_data_file loaded last (real_prog_num entries), a key code there that
// is a name of the dictionary is warned about.
constexpr std::int16_t DIC_FILE_BAD = -3;
std::int16_t read_dic_file(const char* file_name, dic_entry* table, const char* program_name,
                           bool named = false);

}  // namespace keytimer
