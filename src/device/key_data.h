// Key data save and load: copying the unit's key data into a key data file
// (device/key_file.h) and writing it back.
//
// The saves send the read command for each key and write the key's record
// when its whole reply has been read. save_data_all and save_data read the
// reply through the serial line I/O (with its time-out); save_data_all_dos
// and save_data_dos read it through the auxiliary device (aux_getc, no
// time-out). save_data_all makes the connection handshake (crossam2Init(0),
// one retry) before every key. A save writes a temporary file in the folder of
// the target and renames it into place when it ends, also when it stops: the
// file then holds the complete records of the keys before the failing one.
// A killed save leaves the old file as it was; a write error is reported with
// the file name, the old file stays, and the result is 0. In test mode
// nothing is read (the reply counts as empty, so the save stops at the first
// key) and the file is left as it was.
//
// The loads send the write command for each record, wait for the unit's Ok,
// send the data items and wait for Ok again. Each data line is checked
// before anything of its record is sent; a bad one is refused with the file
// name, the line number and the key, and the load stops there. A wait for Ok
// that times out ends the program with status 1. In test mode nothing
// answers: each wait for Ok counts as answered, so the load runs through the
// whole file (checking it and printing its lines) without sending anything.
//
// Results: 1 done, 0 stopped (or the file cannot be opened).
#pragma once

#include <cstdint>

namespace keytimer {

std::int16_t save_data_all(const char* filename);
std::int16_t save_data_all_dos(const char* filename);
std::int16_t save_data(const char* filename, const char* key);
std::int16_t save_data_dos(const char* filename, const char* key);
std::int16_t load_data_all(const char* filename);
std::int16_t load_data(const char* filename, const char* key);

// Reads key `keynum` from the unit as a save does: the read command, then
// the reply through the serial line I/O (or, with `aux`, the auxiliary
// device), with the save's per-key line on the error stream; `operation`
// names the debug messages. Leaves in `line` (DATA_LEN bytes) the data line a
// save writes for the key, without its line end: "00" for a key the unit
// reports as not used. 1 read; 0 when the unit stopped answering; -1 when
// its reply is one a save does not keep (a count that fails the size test).
// Nothing is written anywhere.
std::int16_t read_key_data(const char* operation, bool aux, const char* keynum, char* line);

// True when `key` (as typed after -key) names a key of the unit; otherwise
// prints "OPERATION: -key ... " on the error stream and returns false.
bool check_key_number(const char* operation, const char* key);

}  // namespace keytimer
