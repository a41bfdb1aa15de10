#include "device/key_data.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "calendar/debug.h"
#include "device/connection.h"
#include "device/key_file.h"
#include "device/unit_commands.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "platform/safe_file.h"
#include "serial/line_io.h"
#include "settings/run_settings.h"
#include "settings/sizes.h"

namespace keytimer {
namespace {

struct free_deleter {
  void operator()(char* p) const { std::free(p); }
};
using buffer = std::unique_ptr<char, free_deleter>;

// A buffer of `size` bytes with its first byte 0. When it cannot be had the
// operation says so ("NAME: LABEL(size) is too large. Can't malloc BUF", or
// without a label "NAME: size is too large...") and the program ends.
buffer allocate(const char* operation, int size, const char* label, const char* name) {
  std::size_t bytes = static_cast<std::size_t>(size);
  if (label)
    return buffer(allocate_or_exit(bytes, "%s: %s(%d) is too large. Can't malloc %s\n", operation,
                                   label, size, name));
  return buffer(
      allocate_or_exit(bytes, "%s: %d is too large. Can't malloc %s\n", operation, size, name));
}

// ---- Saving ----------------------------------------------------------------

enum class reply_path { line_io, aux };

struct saver {
  saver(const char* name, reply_path path, bool all_keys, const char* filename)
      : name(name), path(path), all_keys(all_keys), filename(filename) {
    code_data = allocate(name, DATA_LEN, "DATA_LEN", "code_data");
    dlen = allocate(name, TMP_DATA_LEN, "TMP_DATA_LEN", "dlen");
    tmp = allocate(name, TMP_DATA_LEN, "TMP_DATA_LEN", "tmp");
    keynum = allocate(name, unit::KEYNUM_LEN, nullptr, "keynum");
  }
  const char* name;
  reply_path path;
  bool all_keys;
  const char* filename;
  buffer code_data, dlen, tmp, keynum;
  platform::safe_file file;
  bool write_failed = false;
};

// A reply line through the auxiliary device: bytes until an LF has been
// stored or `most` bytes have been read, at most size - 1 of them kept. The
// auxiliary device has no time-out; in test mode, where nothing will answer,
// nothing is read and the buffer stays as it was (as the line read of the
// serial line I/O does).
void aux_line(char* buf, int size, int most) {
  if (run_settings.test_mode) return;
  int stored = 0;
  for (int count = 0; count < most; ++count) {
    char c = static_cast<char>(aux_getc());
    if (stored < size - 1) buf[stored++] = c;
    if (c == '\n') break;
  }
  buf[stored] = '\0';
}

// Reads one reply line into `buf` (TMP_DATA_LEN bytes). False on a time-out.
bool reply_line(saver& s, char* buf, int aux_most) {
  if (s.path == reply_path::line_io) return my_fgets(buf, TMP_DATA_LEN) >= 0;
  aux_line(buf, TMP_DATA_LEN, aux_most);
  return true;
}

// One character of a data group; negative on a time-out.
int reply_char(saver& s) {
  if (s.path == reply_path::line_io) return my_fgetc();
  if (run_settings.test_mode) return 0;
  return aux_getc();
}

// After a record: it must have reached the system, or the save is no
// success.
bool record_written(saver& s) {
  if (s.file.flush()) return true;
  err_printf("%s: Can't write %s: %s\n", s.name, s.filename, std::strerror(s.file.error()));
  s.write_failed = true;
  return false;
}

// The unit's side of a save of the key named in keynum: the read command and
// its reply, the first line in dlen and the 2 x n item characters in
// code_data. `n` is the item count, or -1 when the unit answered Ng (the key
// is not used). 1 read, 0 stopped.
int read_key_reply(saver& s, int& n) {
  char* dlen = s.dlen.get();
  char* tmp = s.tmp.get();
  char* code_data = s.code_data.get();
  const char* keynum = s.keynum.get();

  if (s.all_keys) debug_printf("%s: key = %s\n", s.name, keynum);
  std::snprintf(tmp, TMP_DATA_LEN, unit::read_command, keynum);
  my_fputs(tmp);
  if (!reply_line(s, dlen, TMP_DATA_LEN - 1)) return 0;
  debug_printf("%s: received data1 = %s\n", s.name, dlen);

  if (unit::is_ng_reply(dlen)) {
    n = -1;
    return 1;
  }

  n = hex_field_value(dlen, 2);
  // The second line is read and ignored (the auxiliary device reads up to
  // 81 characters of it; 80 are kept).
  if (!reply_line(s, tmp, TMP_DATA_LEN)) return 0;
  err_printf("Key %s (data number = %d)\n", keynum, n);
  debug_printf("%s: data length = %d\n", s.name, n);
  debug_printf("%s = \n", s.name);
  // The size test, on 2 x n as an unsigned 16-bit number: a negative count
  // fails it too.
  if (static_cast<std::uint16_t>(2 * n) >= DATA_LEN) return 0;

  // n groups of four characters: the first two are one data item.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < 4; ++j) {
      int c = reply_char(s);
      if (c < 0) return 0;
      if (j < 2) code_data[2 * i + j] = static_cast<char>(c);
    }
  }
  debug_printf("\n");
  return 1;
}

