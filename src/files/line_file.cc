/*
 * Reads a schedule or dictionary file one data line at a time and words the messages about what is
 * wrong with a line. A caller opens the file, which resets the reading state, then calls
 * next_data_line until it gives false; read_error() and utf16() then tell a failed read or a wrong
 * encoding from the plain end. The notes name the line read last, so a line must be checked before
 * the next one is fetched. Two process-wide records at the end carry results from one reader to
 * later code.
 */
#include "files/line_file.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

#include "files/line_fields.h"
#include "platform/console.h"

namespace keytimer {
namespace {

// Formats into a fixed buffer first and allocates only for longer text. The first pass uses a copy
// of ap because vsnprintf consumes its list and a second pass may need it. With 600 bytes of text,
// n is 600, big gets 601 for the NUL and is then trimmed to 600. A formatting error gives an empty
// string; va_end on ap stays with the caller.
std::string vformat(const char* format, va_list ap) {
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(&big[0], big.size(), format, ap);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

// The field's text without a line end.
std::string text_of(const char* line, int from) {
  std::string rest(line + from);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  return rest;
}

// "07:00:00" or the like in line[0..limit): digits with a colon among them.
std::string time_in_one_field(const char* line, int limit) {
  // Starting at 1 keeps line[i - 1] inside the line, and line[i + 1] is at worst the terminating
  // NUL. The limit bounds only the search for the colon; the text found is then widened both ways
  // over digits and colons, so "\07:00:00\" gives "07:00:00".
  for (int i = 1; i < limit && line[i] != '\0'; ++i) {
    if (line[i] != ':' || !std::isdigit(static_cast<unsigned char>(line[i - 1])) ||
        !std::isdigit(static_cast<unsigned char>(line[i + 1])))
      continue;
    int from = i, to = i;
    while (from > 0 &&
           (std::isdigit(static_cast<unsigned char>(line[from - 1])) || line[from - 1] == ':'))
      --from;
    while (line[to] != '\0' &&
           (std::isdigit(static_cast<unsigned char>(line[to])) || line[to] == ':'))
      ++to;
    return std::string(line + from, static_cast<std::size_t>(to - from));
  }
  return std::string();
}

// A blank with other bytes before and after it.
bool has_inner_blank(const std::string& text) {
  // In "12 Lights" the blank at 2 lies before the last other byte at 8, so it counts; in "Lights "
  // it lies after it and does not. Without a blank, find gives npos, which is never below last.
  std::size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
  return first != std::string::npos && text.find(' ', first) < last;
}

}  // namespace

namespace {

// The encoding to name to iconv when the first `n` bytes of a file are
// UTF-16 text, else null: a byte order mark, or a NUL in every second byte.
const char* utf16_encoding(const char* line, int n) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(line);
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) return "UTF-16";
  if (n < 2) return nullptr;
  // Every pair must have its NUL on the same side, so one ordinary pair clears both flags. A
  // trailing odd byte is ignored: a little-endian line cut after its line feed byte, before that
  // character's NUL, is still recognised. The length must come from the reader, since strlen would
  // stop at the first NUL.
  bool odd_nul = true, even_nul = true;
  for (int i = 0; i + 1 < n; i += 2) {
    even_nul &= b[i] == 0 && b[i + 1] != 0;
    odd_nul &= b[i + 1] == 0 && b[i] != 0;
  }
  return odd_nul ? "UTF-16LE" : even_nul ? "UTF-16BE" : nullptr;
}

}  // namespace

bool line_file::open() {
  line_no_ = 0;
  read_error_ = 0;
  first_ = true;
  utf16_ = false;
  return file_.open_regular(file_name_);
}

// The caller passes the errno it saved right after open(), before another call could change it.
// The file's kind goes first, as the error number need not describe it.
std::string line_file::why_not_opened(int error) const {
  if (file_.not_regular()) return std::string("not a regular file but ") + file_.not_regular();
  return std::strerror(error);
}

// The buffer must hold DATA_LEN bytes. False means the end of the file, a read error or UTF-16
// text; in the last case read_error_ stays 0, so a caller has to ask utf16() as well.
bool line_file::next_data_line(char* line) {
  for (;;) {
    if (!file_.read_line(line, DATA_LEN)) {
      read_error_ = file_.failed() ? file_.error() : 0;
      return false;
    }
    if (first_) {
      first_ = false;
      if (const char* encoding = utf16_encoding(line, file_.last_length())) {
        utf16_ = true;
        const bool mark = std::strcmp(encoding, "UTF-16") == 0;
        error_note_file(
            "%s is UTF-16 (%s); keytimer reads ASCII, Shift-JIS or UTF-8 text: convert it with "
            "iconv -f %s -t UTF-8 %s > NEW_FILE",
            file_name_,
            mark ? "it begins with a UTF-16 byte order mark" : "every second byte is NUL", encoding,
            file_name_);
        return false;
      }
      if (std::strncmp(line, "\xEF\xBB\xBF", 3) == 0) {
        // The mark is no part of the line: the line reads as it would
        // without it, up to the same length.
        std::size_t n = std::strlen(line);
        // n - 2 bytes are the n - 3 bytes of text and the NUL.
        std::memmove(line, line + 3, n - 2);
        n -= 3;
        // A line that filled the buffer had DATA_LEN - 1 bytes, so n is now DATA_LEN - 4 and
        // exactly three more bytes and a NUL fit. A line that ends in a line feed is complete and
        // must not take bytes from the next one.
        if (n == DATA_LEN - 4 && line[n - 1] != '\n') file_.read_line(line + n, 4);
        if (line[0] == '\0') continue;  // the file holds the mark alone
      }
    }
    // Counted before the skip below, so comments and empty lines keep the number in step with the
    // file. A line of blanks alone is not skipped and reaches the caller as data.
    ++line_no_;
    if (line[0] == '#' || line[0] == '\n' || line[0] == '\r') continue;
    return true;
  }
}

