// Start-up: the date-time buffers, the Ctrl-C prompt and the command line.
#pragma once

#include "driver/command_line.h"

namespace keytimer {

// The Ctrl-C prompt: "\nAbort (Y/N)? ", y or Y ends through the exit path
// with status 0, anything else (or end of input) resumes.
void abort_prompt();

// Steps 1 to 3 of main: buffers, prompt, command line and its defaults;
// then the host device is configured from the settings.
void startup(int argc, char** argv);

}  // namespace keytimer
