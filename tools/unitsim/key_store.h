// The unit's key memory: 246 keys, 0,0 to 5,40, each either not used or
// holding a length field (two characters, kept in the case they came in) and
// its data items (two characters each).
//
// A key data file holds records of two lines: "/r K" and a data line made of
// the length field and the items ("03A1B23F"); "00" is a key not in use. The
// reader reads the file's lines as keytimer does (dos_lines below), skips
// empty ones, and puts each record into the key its key line names; the
// writer writes all 246 records in key order with LF ends, as keytimer's save
// writes: the whole file or nothing (platform/safe_file.h).
#pragma once

#include <array>
#include <string>
#include <vector>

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

// The lines of a file's content as keytimer reads a text file (DOS text
// mode, platform/text_file.h, into a line buffer of 1024 bytes): CR LF or LF
// ends a line, a lone CR is an ordinary byte, a Ctrl-Z (0x1A) ends the file,
// and a line of more than 1023 bytes, its line end included, comes in pieces
// of 1023. Each line without its LF.
std::vector<std::string> dos_lines(const std::string& text);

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
  // Writes text() to the file: a temporary file beside it, synced and
  // renamed over it, so that a failed save leaves the old file; a new file
  // gets the mode fopen gives (0666 less the umask), a replaced one keeps its
  // own. On error returns false with a message naming the file.
  bool save(const std::string& path, std::string* error) const;

 private:
  std::array<key_data, KEY_COUNT> keys_;
};

}  // namespace unitsim
