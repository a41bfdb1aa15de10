// Start-up: the date-time buffers, the Ctrl-C prompt and the command line.
//
// The prompt itself is a state of the loop (platform/loop.h); its status on
// "y" is 0 for the timer, and the jobs set 1 (platform::set_abort_status),
// since a job cut short did not do its whole job.
#pragma once

#include <cstdint>

#include "program/command_line.h"

namespace keytimer {

// Steps 1 to 3 of main: buffers, prompt, command line and its defaults;
// then the line is configured from the settings. PARSED, or the exit status
// the command line ends the run with (main ends it).
[[nodiscard]] int startup(int argc, char** argv);

}  // namespace keytimer
