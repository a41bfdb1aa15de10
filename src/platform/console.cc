#include "platform/console.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace keytimer {
namespace platform {
namespace {

// The length of the UTF-8 character that c begins, or 0 when c begins none.
std::size_t utf8_lead_length(unsigned char c) {
  return c < 0x80                 ? 1
         : c >= 0xC2 && c <= 0xDF ? 2
         : c >= 0xE0 && c <= 0xEF ? 3
         : c >= 0xF0 && c <= 0xF4 ? 4
                                  : 0;
}

// False when the second byte makes the character that c begins overlong, a
// surrogate or beyond U+10FFFF.
bool utf8_second_byte_fits(unsigned char c, unsigned char second) {
  if (c == 0xE0) return second >= 0xA0;  // overlong
  if (c == 0xED) return second < 0xA0;   // surrogate
  if (c == 0xF0) return second >= 0x90;
  if (c == 0xF4) return second < 0x90;
  return true;
}

// The length of the valid UTF-8 character at s (n bytes left, n > 0), or 0.
std::size_t utf8_char_length(const unsigned char* s, std::size_t n) {
  std::size_t len = utf8_lead_length(s[0]);
  if (len == 0 || len > n) return 0;
  for (std::size_t k = 1; k < len; ++k)
    if ((s[k] & 0xC0) != 0x80) return 0;
  if (len > 1 && !utf8_second_byte_fits(s[0], s[1])) return 0;
  return len;
}

bool valid_utf8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    std::size_t len = utf8_char_length(s + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// True when the n bytes (n > 0) are the beginning of a UTF-8 character
// that they cut off.
bool utf8_cut_char(const unsigned char* s, std::size_t n) {
  std::size_t len = utf8_lead_length(s[0]);
  if (len == 0 || n >= len) return false;
  for (std::size_t k = 1; k < n; ++k)
    if ((s[k] & 0xC0) != 0x80) return false;
  return n < 2 || utf8_second_byte_fits(s[0], s[1]);
}

// UTF-8 text cut at a byte limit inside its last character, after at least
// one whole character of more than a byte: the length of the whole ones, or
// 0 when the bytes are no such text.
std::size_t utf8_before_cut(const unsigned char* s, std::size_t n) {
  bool multibyte = false;
  std::size_t i = 0;
  while (i < n) {
    std::size_t len = utf8_char_length(s + i, n - i);
    if (len == 0) return multibyte && utf8_cut_char(s + i, n - i) ? i : 0;
    multibyte |= len > 1;
    i += len;
  }
  return 0;
}

// One CP932 to UTF-8 converter for the life of the program, reset before
// each use. Converts the n bytes whole into *out, or returns false (*out is
// then undefined). The text is converted in place in *out, so a short result
// costs no allocation.
bool cp932_to_utf8(const char* in_bytes, std::size_t n, std::string* out) {
  static iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  out->resize(n * 4 + 4);
  char* in = const_cast<char*>(in_bytes);
  std::size_t in_left = n;
  char* o = &(*out)[0];
  std::size_t out_left = out->size();
  std::size_t r = iconv(cd, &in, &in_left, &o, &out_left);
  if (r == static_cast<std::size_t>(-1) || in_left != 0) return false;
  out->resize(out->size() - out_left);
  return true;
}

// Appends one UTF-8 character as the journal takes it: C0 controls but the
// line feed, DEL and the C1 controls are left out; a tab becomes a blank.
void append_journal_char(std::string* out, const char* c, std::size_t len) {
  unsigned char b = static_cast<unsigned char>(c[0]);
  if (len == 1) {
    if (b == '\t') {
      out->push_back(' ');
    } else if (b == '\n' || (b >= 0x20 && b != 0x7F)) {
      out->push_back(c[0]);
    }
    return;
  }
  if (len == 2 && b == 0xC2 && static_cast<unsigned char>(c[1]) < 0xA0) return;  // C1
  out->append(c, len);
}

// The JOURNAL_STREAM value: "DEVICE:INODE", both decimal.
bool parse_journal_stream(const char* text, unsigned long long* dev, unsigned long long* ino) {
  if (!text) return false;
  char* end = nullptr;
  errno = 0;
  *dev = std::strtoull(text, &end, 10);
  if (errno || end == text || *end != ':') return false;
  const char* second = end + 1;
  *ino = std::strtoull(second, &end, 10);
  return !errno && end != second && *end == '\0';
}

// Writes the bytes whole; the errno when a write failed (the text is
// lost), else 0.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The standard output's terminal width, read once (TIOCGWINSZ) and again
// after a resize, so that a wait asks the kernel nothing each second: -1
// until read.
int out_width = -1;

int read_out_columns() {
  if (out_width < 0) {
    winsize size{};
    out_width = ::ioctl(1, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  }
  return out_width;
}

class host_console : public console {
 public:
  host_console() {
    setlocale(LC_CTYPE, "");
    const char* cs = nl_langinfo(CODESET);
    utf8_ = cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
    const char* journal = std::getenv("JOURNAL_STREAM");
    journal_out_ = is_journal_stream(1, journal);
    journal_err_ = is_journal_stream(2, journal);
  }
  void write(int stream, const char* data, std::size_t size) override {
    int fd = stream == 2 ? 2 : 1;
    // A line left open on the standard output (an entry line waiting for
    // its "...Done") is ended before a message of the error stream when both
    // reach the same pipe or file: each message stays on its own line. The
    // journal gets whole lines anyway, and a terminal has its status line.
    if (fd == 2 && size > 0 && out_open_ && !journal_out_ && !out_is_terminal() && same_place()) {
      write_all(1, "\n", 1);
      out_open_ = false;
    }
    if (fd == 1 && size > 0) out_open_ = data[size - 1] != '\n';
    int error;
    if (fd == 2 ? journal_err_ : journal_out_) {
      std::string text = journal_text(data, size);
      error = write_all(fd, text.data(), text.size());
    } else {
      error = write_all(fd, data, size);
    }
    if (fd == 1 && error != 0 && out_error_ == 0) out_error_ = error;
  }
  int out_error() override { return out_error_; }
  // True when the standard output and the error stream are one pipe or one
  // file (asked once, as out_is_terminal).
  bool same_place() {
    if (same_ < 0) {
      struct stat out {
      }, err{};
      same_ = fstat(1, &out) == 0 && fstat(2, &err) == 0 && out.st_dev == err.st_dev &&
              out.st_ino == err.st_ino;
    }
    return same_ == 1;
  }
  // Asked once: the standard output does not change under the program (no
  // isatty each second of a wait).
  bool out_is_terminal() override {
    if (terminal_ < 0) terminal_ = isatty(1) == 1;
    return terminal_ == 1;
  }
  // The text fields are all shown on the standard output.
  bool utf8_display() override { return utf8_ || journal_out_; }
  bool out_is_journal() override { return journal_out_; }
  bool err_is_journal() override { return journal_err_; }
  int out_columns() override { return read_out_columns(); }
  int read_byte() override {
    for (;;) {
      unsigned char c;
      ssize_t n = ::read(0, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      return c;
    }
  }

 private:
  bool utf8_ = false;
  int terminal_ = -1;
  bool journal_out_ = false;
  bool journal_err_ = false;
  int out_error_ = 0;
  bool out_open_ = false;  // the last byte written to the standard output ended no line
  int same_ = -1;
};

console* installed = nullptr;
bool debug_on = false;

}  // namespace

void console_resized() {
  out_width = -1;
}

void set_debug_mode(bool on) {
  debug_on = on;
}

bool debug_mode() {
  return debug_on;
}

console& real_console() {
  static host_console c;
  return c;
}

console& current_console() {
  return installed ? *installed : real_console();
}

void set_console(console* c) {
  installed = c;
}

bool valid_utf8(const char* s, std::size_t n) {
  return valid_utf8(reinterpret_cast<const unsigned char*>(s), n);
}

bool sjis_first_byte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// A field cut at its byte limit may end inside a character: UTF-8 text
// with whole characters before the cut is shown without the broken one, and
// Shift-JIS text that ends in the first byte of a character after others is
// shown without that byte; that byte alone shows as U+FFFD. The field itself
// stays as it is.
const char* cp932_to_utf8_display(const char* field, std::string* storage) {
  std::size_t n = std::strlen(field);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(field);
  if (valid_utf8(bytes, n)) return field;
  if (std::size_t whole = utf8_before_cut(bytes, n)) {
    storage->assign(field, whole);
    return storage->c_str();
  }
  if (cp932_to_utf8(field, n, storage)) return storage->c_str();
  if (n > 1 && sjis_first_byte(bytes[n - 1]) && cp932_to_utf8(field, n - 1, storage))
    return storage->c_str();
  // A field that is only the first byte of a character (a comment that
  // begins with a character whose second byte is the separator) would put a
  // lone byte on a UTF-8 terminal: it shows as U+FFFD, as in the journal.
  if (n == 1 && sjis_first_byte(bytes[0])) {
    storage->assign("\xEF\xBF\xBD");
    return storage->c_str();
  }
  return field;
}

std::string cp932_to_utf8_display(const char* field) {
  std::string storage;
  const char* text = cp932_to_utf8_display(field, &storage);
  return text == field ? std::string(field) : storage;
}

std::string journal_text(const char* data, std::size_t size) {
  static const char replacement[] = "\xEF\xBF\xBD";  // U+FFFD
  const unsigned char* s = reinterpret_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size);
  std::size_t i = 0;
  while (i < size) {
    std::size_t len = utf8_char_length(s + i, size - i);
    if (len > 0) {
      append_journal_char(&out, data + i, len);
      i += len;
      continue;
    }
    // CP932: a lead byte 81-9F or E0-FC with a trail byte 40-7E or 80-FC,
    // or a single half-width katakana A1-DF.
    unsigned char c = s[i];
    std::size_t cp = 0;
    if (sjis_first_byte(c)) {
      if (i + 1 < size) {
        unsigned char t = s[i + 1];
        if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) cp = 2;
      }
    } else if (c >= 0xA1 && c <= 0xDF) {
      cp = 1;
    }
    std::string converted;
    if (cp > 0 && cp932_to_utf8(data + i, cp, &converted)) {
      append_journal_char(&out, converted.data(), converted.size());
      i += cp;
    } else {
      out.append(replacement, 3);
      ++i;
    }
  }
  return out;
}

bool is_journal_stream(int fd, const char* journal_stream) {
  unsigned long long dev = 0, ino = 0;
  if (!parse_journal_stream(journal_stream, &dev, &ino)) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

}  // namespace platform

namespace {

int vprint(int stream, const char* format, va_list ap) {
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return n;
  if (static_cast<std::size_t>(n) < sizeof small) {
    platform::current_console().write(stream, small, static_cast<std::size_t>(n));
  } else {
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, ap);
    platform::current_console().write(stream, big.data(), static_cast<std::size_t>(n));
  }
  return n;
}

}  // namespace

int out_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vprint(1, format, ap);
  va_end(ap);
  return n;
}

