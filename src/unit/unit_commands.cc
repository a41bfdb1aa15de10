#include "unit/unit_commands.h"

#include <cstring>
#include <string>

#include "line/line_io.h"

namespace keytimer::unit {

const std::uint8_t init_image[INIT_IMAGE_LEN] = {
    0xA2, 0x10, 0xBD, 0x23, 0x10, 0x9D, 0x00, 0x01, 0xCA, 0x10, 0xF7, 0xA2, 0x40, 0xBD, 0x33,
    0x10, 0x9D, 0x00, 0x0B, 0xCA, 0x10, 0xF7, 0x3C, 0x00, 0x2B, 0x3C, 0x00, 0x2C, 0x3C, 0x32,
    0x06, 0x58, 0x4C, 0x00, 0x0B, 0x7F, 0xD7, 0x3C, 0x80, 0xDF, 0x8F, 0xDE, 0x42, 0xEA, 0x20,
    0x58, 0xC4, 0x4C, 0x15, 0x0B, 0x00, 0x4F, 0xFE, 0x6F, 0xFF, 0x8F, 0xFE, 0x3C, 0x00, 0xDA,
    0xCF, 0xDA, 0x64, 0x06, 0xD0, 0x05, 0x6F, 0xFE, 0x4C, 0x00, 0x01, 0xC2, 0x9F, 0xFE, 0x7F,
    0xFF, 0x20, 0xEE, 0xC0, 0x20, 0xC8, 0xC5, 0x9F, 0xFC, 0x20, 0x2A, 0x0B, 0xA5, 0x25, 0xD0,
    0xED, 0x80, 0xD6, 0xA7, 0x23, 0x01, 0x60, 0xBF, 0x23, 0x3C, 0x00, 0x2A, 0xA2, 0x00, 0x20,
    0x44, 0xCD, 0xC9, 0x2F, 0xD0, 0xF1, 0xE8, 0x4C, 0x9E, 0xC9,
};

namespace {

std::string firing_of(const char* code) {
  return std::string(fire_lead) + code + fire_tail;
}

}  // namespace

std::int16_t fire_key_code(const char* code) {
  // CR, the code and CR in one write: the unit's XOFF is looked for before
  // it, and the firing reaches the line at once.
  return my_fputs_at_once(firing_of(code).c_str());
}

std::int16_t fire_key_code_at(const char* code, std::int64_t until_ns, std::int64_t* sent_at_ns,
                              bool* closed) {
  static_assert(sizeof fire_closing == 2, "the closing CR goes as one byte");
  return my_fputs_at_deadline(firing_of(code).c_str(), until_ns, sent_at_ns, fire_closing[0],
                              closed);
}

std::int16_t fire_closing_cr() {
  return my_fputs(fire_closing);
}

bool is_device_phrase_text(const char* text) {
  if (!text || text[0] != '/') return false;
  int i = 1;
  for (; text[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E || i >= DEVICE_PHRASE_LEN - 1) return false;
  }
  return i == DEVICE_PHRASE_LEN - 1;
}

bool is_ok_line(const char* line) {
  return std::strncmp(line, reply_ok, 2) == 0;
}

bool is_go_pair(const char* pair) {
  return std::strncmp(pair, reply_go, 2) == 0;
}

bool is_ng_reply(const char* line) {
  return std::strcmp(line, reply_ng) == 0;
}

namespace {

// A decimal number without sign, blanks or leading zeros, at most `max`;
// advances `s` past it. False when there is none or it is too large.
bool key_part(const char*& s, int max) {
  if (*s < '0' || *s > '9') return false;
  if (*s == '0' && s[1] >= '0' && s[1] <= '9') return false;  // a leading zero
  int value = 0;
  while (*s >= '0' && *s <= '9') {
    value = value * 10 + (*s - '0');
    if (value > max) return false;
    ++s;
  }
  return true;
}

}  // namespace

bool is_key_number(const char* text) {
  if (!text || std::strlen(text) > KEYNUM_LEN - 1) return false;
  const char* s = text;
  if (!key_part(s, KEY_FIRST_MAX) || *s++ != ',') return false;
  return key_part(s, KEY_SECOND_MAX) && *s == '\0';
}

}  // namespace keytimer::unit
