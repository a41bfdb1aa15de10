// wait_seconds: the pause of the timer after firing and the hold of a
// positive clock correction, both measured on the system clock; and the
// timer's idle to the next second.
//
// Where a setting of the clock ends the waits at once (pc_clock::tells_steps)
// a wait sleeps to its end in one piece; elsewhere (a clock faked inside
// the process) it looks at the clock every second, so that a step of it is
// seen within the second.
#pragma once

#include <cstdint>

namespace keytimer {

// Waits until the system clock (without the -test offset) has gone n
// seconds on; n of 0 or less returns after one reading. A line that goes
// away ends the wait early.
void wait_seconds(std::int16_t n);

// Waits in the loop until the next whole second of the system clock begins
// (or the clock was set back), reading the line meanwhile (line/port.h).
// False when the line went away (reported). With `requests` a control
// request, a reload or a setting of the host clock ends the idle at once
// (line/port.h).
bool idle_second(bool requests = false);

}  // namespace keytimer
