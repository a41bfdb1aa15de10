// Key data save and load: copying the unit's key data into a key data file
// (unit/key_file.h) and writing it back.
//
// The saves send the read command for each key and write the key's record
// when its whole reply has been read. save_data_all and save_data read the
// reply through the serial line I/O (with its time-out); save_data_all_dos
// and save_data_dos read it through the auxiliary device (aux_getc, no
// time-out). save_data_all makes the connection handshake (crossam2Init(0),
// one retry) before every key. A save writes a temporary file in the folder of
// the target and renames it into place when all its keys are in.
//
// A save that stops (a time-out, a failed handshake, a length that fails the
// size test, a byte a file cannot hold, a write error) never replaces a file
// that existed: the file is left exactly as it was, and the complete records
// of the keys before the failing one go to FILE.partial beside it (to FILE
// when there was none, as a save always wrote them). One line on the error
// stream says where it stopped, what was kept and where:
//   "save_data_all: the unit stopped answering at key 3,7; keys.txt is left
//    as it was; the 130 records read are in keys.txt.partial"
// A killed save leaves the old file as it was. In test mode nothing is read
// (the reply counts as empty, so the save stops at the first key) and the
// file is left as it was, without a word.
//
// The loads read and check the whole file (the 246 records of an all-keys
// load, the first record for one key) before the first command goes out: in
// an all-keys load each key line names its key in turn ("/r 0,0" ... "/r
// 5,40"), and each data line holds two hexadecimal digits n and at least 2 x
// n printable characters. A file that is not good is refused with the file,
// the line and the key, and nothing is sent. Then each record goes as the
// write command, the unit's Ok, the data items, Ok again. A wait for Ok that
// times out ends the program with status 1. In test mode nothing answers:
// each wait for Ok counts as answered, so a load of a good file runs through
// it (printing its lines) without sending anything and ends with 1.
//
// Results: 1 done, 0 stopped (or the file cannot be opened: "Can't open F",
// then the system's reason).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/safe_file.h"
#include "unit/unit_commands.h"

namespace keytimer {

std::int16_t save_data_all(const char* filename);
std::int16_t save_data_all_dos(const char* filename);
std::int16_t save_data(const char* filename, const char* key);
std::int16_t save_data_dos(const char* filename, const char* key);
std::int16_t load_data_all(const char* filename);
std::int16_t load_data(const char* filename, const char* key);

// As load_data_all, but the records marked not used ("00") are written too,
// as the write command with the count 0, so that every key of the unit is
// written from the file. Its messages name "restore_data_all".
std::int16_t restore_data_all(const char* filename);

// A save in two halves, for a save whose keys are read by the running
// timer that holds the line and whose file is written by the command that
// asked for it (service/serving.h); the saves above join them.
//
// What a record is handed over as: the key number and the data line as a
// save writes it, without its line end. False stops the reading (the record
// could not be kept).
using save_record_fn = std::function<bool(const char* keynum, const std::string& line)>;

// Asked before each key of a reading, before anything of the key goes to
// the unit (its handshake, its read command): true reads it, false leaves
// the reading before it, to go on from it later.
using key_gate_fn = std::function<bool(const char* keynum)>;

// Why a reading of the unit's keys stopped at a key.
enum class key_stop {
  none,
  timeout,      // the unit stopped answering
  handshake,    // the connection before the key was not answered
  length,       // a count that fails the size test
  bad_byte,     // a byte a key data file cannot hold
  write_error,  // the record could not be kept (the taker said false)
  line_lost,    // the line went away (the tty said so)
};

// The lines a reading prints for each key. A save's: on an all-keys
// reading the debug line naming the key, and once its record is kept "key
// K (Not used)" for a key not used, or in debug mode the items. A verify's:
// "key K (Not used)" before the record is handed over, nothing else.
enum class key_lines { save, verify };

// How a reading of the unit's keys ended.
struct key_reading_end {
  key_stop stop = key_stop::none;
  // Where and why it stopped, as the save's stop line says it ("the unit
  // stopped answering at key 0,5"); "" when it did not stop.
  std::string stopped;
  std::string keynum;  // the key it stopped at
  // The index of the key where it ended (0 to 245 in key order; 0 for the
  // one key): the key it stopped at, or before which the gate said no; the
  // count of keys asked when it read them all.
  int index = 0;
  bool left = false;  // the gate said no before key `index`
};

// The one reading of the unit's keys, for the saves and the verifies (on
// the command line and through the running timer): the keys (all, with the
// handshake before each on the driver path, or `key`), each read with the
// read command and its whole reply through the serial line I/O (or, with
// `aux`, the auxiliary device), with the per-key lines of `lines`; each
// record's data line, as a save writes it without its line end ("00" for a
// key not used), handed to `take` once its whole reply is in. `operation`
// names the messages. In steps with `from` and `gate`, as read_save_records
// below says.
key_reading_end read_unit_key_data(const char* operation, bool aux, const char* key,
                                   key_lines lines, const save_record_fn& take, int* from = nullptr,
                                   const key_gate_fn& gate = nullptr);

// The reading half: the keys (all, with the handshake before each on the
// driver path, or `key`) read as a save reads them, with its per-key lines,
// each record handed to `put` once its whole reply is in. "" when every key
// asked was read, else where and why the reading stopped, as the save's stop
// line says it ("the unit stopped answering at key 0,5").
//
// A reading in steps: `from` holds the index of the first key to read (0 to
// 245 in key order; 0 for the one key) and is left at the key where the
// reading ended: the count of keys asked when it read them all, the key
// before which `gate` said no (the result is then ""), or the key it
// stopped at. A reading that goes on from there sends the unit what one
// reading would have sent from that key on.
std::string read_save_records(const char* operation, bool aux, const char* key,
                              const save_record_fn& put, int* from = nullptr,
                              const key_gate_fn& gate = nullptr);

// The writing half: the file, replaced whole or not at all, with the save's
// stop line, its summary and the line of a save cut short (Ctrl-C answered
// Y, a signal) while it exists.
class save_writer {
 public:
  save_writer(const char* operation, const char* filename, bool all_keys);
  ~save_writer();
  save_writer(const save_writer&) = delete;
  save_writer& operator=(const save_writer&) = delete;

