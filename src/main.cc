// keytimer: the timer and maintenance tool for the Crossam2 unit.
#include "platform/process.h"
#include "program/run_sequence.h"
#include "program/startup.h"

int main(int argc, char** argv) {
  keytimer::platform::open_closed_standard_streams();
  keytimer::startup(argc, argv);
  keytimer::run_sequence(argv[0]);
}