void line_file::note(const char* format, ...) const {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  err_warning("%s: %s, line %d: %s\n", operation_, file_name_, line_no_, text.c_str());
}

void line_file::firing_note(const char* format, ...) const {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  err_warning("%s: %s, line %d: %s\n", operation_, file_name_, line_no_, text.c_str());
  // Several warnings about one line record it once. Comparing with the last entry is enough
  // because line numbers only grow while a file is read.
  if (firing_lines_.empty() || firing_lines_.back() != line_no_) firing_lines_.push_back(line_no_);
}

void line_file::note_file(const char* format, ...) const {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  err_warning("%s: %s\n", operation_, text.c_str());
}

void line_file::error_note(const char* format, ...) const {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  err_error("%s: %s, line %d: %s\n", operation_, file_name_, line_no_, text.c_str());
}

void line_file::error_note_file(const char* format, ...) const {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  err_error("%s: %s\n", operation_, text.c_str());
}

void line_file::explain_short_line(const char* line, const char* const* field_names,
                                   int expected) const {
  // The fields found, and where the numbers end: a time among the texts
  // after them (the comment) is no mistake.
  int fields = 0, from = 0;
  // For the 11 fields of a schedule line this becomes the end of the ninth field, just before the
  // comment. If that separator is missing, or for a dictionary line, where expected - 3 is
  // negative, it stays at the end of the line.
  int numbers_end = static_cast<int>(std::strlen(line));
  for (int end; fields < expected && (end = field_end(line, from)) >= 0; ++fields) {
    from = end + 1;
    if (fields == expected - 3) numbers_end = end;
  }
  // "12\Lights" has one complete field, so the missing one is "name" and rest is "Lights". The
  // index is held to the last name in case all the fields were found.
  const char* missing = field_names[fields < expected ? fields : expected - 1];
  const std::string rest = text_of(line, from);

  std::string cause;
  // Only the first cause that fits is given. The yen signs come first, since a line written with
  // them may hold no separator at all and would also fit the vaguer causes below.
  if (std::strstr(line, "\xC2\xA5")) {
    cause =
        "; the yen sign is written as the character U+00A5 (bytes C2 A5), the separator is "
        "the byte 0x5C";
  } else if (std::strstr(line, "\xEF\xBF\xA5")) {
    cause =
        "; the yen sign is written as the full-width character U+FFE5 (bytes EF BF A5), the "
        "separator is the byte 0x5C";
  } else if (std::string t = time_in_one_field(line, numbers_end); !t.empty() && expected == 11) {
    cause = "; the time " + t +
            " is written in one field: hour, minute and second are fields of "
            "their own";
  } else if (rest.find('\t') != std::string::npos) {
    cause = "; a tab stands where a backslash belongs";
  } else if (std::strcmp(missing, "comment") != 0 && std::strcmp(missing, "name") != 0 &&
             has_inner_blank(rest)) {
    cause = "; a blank stands where a backslash belongs";
  }
  error_note("%d field%s, %d expected; each field ends with a backslash (the %s field has none)%s",
             fields, fields == 1 ? "" : "s", expected, missing, cause.c_str());
}

// Only reports; the field itself is copied elsewhere, so the limit must be the one used for that
// copy. With moves_firing the line is also recorded in firing_lines_.
void line_file::check_field(const char* line, int from, int end, const char* name, int limit,
                            bool moves_firing) const {
  void (line_file::*say)(const char*, ...) const =
      moves_firing ? &line_file::firing_note : &line_file::note;
  const int len = end - from;
  const char* field = line + from;
  // The character 0x95 0x5C, for example, loses its second byte to the separator and leaves 0x95
  // at the end. UTF-8 text is excluded because its last byte can fall in the same range, as 0x91
  // does in E4 BC 91.
  if (len > 0 && platform::sjis_first_byte(static_cast<unsigned char>(field[len - 1])) &&
      !platform::valid_utf8(field, static_cast<std::size_t>(len))) {
    // The last byte may itself be the second half of a character, so the field is walked from its
    // start. For 0x83 0x83 the walk steps from 0 to 2, past the last index 1, and nothing is
    // reported; for a lone 0x95 it stops on the last byte.
    int i = 0;
    while (i < len - 1)
      i += platform::sjis_first_byte(static_cast<unsigned char>(field[i])) ? 2 : 1;
    if (i == len - 1) {
      const char character[3] = {field[len - 1], FIELD_SEPARATOR, '\0'};
      (this->*say)(
          "the %s field ends in the first byte of a Shift-JIS character whose second byte is the "
          "backslash (%s): the field was split inside the character",
          name, shown(character).c_str());
    }
  }
  // A limit of 0 or less turns the length check off.
  if (limit > 0 && len > limit) {
    const std::string kept(field, static_cast<std::size_t>(limit));
    if (limit == 1)
      (this->*say)("the %s field (%d bytes) is cut to its first byte: \"%s\"", name, len,
                   shown(kept.c_str()).c_str());
    else
      (this->*say)("the %s field (%d bytes) is cut to its first %d bytes: \"%s\"", name, len, limit,
                   shown(kept.c_str()).c_str());
  }
}

// One object for the whole process, made at the first call and handed out by reference, so that
// read_dic_file can empty it by assignment after using it.
loaded_codes& last_loaded_codes() {
  static loaded_codes codes;
  return codes;
}

// Shared in the same way: changes made through the reference are seen by every later caller.
firing_warnings& last_firing_warnings() {
  static firing_warnings warnings;
  return warnings;
}

}  // namespace keytimer
