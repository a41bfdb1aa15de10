// The DOS services the program calls directly.
//
// Int 21h 25h/35h: the interrupt vector table (vector 0x0C does not start
// empty: it holds the system's own handler). 03h/04h: the auxiliary device,
// the host device named by run_settings.ttydev, opened and used as it is
// found (the program sets nothing; the user sets it with stty).
// 2Bh/2Dh (set date, set time) are the PC clock's (platform/pc_clock.h).
#pragma once

#include <cstdint>

namespace keytimer::platform {

// An interrupt handler: code at a vector. nullptr is the zero address.
using interrupt_handler = void (*)();

// Function 35h: the handler at the vector.
interrupt_handler dos_get_vector(std::uint8_t vector);
// Function 25h: sets the handler at the vector.
void dos_set_vector(std::uint8_t vector, interrupt_handler handler);

class aux_device {
 public:
  virtual ~aux_device() = default;
  // Function 04h: writes one byte.
  virtual void put(std::uint8_t byte) = 0;
  // Function 03h: waits for one byte and returns it (no time-out).
  virtual std::uint8_t get() = 0;
};

// The auxiliary device of the process: the host device unless a test
// installed another.
aux_device& current_aux();
void set_aux(aux_device* aux);

}  // namespace keytimer::platform
