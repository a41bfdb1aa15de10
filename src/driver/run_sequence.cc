#include "driver/run_sequence.h"

#include "driver/exit_path.h"

namespace keytimer {

void run_sequence(const char*) {
  // The connection step, the jobs and the timer come here.
  exit_program(1);
}

}  // namespace keytimer
