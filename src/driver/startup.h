// Start-up: the date-time buffers, the Ctrl-C prompt and the command line.
#pragma once

#include <cstdint>

#include "driver/command_line.h"

namespace keytimer {

// The Ctrl-C prompt: "\nAbort (Y/N)? ", y or Y ends through the exit path
// with abort_status, anything else (or end of input) resumes.
void abort_prompt();
// The status of an end by the Ctrl-C prompt: 0 for the timer; the jobs set
// 1, since a job cut short did not do its whole job.
extern std::int16_t abort_status;

// Steps 1 to 3 of main: buffers, prompt, command line and its defaults;
// then the host device is configured from the settings.
void startup(int argc, char** argv);

}  // namespace keytimer
