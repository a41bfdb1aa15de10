// The one way out of the program once the serial driver may be installed.
#pragma once

#include <cstdint>

namespace keytimer {

// The exit path's restore operation; none at start. The serial driver sets it
// to rs_restore when it installs itself.
extern void (*port_restore)();

// Calls port_restore when set, then ends the process with the status (-1 is
// reported as 255). Never returns.
[[noreturn]] void exit_program(std::int16_t status);

}  // namespace keytimer
