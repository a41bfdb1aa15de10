// The unit on a pseudo-terminal: opens the master, keeps one slave fd of its
// own (so that the line never reads as hung up while no program has it open,
// and so that the exclusive mode a program takes with TIOCEXCL is cleared on
// its last close, as the close of a real device clears it), links the slave
// at the given path and carries bytes between the master and the unit.
//
// Opens and closes of the slave by programs are seen through inotify on the
// slave's device node. Bytes go to the program only while it has the line
// open and at most a few are in flight (not yet read by it), so that the XOFF
// it sends stops the unit at once, as on a real line; with a baud rate both
// directions are paced to one character per ten bit times.
#pragma once

#include <cstdio>

#include "options.h"

namespace unitsim {

// Runs until `stop_fd` becomes readable. Prints "unitsim: ready on PATH" and a
// line end on `ready` once a program may open the link. Messages go to the
// error stream. The result is the exit status: 0, or 1 after an error.
int run_unit(const options& o, key_store& keys, int stop_fd, std::FILE* ready);

}  // namespace unitsim
