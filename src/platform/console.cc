#include "platform/console.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace keytimer {
namespace platform {
namespace {

// The length of the longest start of s that is whole UTF-8 characters.
// *cut tells whether the bytes after it are the beginning of one more
// character that the end of s cuts off; *multibyte whether the whole
// characters hold one of more than a byte.
std::size_t utf8_whole(const unsigned char* s, std::size_t n, bool* cut, bool* multibyte) {
  *cut = false;
  *multibyte = false;
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
    } else {
      return i;
    }
    std::size_t k = 1;
    for (; k < len && i + k < n; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return i;
    if (k > 1) {
      unsigned char second = s[i + 1];
      if (c == 0xE0 && second < 0xA0) return i;   // overlong
      if (c == 0xED && second >= 0xA0) return i;  // surrogate
      if (c == 0xF0 && second < 0x90) return i;
      if (c == 0xF4 && second >= 0x90) return i;
    }
    if (k < len) {
      *cut = true;
      return i;
    }
    *multibyte = true;
    i += len;
  }
  return i;
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a console that cannot be written to loses the text
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

class host_console : public console {
 public:
  host_console() {
    setlocale(LC_CTYPE, "");
    const char* cs = nl_langinfo(CODESET);
    utf8_ = cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
  }
  void write(int stream, const char* data, std::size_t size) override {
    write_all(stream == 2 ? 2 : 1, data, size);
  }
  bool out_is_terminal() override { return isatty(1) == 1; }
  bool utf8_display() override { return utf8_; }
  int read_nonspace() override {
    for (;;) {
      unsigned char c;
      ssize_t n = ::read(0, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      if (!std::isspace(c)) return c;
    }
  }

 private:
  bool utf8_ = false;
};

console* installed = nullptr;

}  // namespace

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
  bool cut, multibyte;
  return utf8_whole(reinterpret_cast<const unsigned char*>(s), n, &cut, &multibyte) == n;
}

// A field cut at its byte limit may end inside a character: UTF-8 text
// with whole characters before the cut is shown without the broken one, and
// Shift-JIS text that ends in the first byte of a character after others is
// shown without that byte. The field itself stays as it is.
std::string cp932_to_utf8_display(const char* field) {
  std::size_t n = std::strlen(field);
  bool cut, multibyte;
  std::size_t whole =
      utf8_whole(reinterpret_cast<const unsigned char*>(field), n, &cut, &multibyte);
  if (whole == n) return std::string(field, n);
  if (cut && multibyte) return std::string(field, whole);
  // One converter for the life of the program, reset before each field.
  static std::mutex mutex;
  static iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(field, n);
  std::lock_guard<std::mutex> lock(mutex);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> out(n * 4 + 4);
  char* in = const_cast<char*>(field);
  std::size_t in_left = n;
  char* o = out.data();
  std::size_t out_left = out.size();
  std::size_t r = iconv(cd, &in, &in_left, &o, &out_left);
  const bool cut_after_text = errno == EINVAL && in_left == 1 && n > 1;
  if (r == static_cast<std::size_t>(-1) && !cut_after_text) return std::string(field, n);
  return std::string(out.data(), static_cast<std::size_t>(o - out.data()));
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

std::string shown(const char* field) {
  if (!platform::current_console().utf8_display()) return field;
  return platform::cp932_to_utf8_display(field);
}

}  // namespace keytimer
