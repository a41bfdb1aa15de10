// Connecting to the unit and initialising it.
#pragma once

#include <cstdint>

namespace keytimer {

// Opens the port when `open` is non-zero, empties the ring, probes the unit
// and sends the device phrase. 1 when the unit answered Ok (always in test
// mode), 0 when a reply line timed out.
std::int16_t crossam2Init(std::int16_t open);

// The interactive initialisation: waits for "GO", sends the 256-byte block.
// Always 1.
std::int16_t c2init();

}  // namespace keytimer
