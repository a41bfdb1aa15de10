// The key code --send fires for a word: a code of the dictionary, or the
// code of the entry the word names, checked as a schedule's key code field
// is. The direct --send and a send through the running timer alike.
#pragma once

#include <cstdint>
#include <string>

#include "files/schedule.h"

namespace keytimer {

// What a word given to --send is in the dictionary.
enum class word_kind { code, name, unknown };

// The key code --send fires for `word`: the word itself when it is a key
// code of the dictionary `table` or no entry names it, else the code of the
// first entry whose name it is (as the file holds it, or as the console shows
// it: a UTF-8 terminal shows a Shift-JIS name in UTF-8).
std::string code_for_word(const char* word, const dic_entry* table, word_kind* kind);

// The key code that --send fires for `word` (code_for_word), checked as a
// schedule's key code field is: false after the message when it cannot go;
// a blank in it, or a word the dictionary does not know, is warned about.
// dic_count is what reading the dictionary gave (a count, or below 0 when
// it could not be read).
bool send_code_checked(const char* program_name, const char* word, std::int16_t dic_count,
                       std::string* key_code);

}  // namespace keytimer
