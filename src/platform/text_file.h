// Text files read as DOS text mode read them.
//
// CR LF or a lone LF ends a line; CR LF reaches the buffer as LF, so lengths
// match what the old system saw. A Ctrl-Z byte (0x1A) ends the file. A lone
// CR that is not followed by LF is an ordinary byte.
#pragma once

#include <cstdio>

namespace keytimer::platform {

class text_reader {
 public:
  text_reader() = default;
  ~text_reader();
  text_reader(const text_reader&) = delete;
  text_reader& operator=(const text_reader&) = delete;

  // Opens the file for reading; false (errno set) when it cannot be opened.
  bool open(const char* path);
  // The same for a file that must be a regular file (or a folder, whose
  // read then fails): anything else (a FIFO, a terminal, a socket) is
  // refused at once, without waiting for it to open or to be read, and
  // not_regular() names what it is.
  bool open_regular(const char* path);
  // "a FIFO", "a character device", ...: what refused the last
  // open_regular; null when that was not the reason.
  const char* not_regular() const { return not_regular_; }
  // Reads the next line as fgets does: at most size - 1 bytes, up to and
  // including the LF, then a NUL. Returns false at the end of the file when
  // nothing was read. A size of 1 or less reads nothing and returns false.
  bool read_line(char* buf, int size);
  // The number of bytes the last read_line put into the buffer (a NUL byte
  // of the file counts as one).
  int last_length() const { return last_length_; }
  void close();
  // True when a read error (not the end of the file) stopped reading.
  bool failed() const { return failed_; }
  // The errno of that read error; 0 when there was none.
  int error() const { return error_; }

 private:
  int get();
  std::FILE* file_ = nullptr;
  bool ended_ = false;
  bool failed_ = false;
  int error_ = 0;
  int last_length_ = 0;
  const char* not_regular_ = nullptr;
};

}  // namespace keytimer::platform
