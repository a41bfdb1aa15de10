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

#include "platform/loop.h"

namespace keytimer {

// The timer's own waits between firings (the wait for an entry's second,
// the idle while it waits for the clock): while one lives, the waits of the
// loop end at once (platform/loop.h, end_wait) when a control request became
// ready to be served or the work of one can go on (platform/control_socket.h,
// the timer's request listener), a reload was asked (platform/signals.h) or
// the host clock was set (the timer's clock-step listener). A request's work
// in slices that can go on makes the wait only look.
class timer_wait {
 public:
  timer_wait();
  ~timer_wait();
  timer_wait(const timer_wait&) = delete;
  timer_wait& operator=(const timer_wait&) = delete;

 private:
  platform::early_end_scope scope_;
  int step_listener_;
};

// Waits until the system clock (without the -test offset) has gone n
// seconds on; n of 0 or less returns after one reading. A line that goes
// away ends the wait early.
void wait_seconds(std::int16_t n);

// Waits in the loop until the next whole second of the system clock begins
// (or the clock was set back), reading the line meanwhile (line/port.h).
// False when the line went away (reported). With `requests` it is one of
// the timer's waits (timer_wait): a control request, a reload or a setting
// of the host clock ends the idle at once.
bool idle_second(bool requests = false);

}  // namespace keytimer
