// Start-up: the date-time buffers, the Ctrl-C prompt and the command line.
#pragma once

#include <cstdint>

namespace keytimer {

// The Ctrl-C prompt: "\nAbort (Y/N)? ", y or Y ends through the exit path
// with abort_status, anything else (or end of input) resumes.
void abort_prompt();
// The status of an end by the Ctrl-C prompt: 0 for the timer; the jobs set
// 1, since a job cut short did not do its whole job.
extern std::int16_t abort_status;

// Prints the usage text on the error stream and ends with status 1.
[[noreturn]] void print_usage(const char* program_name);

// Fills run_settings from the words; returns only when all were accepted.
void parse_command_line(int argc, char** argv);

// Steps 1 to 3 of main: buffers, prompt, command line and its defaults;
// then the host device is configured from the settings.
void startup(int argc, char** argv);

}  // namespace keytimer
