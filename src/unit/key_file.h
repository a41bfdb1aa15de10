// The key data file: a copy of the unit's key data, one record per key.
//
// A record is two lines: the key line "/r K" and the data line, which holds
// the length field (the two characters the unit sent for the item count n,
// in hexadecimal, in the case the unit sent them) and the 2 x n characters of
// the n data items. An all-keys file holds 246 records in key number order
// (0,0 ... 0,40, 1,0 ... 5,40); a single-key file holds one. Lines end with
// LF when written; CR LF or LF when read (DOS text mode: a Ctrl-Z ends the
// file), at most DATA_LEN - 1 = 1023 characters a line. A UTF-8 byte order
// mark that an editor put at the start of the file is skipped.
//
// Only printable ASCII (blank to tilde) is ever written into a record: the
// save stops at a key whose reply holds any other byte, since a NUL, CR, LF
// or Ctrl-Z would break the file's lines.
//
// Example: key 0,0 holding A1, B2 and 3F, then key 0,1, which is not used:
//
//   /r 0,0
//   03A1B23F
//   /r 0,1
//   00
#pragma once

#include <string>

#include "platform/text_file.h"

namespace keytimer {

// The data line of a key that the unit reports as not used.
inline constexpr char unused_data_line[] = "00\n";

// The key line of key `keynum`, without its line end: "/r 2,17". What
// writes a record builds it here, and what hands one over names it so.
std::string key_line(const char* keynum);

// One record as the file holds it: the key line of `keynum` and
// `data_line` (as a save writes it, without its line end), each ended with
// LF. Every writer of a key data file writes its records through this.
std::string key_record(const char* keynum, const std::string& data_line);

// True for the bytes a record may hold: printable ASCII, blank to tilde.
inline bool is_record_byte(unsigned char c) {
  return c >= 0x20 && c <= 0x7E;
}

// Checks a data line as read from the file: a length field of two
// hexadecimal digits n, then at least 2 x n characters before the line end,
// each a record byte. Those 2 x n characters are the items, sent as they
// stand (the unit's data is never interpreted); whatever follows them on the
// line is ignored. The item count n (0 to 255) when the line is good, -1
// when it is not.
int check_data_line(const char* line);

// True when `line` (as read, with or without its LF) is the key line of the
// key `keynum`: "/r " and the key number, then the line end.
bool is_key_line_of(const char* line, const char* keynum);

// The key number of the record numbered `k` (0 to 245) of an all-keys file,
// "%d,%d" of k / 41 and k % 41, into `keynum` (8 bytes).
void key_number_of(int k, char* keynum);

// Reads a key data file record by record: the key line is kept for the
// caller to check (key_line()), the data line is left in the caller's
// buffer of DATA_LEN bytes, unchecked.
class key_file_reader {
 public:
  enum result { record, ended, read_error };

  // False (errno set) when the file cannot be opened.
  bool open(const char* path) { return file_.open(path); }
  // Reads the key line and then the data line into `line`. `ended` when the
  // file ends before the data line.
  result next(char* line);
  // The key line of the record just read, as it stands (with its LF).
  const std::string& key_line() const { return key_line_; }
  // The line number of the data line just read (every line read counts).
  int line_number() const { return line_no_; }
  // The errno of a read error.
  int error() const { return file_.error(); }
  void close() { file_.close(); }

 private:
  bool read(char* line);
  platform::text_reader file_;
  std::string key_line_;
  int line_no_ = 0;
};

}  // namespace keytimer
