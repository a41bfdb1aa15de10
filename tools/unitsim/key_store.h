// The unit's key memory: 246 keys, 0,0 to 5,40, each either not used or
// holding a length field (two characters, kept in the case they came in) and
// its data items (two characters each).
//
// A key data file holds records of two lines: "/r K" and a data line made of
// the length field and the items ("03A1B23F"); "00" is a key not in use. The
// reader takes LF or CR LF line ends and puts each record into the key its key
// line names; the writer writes all 246 records in key order with LF ends.
#pragma once

#include <array>
#include <string>

namespace unitsim {

constexpr int KEY_COUNT = 246;
constexpr int KEYS_PER_BANK = 41;  // second number 0 to 40, first 0 to 5
constexpr int MAX_ITEMS = 255;

struct key_data {
  bool used = false;
  std::string length;  // two characters as stored or received ("0a" stays "0a")
  std::string data;    // the items, two characters each
  int items() const { return static_cast<int>(data.size() / 2); }
};

// The index of a key number text ("3,17" -> 3 * 41 + 17), or -1 when the text
// is not a key number in the form "%d,%d" with 0..5 and 0..40.
int key_index(const std::string& text);
// The key number text of an index (0..245).
std::string key_name(int index);

// The value of a two-character hexadecimal length field, or -1.
int length_value(const std::string& field);

class key_store {
 public:
  key_data& operator[](int index) { return keys_.at(static_cast<size_t>(index)); }
  const key_data& operator[](int index) const { return keys_.at(static_cast<size_t>(index)); }

  // Loads the records of a key data file over the keys they name. On error
  // returns false with a message naming the file and line; no key is changed
  // then.
  bool load(const std::string& path, std::string* error);
  // Loads from text (the file's content); `name` is used in messages.
  bool load_text(const std::string& text, const std::string& name, std::string* error);
  // The 246 records in key order.
  std::string text() const;
  // Writes text() to the file (through a temporary file, renamed over it).
  bool save(const std::string& path, std::string* error) const;

 private:
  std::array<key_data, KEY_COUNT> keys_;
};

}  // namespace unitsim
