// The command line: one table of options, walked once from the first word
// after the program name to the last.
//
// The system's options are single-dash whole words (case-sensitive; a
// shortened name is no option); a value option takes the next word as its
// value, whatever it looks like. Beside them stand the GNU-style long options
// (--help, --version, --check, --next, --send, --verify, --restore,
// --service, --wait-sync, --catch-up), which may also take their value joined by "=" (--next=5). A
// word that is no option, or a value option without its value, prints the usage text and the walk
// stops there with status 1: the options before it have taken effect.
#pragma once

namespace keytimer {

// What the long options ask for. Only the driver reads it.
struct extra_settings_t {
  bool check = false;             // --check: check the files, list the next firings
  int next = 20;                  // --next N: how many firings --check lists
  bool next_given = false;        // --next was on the command line
  const char* send = nullptr;     // --send CODE: one key code (or dictionary name) now
  const char* verify = nullptr;   // --verify FILE: compare the unit's keys with FILE
  bool status = false;            // --status: what the running timer does
  bool reload = false;            // --reload: the running timer reads its files again
  const char* restore = nullptr;  // --restore FILE: write every key from FILE, verify
  bool service = false;           // --service: the timer's statuses for a service manager
  int wait_sync = 0;              // --wait-sync S: wait at most S seconds for a synchronised clock
  int catch_up = 0;  // --catch-up S: fire what fell due in the S seconds before the start
  const char* job_word = nullptr;         // the first of --check, --send, --verify given
  const char* second_job_word = nullptr;  // another of them, which is refused
};

extern extra_settings_t extra_settings;

// The most firings --next may ask for.
constexpr int NEXT_MAX = 1000000;
// The longest --wait-sync and --catch-up: a day, a week.
constexpr int WAIT_SYNC_MAX = 86400;
constexpr int CATCH_UP_MAX = 604800;

// Prints the usage text on the error stream (the run then ends with status
// 1).
void print_usage(const char* program_name);

// Prints the description of every option (--help) on the standard output.
void print_help(const char* program_name);

// Fills run_settings and extra_settings from the words: PARSED when all
// were accepted, else the exit status the run ends with, after what the
// word that ends it printed (the usage text, a refusal, -version's line,
// --help). The caller ends the run; nothing here ends the process.
constexpr int PARSED = -1;
[[nodiscard]] int parse_command_line(int argc, char** argv);

}  // namespace keytimer
