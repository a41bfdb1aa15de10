#include "unit/key_data.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "line/line_io.h"
#include "line/port.h"
#include "platform/console.h"
#include "platform/safe_file.h"
#include "settings/run_settings.h"
#include "settings/sizes.h"
#include "unit/connection.h"
#include "unit/key_file.h"
#include "unit/unit_commands.h"

namespace keytimer {
namespace {

// A buffer of the exchange with the unit, its size fixed and its first byte
// 0: held in the operation's own record, so that no save, load or verify
// (also one that the running timer serves) can fail for want of memory.
template <int SIZE>
struct buffer {
  char bytes[SIZE] = {};
  char* get() { return bytes; }
  const char* get() const { return bytes; }
};

// ---- Saving ----------------------------------------------------------------

enum class reply_path { line_io, aux };

// One key's reply as the unit gave it: the length field is in dlen, the
// 2 x n item characters in code_data.
struct key_reply {
  enum kind { data, not_used, timed_out, bad_length, bad_byte } what = timed_out;
  std::int16_t n = 0;
  unsigned char byte = 0;  // the byte a file cannot hold (bad_byte)
};

// The reading half of a save: the buffers of the exchange with the unit.
struct saver {
  saver(const char* name, reply_path path, bool all_keys)
      : name(name), path(path), all_keys(all_keys) {}
  const char* name;
  reply_path path;
  bool all_keys;
  buffer<DATA_LEN> code_data;
  buffer<TMP_DATA_LEN> dlen, tmp;
  buffer<unit::KEYNUM_LEN> keynum;
  key_reply reply;  // the last key's reply
};

// The save under way, for the line that a Ctrl-C answered Y prints.
save_writer* active_save = nullptr;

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

// The exchange with the unit for the key named in keynum: the read command,
// then its whole reply (a data reply's items into code_data).
key_reply read_key_reply(saver& s) {
  char* dlen = s.dlen.get();
  char* tmp = s.tmp.get();
  char* code_data = s.code_data.get();
  const char* keynum = s.keynum.get();
  key_reply r;

  if (s.all_keys) debug_printf("%s: key = %s\n", s.name, keynum);
  std::snprintf(tmp, TMP_DATA_LEN, unit::read_command, keynum);
  my_fputs(tmp);
  if (!reply_line(s, dlen, TMP_DATA_LEN - 1)) return r;
  debug_printf("%s: received data1 = %s\n", s.name, dlen);
  if (unit::is_ng_reply(dlen)) {
    r.what = key_reply::not_used;
    return r;
  }

  r.n = hex_field_value(dlen, 2);
  // The second line is read and ignored (the auxiliary device reads up to
  // 81 characters of it; 80 are kept).
  if (!reply_line(s, tmp, TMP_DATA_LEN)) return r;
  err_printf("Key %s (data number = %d)\n", keynum, r.n);
  debug_printf("%s: data length = %d\n", s.name, r.n);
  debug_printf("%s = \n", s.name);
  // The size test, on 2 x n as an unsigned 16-bit number: a negative count
  // fails it too.
  if (static_cast<std::uint16_t>(2 * r.n) >= DATA_LEN) {
    r.what = key_reply::bad_length;
    return r;
  }
  // n groups of four characters: the first two are one data item. They
  // come as one block: the port gathers it at the line's pace.
  rs_expect(4 * r.n);
  for (int i = 0; i < r.n; ++i) {
    for (int j = 0; j < 4; ++j) {
      int c = reply_char(s);
      if (c < 0) return r;
      if (j < 2) code_data[2 * i + j] = static_cast<char>(c);
    }
  }
  debug_printf("\n");
  // The record is a line of text: a byte that would break it (NUL, CR, LF,
  // Ctrl-Z, ...) stops the save rather than spoil the file.
  r.what = key_reply::data;
  for (int i = 0; i < 2 + 2 * r.n; ++i) {
    unsigned char c = static_cast<unsigned char>(i < 2 ? dlen[i] : code_data[i - 2]);
    if (!is_record_byte(c)) {
      r.what = key_reply::bad_byte;
      r.byte = c;
      break;
    }
  }
  return r;
}

// The data line of a reply read whole, without its line end.
std::string data_line_of(const saver& s, const key_reply& r) {
  if (r.what == key_reply::not_used) return std::string(unused_data_line, 2);
  std::string line(s.dlen.get(), 2);
  line.append(s.code_data.get(), static_cast<std::size_t>(2 * r.n));
  return line;
}

// Reads the key named in keynum and hands its record over, with the
// per-key lines of `lines`.
key_stop read_one_key(saver& s, key_lines lines, const save_record_fn& put) {
  key_reply& r = s.reply;
  r = read_key_reply(s);
  if (rs_lost()) return key_stop::line_lost;
  switch (r.what) {
    case key_reply::timed_out:
      return key_stop::timeout;
    case key_reply::bad_length:
      return key_stop::length;
    case key_reply::bad_byte:
      return key_stop::bad_byte;
    case key_reply::data:
    case key_reply::not_used:
      break;
  }
  if (lines == key_lines::verify) {
    if (r.what == key_reply::not_used) err_printf("key %s (Not used)\n", s.keynum.get());
    if (!put(s.keynum.get(), data_line_of(s, r))) return key_stop::write_error;
    return key_stop::none;
  }
  if (!put(s.keynum.get(), data_line_of(s, r))) return key_stop::write_error;
  if (r.what == key_reply::not_used) {
    err_printf("key %s (Not used)\n", s.keynum.get());
  } else if (platform::debug_mode()) {
    const char* code_data = s.code_data.get();
    for (int i = 0; i < 2 * r.n; ++i) {
      err_printf("%c", code_data[i]);
      if (i % 2 == 1) err_printf(" ");
    }
    err_printf("\r");
  }
  s.tmp.get()[0] = '\0';
  return key_stop::none;
}

// Where and why the reading stopped, as the stop line says it.
std::string stop_text(const saver& s, key_stop cause) {
  const char* keynum = s.keynum.get();
  char what[160];
  switch (cause) {
    case key_stop::timeout:
      std::snprintf(what, sizeof what, "the unit stopped answering at key %s", keynum);
      break;
    case key_stop::handshake:
      std::snprintf(what, sizeof what, "the unit did not answer the connection before key %s",
                    keynum);
      break;
    case key_stop::length:
      std::snprintf(what, sizeof what,
                    "the unit sent a data number of %d for key %s, which no key holds", s.reply.n,
                    keynum);
      break;
    case key_stop::bad_byte:
      std::snprintf(what, sizeof what,
                    "the unit sent the byte 0x%02X in key %s, which a key data file cannot hold",
                    s.reply.byte, keynum);
      break;
    case key_stop::write_error:
      std::snprintf(what, sizeof what, "the records could not be written from key %s on", keynum);
      break;
    case key_stop::line_lost:
      std::snprintf(what, sizeof what, "the line went away at key %s", keynum);
      break;
    case key_stop::none:
      return "";
  }
  return what;
}

// The one reading of the unit's keys, for the saves and the verifies alike
// (see read_unit_key_data); `at` hears of each key before it is read.
key_reading_end read_keys(const char* name, reply_path path, const char* key, key_lines lines,
                          const std::function<void(const char*)>& at, const save_record_fn& put,
                          int* from = nullptr, const key_gate_fn& gate = nullptr) {
  // A verify's reading names no key in the debug messages.
  saver s(name, path, key == nullptr && lines == key_lines::save);
  key_reading_end end;
  auto stop = [&](key_stop cause) {
    end.stop = cause;
    end.keynum = s.keynum.get();
    end.stopped = stop_text(s, cause);
    return end;
  };
  const int count = key ? 1 : unit::KEY_COUNT;
  for (int k = from ? *from : 0; k < count; ++k) {
    if (key)
      std::snprintf(s.keynum.get(), unit::KEYNUM_LEN, "%s", key);
    else
      key_number_of(k, s.keynum.get());
    end.index = k;
    // Nothing of this key has gone yet: the reading may stop before it.
    if (gate && !gate(s.keynum.get())) {
      *from = k;
      end.left = true;
      return end;
    }
    if (from) *from = k;
    if (at) at(s.keynum.get());
    // Before every key of an all-keys reading on the driver path, the
    // connection handshake (the first follows the run's own).
    if (!key && path == reply_path::line_io) {
      std::int16_t c = crossam2Init(0);
      if (c == 0) c = crossam2Init(0);
      if (c < 0) return stop(key_stop::line_lost);
      if (c != 1) {
        out_printf("%s: RS-232C initialise error!,%c\n", name, BEL);
        return stop(key_stop::handshake);
      }
    }
    const key_stop cause = read_one_key(s, lines, put);
    if (cause != key_stop::none) return stop(cause);
  }
  end.index = count;
  if (from) *from = count;
  return end;
}

// "the 130 records read are in F" / "the 1 record read is in F".
std::string records_in(int records, const std::string& where) {
  return "the " + std::to_string(records) +
         (records == 1 ? " record read is in " : " records read are in ") + where;
}

// "Can't open F", then the system's reason.
void cant_open(const char* name, const char* filename, int error) {
  err_error("Can't open %s\n", filename);
  err_error("%s: %s: %s\n", name, filename, std::strerror(error));
}

std::int16_t save(const char* name, reply_path path, const char* filename, const char* key) {
  if (key && !check_key_number(name, key)) return 0;
  save_writer file(name, filename, key == nullptr);
  if (!file.open()) return 0;
  if (key) file.at(key);
  const key_reading_end read = read_keys(
      name, path, key, key_lines::save, [&file](const char* keynum) { file.at(keynum); },
      [&file](const char* keynum, const std::string& line) { return file.put(keynum, line); });
  return file.end(read.stopped);
}

}  // namespace

save_writer::save_writer(const char* operation, const char* filename, bool all_keys)
    : name_(operation), filename_(filename), all_keys_(all_keys) {
  active_save = this;
}

save_writer::~save_writer() {
  if (active_save == this) active_save = nullptr;
}

bool save_writer::open() {
  if (file_.open(filename_)) return true;
  cant_open(name_, filename_, file_.error());
  return false;
}

void save_writer::at(const char* keynum) {
  std::snprintf(keynum_, sizeof keynum_, "%s", keynum);
}

bool save_writer::put(const char* keynum, const std::string& line) {
  at(keynum);
  const std::string record = key_record(keynum, line);
  std::fwrite(record.data(), 1, record.size(), file_.stream());
  // The record must have reached the system, or the save is no success.
  if (!file_.flush()) {
    err_error("%s: Can't write %s: %s\n", name_, filename_, std::strerror(file_.error()));
    return false;
  }
  ++records_;
  // A record of no items is what the file marks as not used.
  if (line == std::string(unused_data_line, 2)) ++unused_;
  last_unused_ = line == std::string(unused_data_line, 2);
  return true;
}

std::int16_t save_writer::end(const std::string& stopped) {
  // In test mode nothing was read: the file is left as it was.
  if (run_settings.test_mode) {
    file_.discard();
    err_warning("%s: test mode reads nothing from the unit; %s\n", name_,
                file_.existed() ? (std::string(filename_) + " is left as it was").c_str()
                                : (std::string("no file was written to ") + filename_).c_str());
    return stopped.empty() ? 1 : 0;
  }
  if (!stopped.empty()) {
    report_stop(stopped);
    return 0;
  }
  if (!file_.commit()) {
    err_error("%s: Can't write %s: %s\n", name_, filename_, std::strerror(file_.error()));
    return 0;
  }
  // One summary line: what is in the file.
  if (all_keys_)
    out_printf("%s: %d keys saved to %s (%d of them not used)\n", name_, records_, filename_,
               unused_);
  else
    out_printf("%s: key %s saved to %s%s\n", name_, keynum_, filename_,
               last_unused_ ? " (not used)" : "");
  return 1;
}

void save_writer::discard() {
  file_.discard();
}

// The stop line: where the save stopped, what was kept and where.
void save_writer::report_stop(const std::string& what) {
  err_error("%s: %s; %s\n", name_, what.c_str(), keep_records().c_str());
}

// The records read before the key that stopped the save never replace a
// file that existed: they go to FILE.partial beside it (to FILE when there
// was none). What was kept where, for the stop line.
std::string save_writer::keep_records() {
  const std::string file = filename_;
  std::string kept;
  if (file_.straight()) {
    file_.keep("");
    kept = records_ ? records_in(records_, file) : "no record was read";
  } else if (file_.existed()) {
    kept = file + " is left as it was; ";
    const std::string partial = file + ".partial";
    if (records_ == 0) {
      file_.discard();
      kept += "no record was read";
    } else if (file_.keep(partial)) {
      kept += records_in(records_, partial);
    } else {
      kept +=
          "the records read could not be kept in " + partial + ": " + std::strerror(file_.error());
    }
  } else if (file_.keep("")) {
    kept = records_ ? records_in(records_, file) : "no record was read; " + file + " is empty";
  } else {
    kept = "the records read could not be kept in " + file + ": " + std::strerror(file_.error());
  }
  return kept;
}

// A stop that was asked for (Ctrl-C answered Y, a signal) keeps the records
// read as any other stop does; test mode read none.
void save_writer::report_cut_short(const char* why) {
  if (run_settings.test_mode) {
    err_warning("%s: cut short by %s at key %s; %s\n", name_, why, keynum_,
                file_.existed() ? (std::string(filename_) + " is left as it was").c_str()
                                : (std::string("no file was written to ") + filename_).c_str());
    return;
  }
  err_warning("%s: cut short by %s at key %s; %s\n", name_, why, keynum_, keep_records().c_str());
}

key_reading_end read_unit_key_data(const char* operation, bool aux, const char* key,
                                   key_lines lines, const save_record_fn& take, int* from,
                                   const key_gate_fn& gate) {
  return read_keys(operation, aux ? reply_path::aux : reply_path::line_io, key, lines, nullptr,
                   take, from, gate);
}

std::string read_save_records(const char* operation, bool aux, const char* key,
                              const save_record_fn& put, int* from, const key_gate_fn& gate) {
  return read_unit_key_data(operation, aux, key, key_lines::save, put, from, gate).stopped;
}

namespace {

// ---- Loading ---------------------------------------------------------------

struct loader {
  loader(const char* name, bool all_keys, const char* filename)
      : name(name), all_keys(all_keys), filename(filename) {}
  const char* name;
  bool all_keys;
  const char* filename;
  buffer<DATA_LEN> dlen;
  buffer<TMP_DATA_LEN> tmp;
  buffer<unit::KEYNUM_LEN> keynum;
  key_file_reader file;
  std::vector<std::string> records;  // the data lines, checked
  bool write_unused = false;         // a restore writes the "00" records too
  int sending = -1;                  // the record being sent (-1: none yet)
  const char* key = nullptr;         // the key of a one-key load
};

// The load under way, for the line that a Ctrl-C answered Y or a signal
// prints.
loader* active_load = nullptr;

// Where a load that was cut short stopped: which keys were written from the
// file and that the others hold what they held. The key being written when
// it stopped may hold its old record or the new one. A stop that was asked
// for (Ctrl-C, a signal) is a warning; one the unit or the line made, an
// error.
void report_load_stop(const loader& l, const char* why, bool asked) {
  if (l.sending < 0 || run_settings.test_mode) return;
  char at[unit::KEYNUM_LEN];
  if (l.all_keys)
    key_number_of(l.sending, at);
  else
    std::snprintf(at, sizeof at, "%s", l.key ? l.key : "");
  std::string written;
  if (!l.all_keys || l.sending == 0) {
    written = "no key was written from " + std::string(l.filename);
  } else {
    char last[unit::KEYNUM_LEN];
    key_number_of(l.sending - 1, last);
    written = std::string("keys 0,0 to ") + last + " were written from " + l.filename;
  }
  (asked ? err_warning : err_error)(
      "%s: %s at key %s: %s; key %s may hold its old record or the new one, and the others "
      "hold what they held\n",
      l.name, why, at, written.c_str(), at);
}

// The hint for an all-keys load of what may be a file of one key: its first
// record names another key than 0,0, or the file ends before the unit's
// last key (an empty file too).
const char one_key_hint[] = " (a file of one key is loaded with -key KEY)";

// Reads and checks every record the load will send (the 246 of an all-keys
// load, the first for one key) before anything goes out. False, after the
// message, when the file is not good.
bool read_records(loader& l, const char* key) {
  const int count = l.all_keys ? unit::KEY_COUNT : 1;
  char* dlen = l.dlen.get();
  char keynum[unit::KEYNUM_LEN];
  for (int k = 0; k < count; ++k) {
    if (l.all_keys) {
      key_number_of(k, keynum);
      key = keynum;
    }
    key_file_reader::result r = l.file.next(dlen);
    if (r == key_file_reader::read_error) {
      err_error("%s: Can't read %s: %s\n", l.name, l.filename, std::strerror(l.file.error()));
      return false;
    }
    if (r == key_file_reader::ended) {
      err_error("%s is somthing wrong !\n", l.filename);
      if (l.all_keys)
        err_error(
            "%s: %s, line %d: the file ends after %d record%s, key %s expected; nothing was "
            "sent%s\n",
            l.name, l.filename, l.file.line_number() + 1, k, k == 1 ? "" : "s", key, one_key_hint);
      return false;
    }
    if (l.all_keys && !is_key_line_of(l.file.key_line().c_str(), key)) {
      std::string found = l.file.key_line();
      if (!found.empty() && found.back() == '\n') found.pop_back();
      if (found.size() > 40) found = found.substr(0, 40) + "...";
      err_error("%s: %s, line %d: key %s expected, found \"%s\"; nothing was sent%s\n", l.name,
                l.filename, l.file.line_number() - 1, key, found.c_str(),
                k == 0 ? one_key_hint : "");
      return false;
    }
    if (check_data_line(dlen) < 0) {
      err_error(
          "%s: %s, line %d: bad data line for key %s (expected two hexadecimal digits n, then at "
          "least 2 x n printable characters); nothing was sent\n",
          l.name, l.filename, l.file.line_number(), key);
      return false;
    }
    l.records.emplace_back(dlen);
  }
  return true;
}

// Lines from the unit until one begins with Ok. A time-out stops the load
// (false, after its message; a line that went away has said so itself).
// In test mode nothing answers (the line read returns at once with nothing):
// the wait counts as answered, so a test-mode load runs through its file.
bool wait_for_ok(loader& l) {
  char* tmp = l.tmp.get();
  for (;;) {
    std::int16_t r = my_fgets(tmp, TMP_DATA_LEN);
    if (r == 0) return true;
    if (r < 0) {
      if (!rs_lost()) err_error("Can't receive data from crossam2. Please try again!\n");
      return false;
    }
    debug_printf("%s: received data = %s\n", l.name, tmp);
    if (unit::is_ok_line(tmp)) return true;
  }
}

// Writes the record whose data line (checked) is `dlen` into the key. False
// when the unit stopped answering.
bool load_record(loader& l, const char* keynum, const char* dlen) {
  char* tmp = l.tmp.get();
  std::int16_t n = hex_field_value(dlen, 2);
  debug_printf("%s: data length = %d\n", l.name, n);
  std::snprintf(tmp, TMP_DATA_LEN, unit::write_command, keynum, n);
  debug_printf("%s: send data = %s\n", l.name, tmp);
  err_printf("Key %s (data number = %d)\n", keynum, n);
  if (l.all_keys && n == 0 && !l.write_unused) {  // a key not used is left as the unit holds it
    tmp[0] = '\0';
    return true;
  }
  my_fputs(tmp);
  if (!wait_for_ok(l)) return false;
  for (int i = 0; i < 2 * n; ++i) {
    my_fputc(static_cast<unsigned char>(dlen[2 + i]));
    if (i % 2 == 1) my_fputc(unit::item_end);
  }
  debug_printf("%s: file data = %s\n", l.name, dlen);
  if (!wait_for_ok(l)) return false;
  tmp[0] = '\0';
  return true;
}

// Sends the checked records in file order. False when one did not go,
// after the line that says where the load stopped.
bool send_records(loader& l, const char* key) {
  // Cleared however the sending ends (an end of the program in a test
  // unwinds through here).
  struct active_load_while {
    explicit active_load_while(loader& l) { active_load = &l; }
    ~active_load_while() { active_load = nullptr; }
  } active(l);
  l.key = key;
  for (std::size_t k = 0; k < l.records.size(); ++k) {
    if (l.all_keys) {
      key_number_of(static_cast<int>(k), l.keynum.get());
      key = l.keynum.get();
    }
    l.sending = static_cast<int>(k);
    if (!load_record(l, key, l.records[k].c_str())) {
      report_load_stop(l, rs_lost() ? "the line went away" : "the unit stopped answering", false);
      return false;
    }
  }
  return true;
}

// Opens the file and reads and checks its records (see read_records). False,
// after the message, when it cannot be opened or is not good. The file is
// closed either way.
bool open_and_check(loader& l, const char* key) {
  if (!l.file.open(l.filename)) {
    cant_open(l.name, l.filename, errno);
    return false;
  }
  const bool good = read_records(l, key);
  l.file.close();
  return good;
}

}  // namespace

void report_job_cut_short(const char* why) {
  if (active_load) {
    report_load_stop(*active_load, (std::string("cut short by ") + why).c_str(), true);
    return;
  }
  if (active_save) active_save->report_cut_short(why);
}

bool check_key_number(const char* operation, const char* key) {
  if (key && unit::is_key_number(key)) return true;
  err_error(
      "%s: -key %s is not a key number of crossam2 (two numbers joined by a comma, 0 to 5 and "
      "0 to 40, such as 2,17)\n",
      operation, key ? key : "");
  return false;
}

std::int16_t save_data_all(const char* filename) {
  return save("save_data_all", reply_path::line_io, filename, nullptr);
}

std::int16_t save_data_all_dos(const char* filename) {
  return save("save_data_all_dos", reply_path::aux, filename, nullptr);
}

std::int16_t save_data(const char* filename, const char* key) {
  return save("save_data", reply_path::line_io, filename, key);
}

std::int16_t save_data_dos(const char* filename, const char* key) {
  return save("save_data_dos", reply_path::aux, filename, key);
}

bool read_key_file(const char* operation, const char* filename, const char* key,
                   std::vector<std::string>& records) {
  loader l(operation, key == nullptr, filename);
  if (!open_and_check(l, key)) return false;
  records = std::move(l.records);
  return true;
}

std::int16_t load_data_all(const char* filename) {
  loader l("load_data_all", true, filename);
  if (!open_and_check(l, nullptr)) return 0;
  if (!send_records(l, nullptr)) return 0;
  debug_printf("load_data_all: file data end\n");
  // The keys the file marks not used were not written: the unit keeps what
  // they hold, which the load never reads. A restore writes them.
  int unused = 0;
  for (const std::string& r : l.records) unused += hex_field_value(r.c_str(), 2) == 0;
  const char* done =
      run_settings.test_mode ? "were checked (test mode: nothing was sent)" : "went to the unit";
  if (unused == 0)
    out_printf("load_data_all: the %d records of %s %s\n", unit::KEY_COUNT, filename, done);
  else
    out_printf(
        "load_data_all: the %d records of %s %s; the %d keys it marks not used (00) were left "
        "as the unit holds them (not checked; --verify %s shows them, --restore %s writes "
        "them)\n",
        unit::KEY_COUNT, filename, done, unused, filename, filename);
  return 1;
}

std::int16_t restore_data_all(const char* filename) {
  loader l("restore_data_all", true, filename);
  l.write_unused = true;
  if (!open_and_check(l, nullptr)) return 0;
  // A record that did not go ends the restore: its line said where.
  if (!send_records(l, nullptr)) return 0;
  debug_printf("restore_data_all: file data end\n");
  return 1;
}

std::int16_t load_data(const char* filename, const char* key) {
  if (!check_key_number("load_data", key)) return 0;
  loader l("load_data", false, filename);
  debug_printf("load_data: key = %s\n", key);
  if (!open_and_check(l, key)) return 0;
  if (!send_records(l, key)) return 0;
  debug_printf("load_data: file data end\n");
  return 1;
}

}  // namespace keytimer
