// The run sequence after the start-up: maintenance jobs at their two points,
// the connection step, loading, the timer. Never returns.
#pragma once

namespace keytimer {

[[noreturn]] void run_sequence(const char* program_name);

}  // namespace keytimer
