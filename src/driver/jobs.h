// The maintenance jobs: each runs at its point of the run sequence and ends
// the program.
//
// The run sequence calls check_job_settings() at its start (before the first
// point and before anything is sent), init_job() at the first point when
// init_mode is on, and save_or_load_job() at the second point, after a
// successful connection step, when save_mode or load_mode is on.
//
// Exit statuses: 0 when the job did its whole job (-init: the unit is
// initialised at the end, also when it already was; -save: every key asked
// for is in the file; -load: every record went to the unit, or in test mode
// the file is good), 1 when it stopped or failed, also when Ctrl-C answered Y
// cut it short. The connection step before -save and -load ends with 255
// when the unit does not answer.
#pragma once

namespace keytimer {

// Checks what the jobs will use before anything is sent: a -key given for a
// -save or -load job (not for -init, which takes precedence) must name a key
// of the unit. A bad one is refused with a message and exit status 1. When a
// job is on, it sets abort_status to 1: from the connection step on, Ctrl-C
// answered Y cuts the job short.
void check_job_settings();

// -init: at the first point, before the connection step.
[[noreturn]] void init_job();
// -save (before -load) at the second point, after the connection step.
[[noreturn]] void save_or_load_job();

}  // namespace keytimer
