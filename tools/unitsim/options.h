// unitsim's command line.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

#include "unit.h"

namespace unitsim {

struct options {
  std::string link;       // --link PATH
  bool raw = true;        // --no-raw leaves the slave's settings alone
  long baud = 0;          // --baud N: pace both directions (0: as fast as read)
  std::string log;        // --log FILE ("-": standard error)
  std::string keys;       // --keys FILE
  std::string save_keys;  // --save-keys FILE
  unit_config unit;
};

enum class parse_result { run, help, error, version };

// Reads the arguments (without the program name). The expected device
// phrase is --phrase, else the environment's C2_DEVICE_PHRASE (`env_phrase`,
// may be null), else the unit's own default; a CR is added when it does not
// end in one. On error `error` says what was wrong.
parse_result parse_options(const std::vector<std::string>& args, const char* env_phrase, options* o,
                           std::string* error);

// The terminal speed of a line rate the line can take (B9600 for 9600), or
// false. `speed` may be null.
bool line_speed(long baud, speed_t* speed);

// The --help text.
std::string usage();
// The --version text: "unitsim 1.26", keytimer's version.
std::string version_text();

}  // namespace unitsim
