// Text files read as DOS text mode read them.
//
// CR LF or a lone LF ends a line; CR LF reaches the buffer as LF, so lengths
// match what the old system saw. A Ctrl-Z byte (0x1A) ends the file. A lone
// CR that is not followed by LF is an ordinary byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace keytimer::platform {

// What a file is on disk, to tell whether it changed since it was read: the
// file the name leads to (links followed), its size and the time it was
// last written. `exists` is false when it cannot be looked at.
struct file_stamp {
  bool exists = false;
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0;
  std::int64_t written_ns = 0;
  bool operator==(const file_stamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           written_ns == o.written_ns;
  }
  bool operator!=(const file_stamp& o) const { return !(*this == o); }
};
file_stamp stamp_of(const char* path);

// The path as one name for the file: absolute, its links resolved. A name
// that does not exist yet is its folder's resolved path and its own last
// part; "" when not even the folder exists. Nothing is opened.
std::string canonical_path(const char* path);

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
