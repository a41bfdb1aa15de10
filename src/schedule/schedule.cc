#include "schedule/schedule.h"

#include <cstdlib>

#include "schedule/line_file.h"

namespace keytimer {

prog_entry* prog = nullptr;
std::int16_t real_prog_num = 0;
dic_entry* code = nullptr;

const char empty_comment[] = "";

void free_entry_texts(prog_entry* table, int count) {
  for (int i = 0; i < count; ++i) {
    prog_entry& e = table[i];
    std::free(const_cast<char*>(e.code));
    if (e.comment != empty_comment) std::free(const_cast<char*>(e.comment));
    e = prog_entry{};
  }
  // The codes kept for the dictionary's check go with the table.
  if (table == last_loaded_codes().table) last_loaded_codes() = loaded_codes{};
}

}  // namespace keytimer
