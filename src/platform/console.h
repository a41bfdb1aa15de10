// The console: standard output and standard error, seen at once.
//
// Every byte the program prints goes through the current console. The real
// console writes straight to file descriptors 1 and 2 (no buffering, so a line
// without a line end shows at once). Tests install a console that records.
//
// Display conversion: the program's texts and the files' comments are
// Shift-JIS (code page 932). When the locale's character set is UTF-8, a text
// field is converted for display with shown(); a field that is already valid
// UTF-8 passes, and bytes that convert in neither way pass unchanged. In any
// other locale the bytes pass as they are.
//
// The journal: when the program runs under systemd, a standard stream may be
// a stream of the journal, named by JOURNAL_STREAM ("DEVICE:INODE" of the
// stream). The journal keeps a message that is not UTF-8, or that holds a BEL
// or another control character, as a blob that journalctl does not show.
// What goes to such a stream is made journal text (journal_text) whatever the
// locale, and the text fields of the standard output are shown as UTF-8.
// Every other stream gets its bytes as they are.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace keytimer {
namespace platform {

class console {
 public:
  virtual ~console() = default;
  // stream 1 is the standard output, 2 the error stream.
  virtual void write(int stream, const char* data, std::size_t size) = 0;
  virtual bool out_is_terminal() = 0;
  // True when text fields are to be shown as UTF-8.
  virtual bool utf8_display() = 0;
  // True when the standard output is a stream of the journal, which keeps
  // each line as one entry: a line is written whole, never left open.
  virtual bool out_is_journal() { return false; }
  // True when the error stream is a stream of the journal.
  virtual bool err_is_journal() { return false; }
  // The errno of the first write to the standard output that failed (a
  // full disk, a closed pipe); 0 while every write went.
  virtual int out_error() { return 0; }
  // Reads one byte of the standard input (the loop calls it when the input
  // is ready, while the Ctrl-C prompt is open); -1 at its end.
  virtual int read_byte() = 0;
  // The descriptor the loop polls for that input; -1: read_byte never waits
  // (a test's console).
  virtual int input_fd() { return 0; }
  // The width in columns of the terminal that the standard output is; 0
  // when it is not known (not a terminal, or one that gives no size).
  virtual int out_columns() { return 0; }

  // The warnings (err_warning) written to this console so far.
  int warning_count() const { return warnings_; }
  void count_warning() { ++warnings_; }

 private:
  int warnings_ = 0;
};

// The real console (set up on first use: the locale is read then).
console& real_console();
console& current_console();
// Installs another console (tests); nullptr puts back the real one.
void set_console(console* c);

// The terminal was resized (SIGWINCH): the real console reads its width
// again at the next out_columns(); until then it keeps the one it read.
void console_resized();

// Debug mode (-D): the start-up hands it to the console once.
void set_debug_mode(bool on);
bool debug_mode();

// True when the n bytes are UTF-8: no broken, overlong or surrogate sequence.
bool valid_utf8(const char* s, std::size_t n);
// True when c is the first byte of a Shift-JIS (CP932) double-byte character.
bool sjis_first_byte(unsigned char c);

// CP932 to UTF-8 for display, as described above (no locale involved).
std::string cp932_to_utf8_display(const char* field);
// The same without a copy of a field that shows as it is: returns the field
// itself, or the text it shows as, kept in *storage.
const char* cp932_to_utf8_display(const char* field, std::string* storage);

// Text for the journal: valid UTF-8 passes; a byte that does not begin a
// valid UTF-8 character begins a CP932 character where it can (a double-byte
// character, or a half-width katakana), else it becomes U+FFFD. Control
// characters (C0, DEL, C1) are left out, but the line feed stays and a tab
// becomes a blank.
std::string journal_text(const char* data, std::size_t size);

// True when the descriptor is the stream that `journal_stream` (the value of
// JOURNAL_STREAM, may be null) names.
bool is_journal_stream(int fd, const char* journal_stream);

}  // namespace platform

// The bell: many error messages end in it ("%c" filled with BEL), so that
// the console rings with them.
constexpr char BEL = 7;

// printf to the standard output / error stream of the current console.
int out_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int err_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int err_vprintf(const char* format, va_list ap);
// printf to the error stream in debug mode only (what -D adds); nothing (0)
// otherwise.
int debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line on the error stream that is an error (the run cannot go on, or the
// input is refused) or a warning (the run goes on). When the error stream is
// the journal's, it begins with the priority prefix of the journal's stream
// protocol, "<3>" or "<4>" (SyslogLevelPrefix=, on by default), which the
// journal takes as the line's priority; elsewhere it is err_printf.
int err_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
int err_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
int err_level_vprintf(int priority, const char* format, va_list ap);
// One text field as the console shows it (see above).
std::string shown(const char* field);
// The same for a text printed at once (a listing's thousands of lines):
// the field itself when it shows as it is, else its text kept in *storage,
// valid until *storage changes.
const char* shown(const char* field, std::string* storage);

}  // namespace keytimer
