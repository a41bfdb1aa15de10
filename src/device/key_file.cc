/*
 * Reads key data files as pairs of lines and checks a data line's length against its own count.
 */
#include "device/key_file.h"

#include <cstdio>

#include "device/unit_commands.h"
#include "settings/sizes.h"

namespace keytimer {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

int check_data_line(const char* line) {
  int high = hex_digit(line[0]);
  if (high < 0) return -1;
  int low = hex_digit(line[1]);
  if (low < 0) return -1;
  int n = high * 16 + low;
  const char* data = line + 2;
  // A NUL is no hex digit, so a line shorter than its count is refused before anything past its
  // end is read.
  for (int i = 0; i < 2 * n; ++i)
    if (hex_digit(data[i]) < 0) return -1;
  const char* rest = data + 2 * n;
  if (rest[0] == '\0' || (rest[0] == '\n' && rest[1] == '\0')) return n;
  return -1;
}

void key_number_of(int k, char* keynum) {
  if (k < 0 || k >= unit::KEY_COUNT) k = 0;
  // With second numbers 0 to 40, k = 58 gives "1,17".
  std::snprintf(keynum, unit::KEYNUM_LEN, "%d,%d", k / (unit::KEY_SECOND_MAX + 1),
                k % (unit::KEY_SECOND_MAX + 1));
}

bool key_file_reader::read(char* line) {
  if (!file_.read_line(line, DATA_LEN)) return false;
  ++line_no_;
  return true;
}

key_file_reader::result key_file_reader::next(char* line) {
  // The data line overwrites the key line in the same buffer; a lone key line counts as ended.
  if (read(line) && read(line)) return record;
  return file_.failed() ? read_error : ended;
}

}  // namespace keytimer
