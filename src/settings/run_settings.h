// The run settings: one record, filled from the command line at start-up
// (and the default file names of the run sequence), read-only after.
//
// The ground room: plain data that every room may read. It includes nothing
// of the project. platform/ does not read it: the start-up hands the
// platform what it needs of it.
#pragma once

#include <cstdint>

namespace keytimer {

struct run_settings_t {
  bool test_mode = false;            // -T: nothing is sent to or received from the unit
  bool debug_mode = false;           // -D: debug messages, echo of every serial character
  bool slow_mode = false;            // -slow: pause after each character sent
  bool short_mode = false;           // -short: only entries with the short-list mark
  bool no_rsinit = false;            // -no_rsinit: the auxiliary device instead of the driver
  bool init_mode = false;            // -init
  bool save_mode = false;            // -save
  bool load_mode = false;            // -load
  const char* filename = nullptr;    // -file, -save, -load (the last one wins)
  const char* dicname = nullptr;     // -dic
  const char* key_number = nullptr;  // -key
  const char* ttydev = nullptr;      // -tty; "AUX" by default
  std::int32_t prog_num = 350;
  std::int16_t correct_sec = 0;
  std::int16_t correct_sec_week = 0;
  std::int16_t correct_sec_month = 0;
  std::int64_t clock_offset = 0;  // -test: program clock = system clock + this
  // The unit's device phrase (20 bytes: slash, 18 printable, CR). Taken from
  // C2_DEVICE_PHRASE when set; never printed.
  char device_phrase[21] = "/XE Pondwinter FOB.\r";
};

// What every room reads: the settings as the start-up made them.
extern const run_settings_t& run_settings;
// The start-up's writer: the command line, the run sequence's default file
// names and the device phrase loaded before the first connection (and a
// test's set-up). Nothing writes the settings once a job runs: what a job
// runs with beyond them is handed down (the line's held-send rule).
run_settings_t& settings_at_start_up();

}  // namespace keytimer
