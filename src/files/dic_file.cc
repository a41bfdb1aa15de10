// The key dictionary file: two fields a line, each ended by 0x5C.
//
//   key code\key name\ (line end)

#include <cerrno>
#include <cstring>

#include "files/line_fields.h"
#include "files/line_file.h"
#include "files/schedule.h"
#include "platform/console.h"
#include "settings/run_settings.h"

namespace keytimer {
namespace {

const char* const FIELD_NAMES[2] = {"key code", "name"};
constexpr int CODE_LEN = sizeof(dic_entry::key_code) - 1;
constexpr int NAME_LEN = sizeof(dic_entry::key_name) - 1;

// A schedule that sends a name of the dictionary as its key code: the
// listing shows it as if it were right, but the unit receives the name.
// Only the schedule loaded into prog is looked at, once per line.
void warn_names_used_as_codes(const dic_entry* table, const char* dic_name) {
  const loaded_codes& codes = last_loaded_codes();
  if (!prog || prog != codes.table || real_prog_num != codes.count) return;
  int used = 0;
  while (used < DIC_NUM && table[used].key_code[0] != '\0') ++used;
  for (const auto& [line_no, key_code] : codes.lines) {
    int named = -1;
    for (int i = 0; i < used; ++i) {
      if (key_code == table[i].key_code) {
        named = -1;
        break;  // a code of the dictionary as well: it is what it says
      }
      if (named < 0 && key_code == table[i].key_name) named = i;
    }
    if (named >= 0)
      err_warning(
          "read_dic_file: %s, line %d: the key code \"%s\" is a name in %s, not a code; the "
          "unit receives \"%s\" as it stands (its code is \"%s\")\n",
          codes.file_name.c_str(), line_no, shown(key_code.c_str()).c_str(), dic_name,
          shown(key_code.c_str()).c_str(), table[named].key_code);
  }
}

}  // namespace

namespace {

std::int16_t read_dic_entries(const char* file_name, dic_entry* table, const char* program_name,
                              bool named) {
  table[0].key_code[0] = '\0';
  line_file file("read_dic_file", file_name);
  if (!file.open()) {
    const int error = errno;
    debug_printf("%s: can't open \"%s\"\n", program_name, file_name);
    // A missing default dictionary is no fault: the listing shows codes.
    if (named || error != ENOENT)
      file.note_file("can't open %s: %s; the listing shows the key codes", file_name,
                     file.why_not_opened(error).c_str());
    return -1;
  }
  out_printf("Crossam2 dictionary file = %s\n", file_name);

  char line[DATA_LEN];
  int count = 0;
  while (count < DIC_NUM && file.next_data_line(line)) {
    dic_entry& e = table[count];
    const int code_end = field_end(line, 0);
    const int name_end = code_end < 0 ? -1 : field_end(line, code_end + 1);
    if (name_end < 0) {
      err_error("read_dic_file: Dictionary file error! Line no. = %d%c\n", file.line_no(), BEL);
      file.explain_short_line(line, FIELD_NAMES, 2);
      return DIC_FILE_BAD;
    }
    field_text(line, 0, code_end, e.key_code, CODE_LEN);
    field_text(line, code_end + 1, name_end, e.key_name, NAME_LEN);
    file.check_field(line, 0, code_end, FIELD_NAMES[0], CODE_LEN);
    file.check_field(line, code_end + 1, name_end, FIELD_NAMES[1], NAME_LEN);
    // The table ends at the first empty code: no name from here on is found.
    if (e.key_code[0] == '\0')
      file.note("the key code field is empty; no code is named by this line or the lines after it");
    ++count;
  }
  if (file.read_error() != 0) {
    err_warning("read_dic_file: Can't read %s: %s; the listing shows the key codes\n", file_name,
                std::strerror(file.read_error()));
    table[0].key_code[0] = '\0';
    return -1;
  }
  if (file.utf16()) return DIC_FILE_BAD;  // said, with how to convert it
  if (count >= DIC_NUM && file.next_data_line(line))
    file.note("the table is full with %d entries; the lines from %d on are not read", count,
              file.line_no());
  if (count < DIC_NUM) table[count].key_code[0] = '\0';
  warn_names_used_as_codes(table, file_name);
  return static_cast<std::int16_t>(count);
}

}  // namespace

// What the schedule's reader kept of its lines for the check above is needed
// no more once the dictionary is read, however its reading ended.
std::int16_t read_dic_file(const char* file_name, dic_entry* table, const char* program_name,
                           bool named) {
  const std::int16_t r = read_dic_entries(file_name, table, program_name, named);
  last_loaded_codes() = loaded_codes{};
  return r;
}

}  // namespace keytimer
