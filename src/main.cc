// keytimer: the timer and maintenance tool for the Crossam2 unit.
#include "driver/run_sequence.h"
#include "driver/startup.h"

int main(int argc, char** argv) {
  keytimer::startup(argc, argv);
  keytimer::run_sequence(argv[0]);
}
