// The fields of a schedule or dictionary line: runs of bytes each ended by
// the separator 0x5C, searched byte by byte (so a double-byte character whose
// second byte is 0x5C ends its field). A line ends at its terminating NUL.
#pragma once

#include <cstdlib>

namespace keytimer {

constexpr char FIELD_SEPARATOR = 0x5C;

// The index of the separator that ends the field starting at line[from], or
// -1 when the line ends first.
inline int field_end(const char* line, int from) {
  for (int i = from; line[i] != '\0'; ++i)
    if (line[i] == FIELD_SEPARATOR) return i;
  return -1;
}

// Copies the first `limit` bytes of line[from..end) into `out` (limit + 1
// bytes) and terminates it; returns its length.
inline int field_text(const char* line, int from, int end, char* out, int limit) {
  int n = end - from < limit ? end - from : limit;
  for (int i = 0; i < n; ++i) out[i] = line[from + i];
  out[n] = '\0';
  return n;
}

// The number in the first `limit` bytes (at most 7) of the field, read with
// atoi rules: leading blanks and a sign, digits up to the first other byte,
// no digits gives 0.
inline int field_number(const char* line, int from, int end, int limit) {
  char text[8];
  field_text(line, from, end, text, limit < 7 ? limit : 7);
  return std::atoi(text);
}

}  // namespace keytimer