int err_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vprint(2, format, ap);
  va_end(ap);
  return n;
}

int debug_printf(const char* format, ...) {
  if (!platform::debug_mode()) return 0;
  va_list ap;
  va_start(ap, format);
  int n = err_vprintf(format, ap);
  va_end(ap);
  return n;
}

int err_vprintf(const char* format, va_list ap) {
  return vprint(2, format, ap);
}

int err_level_vprintf(int priority, const char* format, va_list ap) {
  if (!platform::current_console().err_is_journal()) return vprint(2, format, ap);
  // The prefix and the line in one write, so that nothing comes between.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return n;
  std::vector<char> text(static_cast<std::size_t>(n) + 4);
  int prefix = std::snprintf(text.data(), text.size(), "<%d>", priority);
  std::vsnprintf(text.data() + prefix, text.size() - static_cast<std::size_t>(prefix), format, ap);
  platform::current_console().write(2, text.data(), static_cast<std::size_t>(prefix + n));
  return prefix + n;
}

int err_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = err_level_vprintf(3, format, ap);
  va_end(ap);
  return n;
}

int err_warning(const char* format, ...) {
  platform::current_console().count_warning();
  va_list ap;
  va_start(ap, format);
  int n = err_level_vprintf(4, format, ap);
  va_end(ap);
  return n;
}

std::string shown(const char* field) {
  if (!platform::current_console().utf8_display()) return field;
  return platform::cp932_to_utf8_display(field);
}

const char* shown(const char* field, std::string* storage) {
  if (!platform::current_console().utf8_display()) return field;
  return platform::cp932_to_utf8_display(field, storage);
}

}  // namespace keytimer