// Saves the key named in keynum. 1 saved (also a key not used), 0 stopped.
int save_one_key(saver& s) {
  const bool debug = run_settings.debug_mode;
  char* dlen = s.dlen.get();
  char* code_data = s.code_data.get();
  const char* keynum = s.keynum.get();
  std::FILE* fp = s.file.stream();

  int n = 0;
  if (!read_key_reply(s, n)) return 0;
  if (n < 0) {
    std::fprintf(fp, key_line_format, keynum);
    std::fputs(unused_data_line, fp);
    if (!record_written(s)) return 0;
    err_printf("key %s (Not used)\n", keynum);
    s.tmp.get()[0] = '\0';
    return 1;
  }

  // The whole reply is in: the record is written.
  std::fprintf(fp, key_line_format, keynum);
  std::fputc(dlen[0], fp);
  std::fputc(dlen[1], fp);
  std::fwrite(code_data, 1, static_cast<std::size_t>(2 * n), fp);
  std::fputc('\n', fp);
  if (debug) {
    for (int i = 0; i < 2 * n; ++i) {
      err_printf("%c", code_data[i]);
      if (i % 2 == 1) err_printf(" ");
    }
    err_printf("\r");
  }
  if (!record_written(s)) return 0;
  s.tmp.get()[0] = '\0';
  return 1;
}

// Ends a save: the file is renamed into place (or, after a write error or
// in test mode, dropped, so the old file stays).
std::int16_t finish_save(saver& s, std::int16_t result) {
  if (s.write_failed) {
    s.file.discard();
    return 0;
  }
  if (run_settings.test_mode) {
    s.file.discard();
    return result;
  }
  if (!s.file.commit()) {
    err_printf("%s: Can't write %s: %s\n", s.name, s.filename, std::strerror(s.file.error()));
    return 0;
  }
  return result;
}

std::int16_t save_all(const char* name, reply_path path, const char* filename) {
  saver s(name, path, true, filename);
  if (!s.file.open(filename)) {
    err_printf("Can't open %s\n", filename);
    return 0;
  }
  for (int k = 0; k < unit::KEY_COUNT; ++k) {
    key_number_of(k, s.keynum.get());
    if (path == reply_path::line_io && crossam2Init(0) != 1 && crossam2Init(0) != 1) {
      out_printf("save_data_all: RS-232C initialise error!,%c\n", BEL);
      return finish_save(s, 0);
    }
    if (!save_one_key(s)) return finish_save(s, 0);
  }
  return finish_save(s, 1);
}

std::int16_t save_one(const char* name, reply_path path, const char* filename, const char* key) {
  if (!check_key_number(name, key)) return 0;
  saver s(name, path, false, filename);
  if (!s.file.open(filename)) {
    err_printf("Can't open %s\n", filename);
    return 0;
  }
  std::snprintf(s.keynum.get(), unit::KEYNUM_LEN, "%s", key);
  return finish_save(s, save_one_key(s) ? 1 : 0);
}

// ---- Loading ---------------------------------------------------------------

struct loader {
  loader(const char* name, bool all_keys, const char* filename)
      : name(name), all_keys(all_keys), filename(filename) {
    dlen = allocate(name, DATA_LEN, "DATA_LEN", "dlen");
    tmp = allocate(name, TMP_DATA_LEN, "TMP_DATA_LEN", "tmp");
    if (all_keys) keynum = allocate(name, unit::KEYNUM_LEN, nullptr, "keynum");
  }
  const char* name;
  bool all_keys;
  const char* filename;
  buffer dlen, tmp, keynum;
  key_file_reader file;
};

// Reads the next record into dlen. False, after the message, when the file
// ended (or could not be read) before its data line; the file is closed.
bool next_record(loader& l) {
  key_file_reader::result r = l.file.next(l.dlen.get());
  if (r == key_file_reader::record) return true;
  if (r == key_file_reader::read_error)
    err_printf("%s: Can't read %s: %s\n", l.name, l.filename, std::strerror(errno));
  else
    err_printf("%s is somthing wrong !\n", l.filename);
  l.file.close();
  return false;
}

