// The maintenance jobs: each runs at its point of the run sequence and ends
// the program.
#pragma once

namespace keytimer {

// -init: at the first point, before the connection step.
[[noreturn]] void init_job();
// -save (before -load) at the second point, after the connection step.
[[noreturn]] void save_or_load_job();

}  // namespace keytimer
