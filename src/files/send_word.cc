#include "files/send_word.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/console.h"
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

// A word of decimal digits: a key code as the unit's keys are numbered.
bool is_number_word(const char* word) {
  if (*word == '\0') return false;
  for (; *word; ++word)
    if (*word < '0' || *word > '9') return false;
  return true;
}

// The edit distance (insertions, deletions, changes of one byte) of a and b.
std::size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The names of the dictionary nearest to the word, at most three, as
// "Lights (12), Power (5)": by their edit distance, then in table order.
std::string nearest_names(const char* word, const dic_entry* table) {
  std::vector<std::pair<std::size_t, int>> by_distance;
  for (int i = 0; i < DIC_NUM && table[i].key_code[0] != '\0'; ++i) {
    const std::string name = shown(table[i].key_name);
    by_distance.emplace_back(std::min(distance(word, table[i].key_name), distance(word, name)), i);
  }
  std::stable_sort(by_distance.begin(), by_distance.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string list;
  for (std::size_t k = 0; k < by_distance.size() && k < 3; ++k) {
    const dic_entry& e = table[by_distance[k].second];
    list += (k ? ", " : "") + shown(e.key_name) + " (" + e.key_code + ")";
  }
  return list;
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

bool send_code_checked(const char* program_name, const char* word, std::int16_t dic_count,
                       std::string* key_code) {
  word_kind kind;
  *key_code = code_for_word(word, code, &kind);
  // The code is checked before anything is sent.
  if (key_code->empty()) {
    err_error("%s: --send: the key code is empty\n", program_name);
    return false;
  }
  if (key_code->size() > KEY_CODE_LEN) {
    err_error("%s: --send %s: no name in %s, and longer than a key code (%d bytes)\n", program_name,
              word, run_settings.dicname, static_cast<int>(KEY_CODE_LEN));
    return false;
  }
  for (unsigned char c : *key_code) {
    if (!is_code_byte(c)) {
      err_error("%s: --send: a key code holds no backslash and no control character\n",
                program_name);
      return false;
    }
  }

  // A number goes as it stands; any other word must be a code or a name of
  // the dictionary: a mistyped name is no key code.
  if (kind == word_kind::unknown && !is_number_word(word)) {
    if (code[0].key_code[0] == '\0')
      err_error("%s: --send %s: not a number, and %s %s; nothing was sent\n", program_name,
                shown(word).c_str(), run_settings.dicname,
                dic_count < 0 ? "could not be read to name it" : "names no key");
    else
      err_error(
          "%s: --send %s: not a number, nor a key code or a name in %s; nothing was sent (the "
          "nearest names: %s)\n",
          program_name, shown(word).c_str(), run_settings.dicname,
          nearest_names(word, code).c_str());
    return false;
  }

  // As for a schedule's key code: a blank goes to the unit as it stands.
  if (key_code->find(' ') != std::string::npos)
    err_warning(
        "%s: --send: the key code \"%s\" has a blank in it; the unit receives it as it "
        "stands\n",
        program_name, key_code->c_str());
  // A word the dictionary does not know goes as it stands, as a schedule's
  // code does; when there is a dictionary, it may be a misspelt name.
  if (kind == word_kind::unknown && code[0].key_code[0] != '\0')
    err_warning("%s: --send: %s is neither a key code nor a name in %s; it is sent as it stands\n",
                program_name, word, run_settings.dicname);
  return true;
}

}  // namespace keytimer
