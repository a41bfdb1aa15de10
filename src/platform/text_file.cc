/*
 * Stamps and names files by what they are on disk, and reads text through a stdio stream with DOS
 * line and end rules. Both openers close the previous stream and clear the end and error state, so
 * one reader can serve several files in turn. Lines are built from single bytes that get() has
 * already translated; once it meets an end or an error, it gives EOF until the next open.
 */
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace keytimer::platform {

file_stamp stamp_of(const char* path) {
  file_stamp s;
  struct stat st {};
  // Two failed looks give equal stamps, so a file that stays absent counts as unchanged.
  if (!path || ::stat(path, &st) != 0) return s;
  s.exists = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.written_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

std::string canonical_path(const char* path) {
  if (!path || !*path) return "";
  char resolved[PATH_MAX];
  if (::realpath(path, resolved)) return resolved;
  // Not there yet: its folder, resolved, and its name.
  const std::string name = path;
  const std::size_t slash = name.rfind('/');
  // "a/b" gives folder "a", "/b" gives "/", and plain "b" gives ".".
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : name.substr(0, slash);
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !::realpath(folder.c_str(), resolved))
    return "";
  const std::string base = resolved;
  // A root folder is dropped here, else "/b" would become "//b".
  return (base == "/" ? "" : base) + "/" + last;
}

text_reader::~text_reader() {
  close();
}

bool text_reader::open(const char* path) {
  close();
  not_regular_ = nullptr;
  file_ = std::fopen(path, "rb");
  ended_ = false;
  failed_ = false;
  error_ = 0;
  return file_ != nullptr;
}

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

}  // namespace

bool text_reader::open_regular(const char* path) {
  close();
  not_regular_ = nullptr;
  ended_ = false;
  failed_ = false;
  error_ = 0;
  // Without O_NONBLOCK the open of a FIFO waits for a writer, for ever.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The close may overwrite errno, which the caller reads for the reason.
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ::close(fd);
    not_regular_ = kind_of(st.st_mode);
    errno = EINVAL;
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // From here the stream owns the descriptor, and fclose releases both.
  file_ = ::fdopen(fd, "rb");
  if (!file_) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  return true;
}

// The failure flag and errno survive, so they can still be asked for after closing.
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
    ended_ = true;
    return EOF;
  }
  // CR CR LF gives CR, then LF: the second CR is pushed back and pairs with the LF on the next
  // call.
  if (c == '\r') {
    int next = std::getc(file_);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, file_);
  }
  return c;
}

bool text_reader::read_line(char* buf, int size) {
  last_length_ = 0;
  if (size <= 1) return false;
  int n = 0;
  // An overlong line comes in pieces: with size 4, "abcde\n" gives "abc", then "de\n".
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
