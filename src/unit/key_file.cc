#include "unit/key_file.h"

#include <cstdio>
#include <cstring>

#include "settings/sizes.h"
#include "unit/unit_commands.h"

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
  // The line end and the terminator are no record bytes, so a short line
  // fails here before anything past its end is looked at.
  for (int i = 0; i < 2 * n; ++i)
    if (!is_record_byte(static_cast<unsigned char>(data[i]))) return -1;
  return n;
}

std::string key_line(const char* keynum) {
  return std::string("/r ") + keynum;
}

std::string key_record(const char* keynum, const std::string& data_line) {
  std::string record = key_line(keynum);
  record += '\n';
  record += data_line;
  record += '\n';
  return record;
}

bool is_key_line_of(const char* line, const char* keynum) {
  if (std::strncmp(line, "/r ", 3) != 0) return false;
  std::size_t len = std::strlen(keynum);
  if (std::strncmp(line + 3, keynum, len) != 0) return false;
  const char* rest = line + 3 + len;
  return rest[0] == '\0' || (rest[0] == '\n' && rest[1] == '\0');
}

void key_number_of(int k, char* keynum) {
  if (k < 0 || k >= unit::KEY_COUNT) k = 0;
  std::snprintf(keynum, unit::KEYNUM_LEN, "%d,%d", k / (unit::KEY_SECOND_MAX + 1),
                k % (unit::KEY_SECOND_MAX + 1));
}

bool key_file_reader::read(char* line) {
  if (!file_.read_line(line, DATA_LEN)) return false;
  // A byte order mark an editor wrote at the start of the file.
  static const char bom[] = "\xEF\xBB\xBF";
  if (line_no_ == 0 && std::strncmp(line, bom, 3) == 0)
    std::memmove(line, line + 3, std::strlen(line + 3) + 1);
  ++line_no_;
  return true;
}

key_file_reader::result key_file_reader::next(char* line) {
  key_line_.clear();
  if (read(line)) {
    key_line_ = line;
    if (read(line)) return record;
  }
  return file_.failed() ? read_error : ended;
}

}  // namespace keytimer
