#include "key_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/safe_file.h"
#include "unit/key_file.h"

namespace unitsim {
namespace {

// A decimal number without sign and without leading zeros, at most 2 digits.
int small_number(const std::string& s) {
  if (s.empty() || s.size() > 2) return -1;
  if (s.size() == 2 && s[0] == '0') return -1;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Everything after the first comma must be one small number, so "1,2,3" and "3,07" give -1. "3,17"
// gives 140, which key_name() turns back with 140 / 41 = 3 and 140 % 41 = 17.
int key_index(const std::string& text) {
  size_t comma = text.find(',');
  if (comma == std::string::npos) return -1;
  int bank = small_number(text.substr(0, comma));
  int key = small_number(text.substr(comma + 1));
  if (bank < 0 || bank > 5 || key < 0 || key >= KEYS_PER_BANK) return -1;
  return bank * KEYS_PER_BANK + key;
}

std::string key_name(int index) {
  return std::to_string(index / KEYS_PER_BANK) + "," + std::to_string(index % KEYS_PER_BANK);
}

int length_value(const std::string& field) {
  if (field.size() != 2) return -1;
  int hi = hex_digit(field[0]), lo = hex_digit(field[1]);
  if (hi < 0 || lo < 0) return -1;
  // Two digits reach at most 255, the value of MAX_ITEMS; "0a" and "0A" both give 10.
  return hi * 16 + lo;
}

bool key_store::load(const std::string& path, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream s;
  // An empty file puts nothing into the stream, and load_text() then succeeds without changing a
  // key.
  s << f.rdbuf();
  return load_text(s.str(), path, error);
}

std::vector<std::string> dos_lines(const std::string& text) {
  constexpr size_t LINE_MAX = 1023;  // a line buffer of 1024 bytes
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\x1a') break;
    // CR LF becomes one byte before it is counted towards the limit.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') c = text[++i];
    line += c;
    // The LF counts too: 1022 characters and their LF fit in one piece, but after 1023 characters
    // the LF comes alone as an empty line.
    if (c == '\n' || line.size() == LINE_MAX) {
      if (c == '\n') line.pop_back();
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

bool key_store::load_text(const std::string& text, const std::string& name, std::string* error) {
  // Starts from the present keys, so those the file does not name keep their contents.
  std::array<key_data, KEY_COUNT> keys = keys_;
  int line_no = 0;
  int pending = -1;  // the key of the key line just read, awaiting its data line
  auto fail = [&](const std::string& what) {
    *error = name + ":" + std::to_string(line_no) + ": " + what;
    return false;
  };
  for (const std::string& line : dos_lines(text)) {
    // Empty lines are counted before they are skipped, which keeps the numbers in messages in step
    // with dos_lines().
    ++line_no;
    if (line.empty()) continue;
    if (pending < 0) {
      if (line.compare(0, 3, "/r ") != 0) return fail("expected a key line \"/r K\"");
      pending = key_index(line.substr(3));
      if (pending < 0) return fail("\"" + line.substr(3) + "\" is not a key number (0,0 to 5,40)");
      continue;
    }
    int n = length_value(line.substr(0, 2));
    if (n < 0) return fail("the length field is not two hexadecimal digits");
    // "03A1B23F" has n = 3 and so needs 2 + 6 = 8 characters. Only the count is checked; the items
    // are stored as they come.
    if (line.size() != 2 + 2 * static_cast<size_t>(n))
      return fail("the length field gives " + std::to_string(n) + " items (" +
                  std::to_string(2 * n) + " characters) but " + std::to_string(line.size() - 2) +
                  " follow it");
    // A later record for the same key overwrites an earlier one.
    key_data& k = keys[static_cast<size_t>(pending)];
    if (n == 0 && line == "00") {
      k = key_data{};
    } else {
      k.used = true;
      k.length = line.substr(0, 2);
      k.data = line.substr(2);
    }
    pending = -1;
  }
  if (pending >= 0) return fail("the file ends after a key line");
  keys_ = keys;
  return true;
}

std::string key_store::text() const {
  std::string out;
  for (int i = 0; i < KEY_COUNT; ++i) {
    const key_data& k = keys_[static_cast<size_t>(i)];
    out += keytimer::key_record(key_name(i).c_str(), k.used ? k.length + k.data : "00");
  }
  return out;
}

bool key_store::save(const std::string& path, std::string* error) const {
  keytimer::platform::safe_file file;
  auto fail = [&](int e) {
    *error = path + ": " + std::strerror(e ? e : EIO);
    return false;
  };
  if (!file.open(path.c_str())) return fail(file.error());
  const std::string t = text();
  if (std::fwrite(t.data(), 1, t.size(), file.stream()) != t.size()) {
    file.flush();
    return fail(file.error() ? file.error() : errno);  // the temporary file goes with `file`
  }
  if (!file.commit()) return fail(file.error());
  return true;
}

}  // namespace unitsim
