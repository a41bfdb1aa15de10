// The unit on a pseudo-terminal: opens the master, links the slave at the
// given path and carries bytes between the master and the unit.
//
// Who has the line: the kernel marks the master with POLLHUP once the last
// fd on the slave is closed, and clears the mark when the slave is opened,
// so unitsim holds no slave fd of its own while it runs: the mark is exact,
// whatever the number of openers. While nobody has the line it waits for an
// IN_OPEN event (inotify on the slave's device node) and looks at the mark
// again. After the last close it clears the exclusive mode (TIOCNXCL) that a
// program may have set and drops what the program left unread, as the close
// of a real device does (on a pty both would outlive the close); that needs
// a short open of the slave, which a user other than the superuser cannot
// make while the exclusive mode is set, so a program should clear its own.
//
// Bytes go to the program only while it has the line. Unpaced, the line is a
// fast one (small chunks, some 80,000 bytes a second), so that an XOFF from
// the program stops the unit within a few bytes, as on a real line, and
// nothing is dropped when the terminal is full; with a baud rate both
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
