// The running service: what a timer run answers on its control socket.
//
// A timer run that holds its device listens on the control socket
// (platform/control_socket.h) and serves, between firings:
//
//   status [N]  --status: the device and since when the timer runs, the
//               schedule and the dictionary with when they were loaded, the
//               unit (when it answered last), the program clock (the -test
//               offset and the corrections), the last firing (time, code,
//               name, how late) and the next N firings (default 5) in the
//               listing's line format. Status 0.
//   send WORD   --send: the word is checked and resolved with the running
//               timer's dictionary and fired as a direct --send fires it;
//               only when it is done at least 2 s before the next entry's
//               second (a send is reckoned at one second), else it waits,
//               with one line saying so, and goes after that firing.
//   verify [K]  --verify: the unit's keys (all, or K) read as --verify reads
//               them, each as "data K LINE"; the client, which read and
//               checked its file, compares.
//   save [K]    -save: the unit's keys (all, or K) read as a save reads
//               them, each record as its two lines of the key data file
//               ("data /r K", "data LINE"), and "stop TEXT" when the reading
//               stopped; the client writes its own file (the timer never
//               opens it), with the stop line, the summary and the status of
//               a direct save. A client that went away stops the reading
//               after the key's whole reply, with a line on the timer's own
//               error stream.
//               A reading (verify, save) goes key by key, and before each
//               key the time is looked at again: a key is read only when its
//               reading, reckoned at the wire time of its dialogue at 9600
//               baud, 10 bits a byte, with a margin (a key as not used until
//               the timer has read it, then with the items it held), ends
//               2 s before the next entry's second. Else the reading steps
//               aside: the entry fires on its second (and pauses), and the
//               reading goes on with that key, with one line saying so
//               ("-save steps aside at key K for the firing at ...; it goes
//               on after it"; before its first key: "waits for the firing at
//               ...; it goes after it"). A key's dialogue is never cut: the
//               unit hears the firing between two keys, and the client's
//               file is the same as in a reading without a firing.
//   reload      --reload, and SIGUSR1 to the timer: the schedule and the
//               dictionary read again with the checks of a run. A good pair
//               replaces the running schedule from the next entry on (the
//               timer begins a new pass: the listing again; what has fired
//               does not fire again) and one line says how many entries
//               came; a pair with an error keeps the running schedule, its
//               errors printed as --check prints them: status 1. The line
//               to the unit is not touched. systemd hears RELOADING=1, then
//               READY=1.
//
// The commands that reach a running timer instead of the device are the
// program's (program/through_timer.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/control_socket.h"
#include "unit/key_data.h"

namespace keytimer {

// At the timer's start, once the unit answered: listens on the control
// socket (unless in test mode) and gives the timer its request handler.
// `process_started` is the program clock at the start of the run (RUN_NOW:
// the timer's own start), which the status gives as "runs since".
void start_serving(const char* program_name, std::int64_t process_started);
// The device of the run as the control socket and the lock name it.
std::string served_device_path();
// The schedule and the dictionary are about to be read: what they are on
// disk now is kept. Then they were (re)loaded now: --status tells when the
// files on disk are no longer those (changed since they were read).
void note_files_reading();
void note_files_loaded();
// The unit answered now.
void note_unit_answered();

// The 2 s rule: true when a job of read_ms milliseconds that starts now (the
// program clock) ends 2 s before the second next_at.
bool key_fits_before(std::int64_t read_ms, std::int64_t next_at);
// The gate of a save or a verify served in steps (unit/key_data.h): before
// each key, whether it is read before the firing at next_at (0: none waits)
// or the reading steps aside for it, with the line to the client that says
// so. `what` names the job in that line ("-save", "--verify"); `all_keys`
// for a reading of all keys. The place is kept in `request`.
key_gate_fn step_gate(platform::control_request& request, const char* what, bool all_keys,
                      std::int64_t next_at);

// The timer read key `keynum` with the data line `line` (a save or a
// verify through it): the key is reckoned with its items from now on.
void note_key_items(const char* keynum, const char* line);
// Forgets the items this timer read of the unit's keys: every key is
// reckoned as not used again (a test's fresh start).
void forget_unit_keys();

}  // namespace keytimer