// Lines from the unit until one begins with Ok. A time-out ends the program.
// In test mode nothing answers (the line read returns at once with nothing):
// the wait counts as answered, so a test-mode load runs through its file.
void wait_for_ok(loader& l) {
  char* tmp = l.tmp.get();
  for (;;) {
    std::int16_t r = my_fgets(tmp, TMP_DATA_LEN);
    if (r == 0) return;
    if (r < 0) {
      err_printf("Can't receive data from crossam2. Please try again!\n");
      exit_program(1);
    }
    debug_printf("%s: received data = %s\n", l.name, tmp);
    if (unit::is_ok_line(tmp)) return;
  }
}

// Writes the record whose data line is in dlen into the key. 1 done, 0 when
// the data line is refused (nothing of it sent).
int load_record(loader& l, const char* keynum) {
  char* dlen = l.dlen.get();
  char* tmp = l.tmp.get();
  if (check_data_line(dlen) < 0) {
    err_printf(
        "%s: %s, line %d: bad data line for key %s (expected two hexadecimal digits n, then "
        "2 x n hexadecimal characters); nothing of it was sent\n",
        l.name, l.filename, l.file.line_number(), keynum);
    return 0;
  }
  std::int16_t n = hex_field_value(dlen, 2);
  debug_printf("%s: data length = %d\n", l.name, n);
  std::snprintf(tmp, TMP_DATA_LEN, unit::write_command, keynum, n);
  debug_printf("%s: send data = %s\n", l.name, tmp);
  err_printf("Key %s (data number = %d)\n", keynum, n);
  if (l.all_keys && n == 0) {  // a key not used is left as the unit holds it
    tmp[0] = '\0';
    return 1;
  }
  my_fputs(tmp);
  wait_for_ok(l);
  for (int i = 0; i < 2 * n; ++i) {
    my_fputc(static_cast<unsigned char>(dlen[2 + i]));
    if (i % 2 == 1) my_fputc(unit::item_end);
  }
  debug_printf("%s: file data = %s\n", l.name, dlen);
  wait_for_ok(l);
  tmp[0] = '\0';
  return 1;
}

}  // namespace

bool check_key_number(const char* operation, const char* key) {
  if (key && unit::is_key_number(key)) return true;
  err_printf(
      "%s: -key %s is not a key number of crossam2 (two numbers joined by a comma, 0 to 5 and "
      "0 to 40, such as 2,17)\n",
      operation, key ? key : "");
  return false;
}

std::int16_t read_key_data(const char* operation, bool aux, const char* keynum, char* line) {
  saver s(operation, aux ? reply_path::aux : reply_path::line_io, false, nullptr);
  std::snprintf(s.keynum.get(), unit::KEYNUM_LEN, "%s", keynum);
  int n = 0;
  if (!read_key_reply(s, n)) return static_cast<std::uint16_t>(2 * n) >= DATA_LEN ? -1 : 0;
  if (n < 0) {
    err_printf("key %s (Not used)\n", keynum);
    std::snprintf(line, DATA_LEN, "%.2s", unused_data_line);
    return 1;
  }
  line[0] = s.dlen.get()[0];
  line[1] = s.dlen.get()[1];
  std::memcpy(line + 2, s.code_data.get(), static_cast<std::size_t>(2 * n));
  line[2 + 2 * n] = '\0';
  return 1;
}

std::int16_t save_data_all(const char* filename) {
  return save_all("save_data_all", reply_path::line_io, filename);
}

std::int16_t save_data_all_dos(const char* filename) {
  return save_all("save_data_all_dos", reply_path::aux, filename);
}

std::int16_t save_data(const char* filename, const char* key) {
  return save_one("save_data", reply_path::line_io, filename, key);
}

std::int16_t save_data_dos(const char* filename, const char* key) {
  return save_one("save_data_dos", reply_path::aux, filename, key);
}

std::int16_t load_data_all(const char* filename) {
  loader l("load_data_all", true, filename);
  if (!l.file.open(filename)) {
    err_printf("Can't open %s\n", filename);
    return 0;
  }
  char* keynum = l.keynum.get();
  for (int k = 0; k < unit::KEY_COUNT; ++k) {
    key_number_of(k, keynum);
    if (!next_record(l)) return 0;
    if (!load_record(l, keynum)) {
      l.file.close();
      return 0;
    }
  }
  l.file.close();
  debug_printf("load_data_all: file data end\n");
  return 1;
}

std::int16_t load_data(const char* filename, const char* key) {
  if (!check_key_number("load_data", key)) return 0;
  loader l("load_data", false, filename);
  debug_printf("load_data: key = %s\n", key);
  if (!l.file.open(filename)) {
    err_printf("Can't open %s\n", filename);
    return 0;
  }
  if (!next_record(l)) return 0;
  if (!load_record(l, key)) {
    l.file.close();
    return 0;
  }
  l.file.close();
  debug_printf("load_data: file data end\n");
  return 1;
}

}  // namespace keytimer
