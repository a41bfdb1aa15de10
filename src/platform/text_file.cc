/*
 * Reads a file byte by byte through get(), which folds CR LF and remembers the end, while
 * read_line() gathers those bytes into bounded lines.
 */
#include "platform/text_file.h"

#include <cerrno>

namespace keytimer::platform {

text_reader::~text_reader() {
  close();
}

bool text_reader::open(const char* path) {
  close();
  file_ = std::fopen(path, "rb");
  ended_ = false;
  failed_ = false;
  error_ = 0;
  return file_ != nullptr;
}

void text_reader::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

int text_reader::get() {
  if (ended_ || !file_) return EOF;
  int c = std::getc(file_);
  if (c == EOF) {
    if (std::ferror(file_)) {
      failed_ = true;
      error_ = errno;
    }
    ended_ = true;
    return EOF;
  }
  if (c == 0x1A) {
    // Later calls stop here too, until open() clears ended_.
    ended_ = true;
    return EOF;
  }
  if (c == '\r') {
    int next = std::getc(file_);
    if (next == '\n') return '\n';
    // Put back for its own turn: CR CR LF yields CR, then LF.
    if (next != EOF) std::ungetc(next, file_);
  }
  return c;
}

bool text_reader::read_line(char* buf, int size) {
  last_length_ = 0;
  if (size <= 1) return false;
  int n = 0;
  // One place is kept for the NUL: with size 4, "abcde" and LF come out as "abc", then "de" and
  // LF.
  while (n < size - 1) {
    int c = get();
    if (c == EOF) break;
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  last_length_ = n;
  return n > 0;
}

}  // namespace keytimer::platform