  // Creates the temporary file; false after "Can't open F" and the reason.
  bool open();
  // The key the save is at, for the line of a save cut short.
  void at(const char* keynum);
  // Writes the record; false after "Can't write F: ..." on a write error.
  bool put(const char* keynum, const std::string& line);
  // Ends the save: with `stopped` empty the file goes into place and the
  // summary is printed (1); else the stop line, `stopped` completed with what
  // was kept and where (0). In test mode the file is left as it was.
  std::int16_t end(const std::string& stopped);
  // Drops what was written: the file is left as it was, without a word.
  void discard();
  int records() const { return records_; }
  // The line of a save that Ctrl-C answered Y or a signal cut short: the
  // records read are kept as for any stop (see end()).
  void report_cut_short(const char* why);

 private:
  void report_stop(const std::string& what);
  std::string keep_records();
  const char* name_;
  const char* filename_;
  bool all_keys_;
  platform::safe_file file_;
  int records_ = 0;
  int unused_ = 0;  // records of no items ("00"): what the file marks not used
  bool last_unused_ = false;
  char keynum_[unit::KEYNUM_LEN] = "";
};

// Reads and checks the records a load of `filename` would send, as the load
// does before anything goes out (the 246 of an all-keys file when `key` is
// null, in key order; else the first record), with the load's messages
// under `operation`. Leaves the checked data lines, as read, in `records`.
// False, after the message, when the file cannot be opened or is not good.
bool read_key_file(const char* operation, const char* filename, const char* key,
                   std::vector<std::string>& records);

// When a save or a load is under way: one line on the error stream saying
// that it was cut short (`why`: "Ctrl-C", "SIGTERM") at its key, and for a
// save that the file is left as it was (or that none was written), for a
// load which keys were written from the file and that the others hold what
// they held. For the Ctrl-C prompt answered Y and the signals that end the
// program, before it ends.
void report_job_cut_short(const char* why);

// True when `key` (as typed after -key) names a key of the unit; otherwise
// prints "OPERATION: -key ... " on the error stream and returns false.
bool check_key_number(const char* operation, const char* key);

}  // namespace keytimer
