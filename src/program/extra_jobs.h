// The jobs of the long options: each replaces a run and returns its exit
// status (program/jobs.h).
//
//   --check   reads the schedule and the dictionary as a run does, then lists
//             the next firings (--next, default 20). Opens no device. Exit
//             status 0 when both files load without an error, 1 otherwise.
//   --send    connects as a run does (status 255 when the unit does not
//             answer) and fires one key code as the timer fires an entry with
//             a wait of 0: CR, the code, CR, the closing CR. A dictionary name
//             stands for its code; a number goes as it stands; any other word
//             is refused (status 1) with the nearest names. Status 0.
//   --verify  reads the unit's keys (all, or -key) as a save does and compares
//             them with a key data file record by record, one line for each
//             key that differs. Writes nothing. Status 0 when all match, 1
//             when one differs, the file cannot be read or the reading
//             stopped (also at a send the unit held with XOFF for more than
//             10 seconds, as a save stops).
//
// The run sequence calls them after the device phrase and the job settings
// are checked, before the first point of the maintenance jobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/schedule.h"
#include "unit/key_data.h"

namespace keytimer {

// --check: loads the schedule and the dictionary as a run does and lists the
// next firings. 0: clean; 1: a file cannot be read or has an error, or the
// listing could not be written; CHECK_WARNED: it warned; CHECK_FIRING_WARNED:
// a warning changes when or what a line fires (the lines named last).
constexpr std::int16_t CHECK_WARNED = 2;
constexpr std::int16_t CHECK_FIRING_WARNED = 3;
std::int16_t check_job(const char* program_name);
std::int16_t send_job(const char* program_name);
std::int16_t verify_job(const char* program_name);
// --restore FILE: writes every record of the all-keys file FILE into the
// unit, those marked not used ("00") too, then compares the whole unit with
// FILE as --verify does. Status 0 only when the unit then equals the file.
std::int16_t restore_job(const char* program_name);

}  // namespace keytimer
