// keytimer: the timer and maintenance tool for the Crossam2 unit.
#include "driver/run_sequence.h"
#include "driver/startup.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  keytimer::platform::open_closed_standard_streams();
  keytimer::startup(argc, argv);
  keytimer::run_sequence(argv[0]);
}
