// Key data save and load: copying the unit's key data into a key data file
// (device/key_file.h) and writing it back.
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
#include <string>
#include <vector>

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

// Reads key `keynum` from the unit as a save does: the read command, then
// the reply through the serial line I/O (or, with `aux`, the auxiliary
// device), with the save's per-key line on the error stream; `operation`
// names the debug messages. Leaves in `line` (DATA_LEN bytes) the data line a
// save writes for the key, without its line end: "00" for a key the unit
// reports as not used. 1 read; 0 when the unit stopped answering; -1 when
// its reply is one a save does not keep (a count that fails the size test,
// a byte a file cannot hold). Nothing is written anywhere.
std::int16_t read_key_data(const char* operation, bool aux, const char* keynum, char* line);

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
