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

bool valid_utf8(const unsigned char* s, std::size_t n) {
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
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    if (len == 3 && c == 0xE0 && s[i + 1] < 0xA0) return false;   // overlong
    if (len == 3 && c == 0xED && s[i + 1] >= 0xA0) return false;  // surrogate
    if (len == 4 && c == 0xF0 && s[i + 1] < 0x90) return false;
    if (len == 4 && c == 0xF4 && s[i + 1] >= 0x90) return false;
    i += len;
  }
  return true;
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

std::string cp932_to_utf8_display(const char* field) {
  std::size_t n = std::strlen(field);
  if (valid_utf8(reinterpret_cast<const unsigned char*>(field), n)) return std::string(field, n);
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
  if (r == static_cast<std::size_t>(-1) || in_left != 0) return std::string(field, n);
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

int err_vprintf(const char* format, va_list ap) {
  return vprint(2, format, ap);
}

std::string shown(const char* field) {
  if (!platform::current_console().utf8_display()) return field;
  return platform::cp932_to_utf8_display(field);
}

}  // namespace keytimer
