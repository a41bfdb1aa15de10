// The PC-9801's serial chips as the driver programs them.
//
// Principles of operation
//
// Both I/O buses keep the chips' state in one serial_chips: the 8251A's mode
// and command (after an internal reset the next control byte is a mode
// instruction; a synchronous mode takes one or two sync characters after
// it), counter 2 of the 8253 (the divisor, low byte then high byte after a
// control word), the 8255's port C bit set/reset (bit 0: receive-ready
// interrupt enable) and the master 8259A's mask and in-service state. write()
// takes one port write and says what it changed; what a bus then does (set
// the host line, raise DTR, run the handler) is its own.
//
//   write                    one port write; the change it made
//   receive_interrupt_open   the receive-ready interrupt can be taken now
#pragma once

#include <cstdint>

namespace keytimer::platform {

struct serial_chips {
  enum change {
    none,
    mode_set,          // an asynchronous mode instruction (sync modes wait for their characters)
    command_set,       // a command (0x40 in it: an internal reset)
    divisor_set,       // the divisor's high byte completed it
    interrupt_state,   // port C or the mask changed
    end_of_interrupt,  // the non-specific end of interrupt
  };

  change write(std::uint16_t port, std::uint8_t value);
  bool receive_interrupt_open() const {
    return (port_c & 0x01) && !(pic_mask & 0x10) && !in_service;
  }

  bool expect_mode = false;  // the BIOS left the chip programmed
  int sync_chars = 0;
  std::uint8_t mode = 0;     // the last mode instruction
  std::uint8_t command = 0;  // the last command
  std::uint16_t divisor = 0;
  bool divisor_high_next = false;
  std::uint8_t port_c = 0;
  std::uint8_t pic_mask = 0xFF;
  bool in_service = false;
};

}  // namespace keytimer::platform
