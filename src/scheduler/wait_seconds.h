// wait_seconds: the pause of the timer after firing and the hold of a
// positive clock correction, both measured on the system clock; and the
// timer's idle to the next second.
#pragma once

#include <cstdint>

namespace keytimer {

// Waits until the system clock (without the -test offset) has gone n
// seconds on, idling to each next second between readings; n of 0 or less
// returns after one reading. A line that goes away ends the wait early.
void wait_seconds(std::int16_t n);

// Waits in the loop until the next whole second of the system clock begins
// (or the clock was set back), reading the line meanwhile (serial/port.h).
// False when the line went away (reported).
bool idle_second();

}  // namespace keytimer
