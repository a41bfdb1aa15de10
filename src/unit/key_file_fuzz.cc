// Fuzz target: the key data file reader and the data line check that the
// loads make before sending anything of a record.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/sizes.h"
#include "testing/fuzz_input.h"
#include "unit/key_file.h"
#include "unit/unit_commands.h"

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A record the check accepts holds what a load may send on its line: the
// length field of two hexadecimal digits, then 2 x n printable characters
// before the line's end (the rest of the line is not sent).
void expect_sound(const char* line, int n) {
  std::size_t len = std::strlen(line);
  std::size_t body = 2 + 2 * static_cast<std::size_t>(n);
  if (n > 255 || len < body) std::abort();
  if (!is_hex(line[0]) || !is_hex(line[1])) std::abort();
  for (std::size_t i = 2; i < body; ++i)
    if (line[i] < 0x20 || line[i] > 0x7E) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = keytimer::testing::fuzz_input_file(data, size);

  keytimer::key_file_reader reader;
  bool opened = reader.open(path.c_str());
  if (!opened) return 0;
  static char line[keytimer::DATA_LEN];
  int last_line = 0;
  // An all-keys load reads at most 246 records; go on a little past that.
  for (int k = 0; k < keytimer::unit::KEY_COUNT + 10; ++k) {
    if (reader.next(line) != keytimer::key_file_reader::record) break;
    if (std::strlen(line) > keytimer::DATA_LEN - 1) std::abort();
    if (reader.line_number() != last_line + 2) std::abort();
    if (reader.key_line().size() > keytimer::DATA_LEN - 1) std::abort();
    last_line = reader.line_number();
    int n = keytimer::check_data_line(line);
    if (n >= 0) expect_sound(line, n);
  }
  reader.close();
  return 0;
}
