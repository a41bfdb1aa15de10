#include "files/schedule.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "files/line_file.h"

namespace keytimer {

prog_entry* prog = nullptr;
std::int16_t real_prog_num = 0;
dic_entry* code = nullptr;

const char empty_comment[] = "";

namespace {

// The blocks of entry texts, by their first byte: how much of each is
// handed out and how many of its texts are still in use.
struct text_block {
  std::size_t used = 0;
  long live = 0;
};
std::map<const char*, text_block>& text_blocks() {
  static std::map<const char*, text_block> blocks;
  return blocks;
}
// The block new texts go into (the last one made), or none.
const char* filling = nullptr;

void give_back_text(const char* text) {
  auto& blocks = text_blocks();
  auto at = blocks.upper_bound(text);
  if (at == blocks.begin()) return;
  --at;
  if (text >= at->first + ENTRY_TEXT_BLOCK) return;  // not one of them (no text of an entry)
  if (--at->second.live > 0) return;
  if (at->first == filling) filling = nullptr;
  std::free(const_cast<char*>(at->first));
  blocks.erase(at);
}

}  // namespace

const char* new_entry_text(const char* text, std::size_t n) {
  if (n > ENTRY_TEXT_MAX) return nullptr;
  auto& blocks = text_blocks();
  auto at = filling ? blocks.find(filling) : blocks.end();
  if (at == blocks.end() || at->second.used + n + 1 > ENTRY_TEXT_BLOCK) {
    char* block = static_cast<char*>(std::malloc(ENTRY_TEXT_BLOCK));
    if (!block) return nullptr;
    filling = block;
    at = blocks.emplace(block, text_block{}).first;
  }
  char* copy = const_cast<char*>(at->first) + at->second.used;
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  at->second.used += n + 1;
  ++at->second.live;
  return copy;
}

std::size_t entry_text_blocks() {
  return text_blocks().size();
}

void free_entry_texts(prog_entry* table, int count) {
  for (int i = 0; i < count; ++i) {
    prog_entry& e = table[i];
    if (e.code) give_back_text(e.code);
    if (e.comment && e.comment != empty_comment) give_back_text(e.comment);
    e = prog_entry{};
  }
  // The codes kept for the dictionary's check go with the table.
  if (table == last_loaded_codes().table) last_loaded_codes() = loaded_codes{};
}

}  // namespace keytimer
