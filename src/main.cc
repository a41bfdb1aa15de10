// keytimer: the timer and maintenance tool for the Crossam2 unit.
#include "platform/process.h"
#include "program/run_sequence.h"
#include "program/startup.h"

int main(int argc, char** argv) {
  keytimer::platform::open_closed_standard_streams();
  // The command line may end the run (--help, a refused word): here.
  if (const int status = keytimer::startup(argc, argv); status != keytimer::PARSED)
    keytimer::platform::process_end(status);
  keytimer::end_run(keytimer::run_sequence(argv[0]));
}
