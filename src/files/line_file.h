// What the schedule and the dictionary reader share: the file read line by
// line, and the help they print around the system's own messages.
//
// A line_file reads its file as DOS text, DATA_LEN bytes a line at most (a
// longer line is read as several), skips the lines whose first byte is "#",
// a line feed or a carriage return, and counts every line read for the line
// numbers of the messages. A UTF-8 byte order mark at the start of the file,
// as modern editors write it, is not part of the first line.
//
// The help is additional: each message is one line on the error stream,
// "OPERATION: FILE, line N: what happened", printed after the system's own
// line where there is one.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "files/schedule.h"
#include "platform/text_file.h"

namespace keytimer {

class line_file {
 public:
  // operation names the reader in its messages.
  line_file(const char* operation, const char* file_name)
      : operation_(operation), file_name_(file_name) {}

  // Opens the file; false (errno set) when it cannot be opened. A FIFO, a
  // terminal or a socket is refused at once: its open or its read could
  // wait for ever.
  bool open();
  // Why the open failed, for the message: "not a regular file but a FIFO",
  // or the text of `error` (errno).
  std::string why_not_opened(int error) const;
  // Reads the next line that is neither a comment nor empty into line
  // (DATA_LEN bytes). False at the end of the file or when a read failed.
  bool next_data_line(char* line);
  // The number of the line read last, counting from 1.
  int line_no() const { return line_no_; }
  // The errno of a failed read; 0 when the file read well up to its end.
  int read_error() const { return read_error_; }
  // True when the file is UTF-16 (it begins with a UTF-16 byte order mark,
  // or every second byte of its first line is NUL): reading stopped at its
  // first line, after a line on the error stream that says so and how to
  // convert it.
  bool utf16() const { return utf16_; }

  // "OPERATION: FILE, line N: " and the text, on the error stream: a
  // warning (the load goes on).
  void note(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // The same for a warning about a reading that changes when or what the
  // line fires (a number read as another, a cut field): the line's number
  // is kept in firing_lines().
  void firing_note(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // The lines that had such a warning, in their order, each once.
  const std::vector<int>& firing_lines() const { return firing_lines_; }
  // "OPERATION: " and the text, on the error stream: a warning.
  void note_file(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // The same for what is wrong with a file that is refused: an error.
  void error_note(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void error_note_file(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // Explains a line that ends before its separators: how many fields it
  // has and how many are expected, the field that has no separator after it
  // and the likely cause.
  void explain_short_line(const char* line, const char* const* field_names, int expected) const;

  // The warnings about one field of a line that loaded, line[from..end):
  // that it ends inside a Shift-JIS character whose second byte is the
  // separator, and that it is longer than the limit bytes that count (no
  // warning for a limit of 0). With moves_firing they are firing_notes.
  void check_field(const char* line, int from, int end, const char* name, int limit,
                   bool moves_firing = false) const;

 private:
  const char* operation_;
  const char* file_name_;
  platform::text_reader file_;
  int line_no_ = 0;
  int read_error_ = 0;
  bool first_ = true;
  bool utf16_ = false;
  mutable std::vector<int> firing_lines_;
};

// The key code of each data line that read_data_file loaded into a table,
// with the line's number, so that the dictionary can warn about a schedule
// that uses a name as a code. Copies: the table's texts are not needed.
struct loaded_codes {
  const prog_entry* table = nullptr;  // compared, never read
  int count = 0;
  std::string file_name;
  std::vector<std::pair<int, std::string>> lines;  // line number, key code
};
loaded_codes& last_loaded_codes();

// The lines of the schedule that read_data_file read last whose warnings
// change when or what they fire (--check names them and tells them by its
// status). Whoever reads them clears them.
struct firing_warnings {
  std::string file_name;
  std::vector<int> lines;
};
firing_warnings& last_firing_warnings();

}  // namespace keytimer
