// The key dictionary file: two fields a line, each ended by 0x5C.
//
//   key code\key name\ (line end)

#include "platform/console.h"
#include "platform/exit_path.h"
#include "platform/text_file.h"
#include "schedule/line_fields.h"
#include "schedule/schedule.h"
#include "settings/run_settings.h"

namespace keytimer {

// A line lacking either 0x5C ends the program through exit_program; text after the second one is
// ignored.
std::int16_t read_dic_file(const char* file_name, dic_entry* table, const char* program_name) {
  // Done before the open, so a failed open still leaves an empty table for lookups.
  table[0].key_code[0] = '\0';
  platform::text_reader file;
  if (!file.open(file_name)) {
    if (run_settings.debug_mode) err_printf("%s: can't open \"%s\"\n", program_name, file_name);
    return -1;
  }
  out_printf("Crossam2 dictionary file = %s\n", file_name);

  char line[DATA_LEN];
  int count = 0;
  int line_no = 0;
  while (count < DIC_NUM) {
    if (!file.read_line(line, DATA_LEN)) break;
    ++line_no;
    // Skipped lines still count in line_no, so the error message gives the line's true place in
    // the file.
    if (line[0] == '#' || line[0] == '\n' || line[0] == '\r') continue;
    dic_entry& e = table[count];
    int end = field_end(line, 0);
    if (end >= 0) {
      field_text(line, 0, end, e.key_code, sizeof e.key_code - 1);
      int from = end + 1;
      end = field_end(line, from);
      if (end >= 0) field_text(line, from, end, e.key_name, sizeof e.key_name - 1);
    }
    // The second search overwrites end, so this one test catches either separator missing.
    if (end < 0) {
      err_printf("read_dic_file: Dictionary file error! Line no. = %d%c\n", line_no, 7);
      exit_program(1);
    }
    ++count;
  }
  // A full table has no slot left for the end mark; lookups must stop at DIC_NUM.
  if (count < DIC_NUM) table[count].key_code[0] = '\0';
  return static_cast<std::int16_t>(count);
}

}  // namespace keytimer
