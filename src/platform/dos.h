// The DOS services the program calls directly.
//
// Principles of operation
//
// Int 21h functions 35h and 25h read and set the interrupt vector table: 256
// handlers, each one word that either thread may read or set at any time.
// The table does not start empty: vector 0x0C holds the system's own serial
// handler, which reads and drops what the 8251A received and ends the
// interrupt, as the BIOS's did. reset_vectors() puts the table back to that
// start (set_bus does it: a new bus is a new machine).
//
// Functions 04h and 03h, auxiliary output and input: the host device that
// the start-up configured (platform/host_device.h), opened on first use as it
// is found: the program sets nothing (the user sets the line with stty),
// and reads and writes one byte at a time. Input waits without a time-out;
// Ctrl-C still ends the wait. A device that cannot be opened, or that goes
// away, is reported and ends the program through the exit path.
//
// Functions 2Bh and 2Dh (set date, set time) are the PC clock's
// (platform/pc_clock.h).
#pragma once

#include <cstdint>

namespace keytimer::platform {

// An interrupt handler: code at a vector. nullptr is the zero address.
using interrupt_handler = void (*)();

// Function 35h: the handler at the vector.
interrupt_handler dos_get_vector(std::uint8_t vector);
// Function 25h: sets the handler at the vector.
void dos_set_vector(std::uint8_t vector, interrupt_handler handler);
// The table as the machine starts.
void reset_vectors();
// What vector 0x0C holds at the start.
void system_serial_handler();

class aux_device {
 public:
  virtual ~aux_device() = default;
  // Function 04h: writes one byte.
  virtual void put(std::uint8_t byte) = 0;
  // Function 03h: waits for one byte and returns it (no time-out).
  virtual std::uint8_t get() = 0;
};

// The host's auxiliary device (described above).
aux_device& host_aux();
// The auxiliary device of the process: the host device unless a test
// installed another.
aux_device& current_aux();
// Installs another auxiliary device (tests); nullptr puts back the host's.
void set_aux(aux_device* aux);

}  // namespace keytimer::platform
