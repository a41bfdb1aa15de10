// The commands that reach a running timer instead of the device.
//
// Before its jobs a run looks for a timer on its -tty (its control socket,
// service/serving.h): --status, --send, --reload, --verify and -save are then
// carried out by it (the client prints what it answers and ends with its
// status); -load, -init and --restore are refused (status 1). Without a
// running timer --status and --reload say so and end with 3; the other jobs
// run directly.
#pragma once

#include <cstdint>

#include "program/jobs.h"

namespace keytimer {

// Before the jobs: see above; what the job does when a timer runs is its
// row's (program/jobs.h). The status of the run when a running timer
// answered it or refused it, else GO_ON_DIRECTLY.
constexpr int GO_ON_DIRECTLY = -1;
int reach_running_timer(const char* program_name, const job& j);

// The exit status of --status when no timer runs on the device.
constexpr int NO_TIMER_STATUS = 3;
// --status without a running timer: says so, NO_TIMER_STATUS.
std::int16_t status_job(const char* program_name);
// --reload without a running timer: the same.
std::int16_t reload_job(const char* program_name);

}  // namespace keytimer
