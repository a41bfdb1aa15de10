// The I/O bus: what port_out and port_in reach.
//
// The host bus emulates the chips the serial driver programs (8251A at 0x30
// and 0x32, counter 2 of the 8253 at 0x75/0x77, port 0x42, the 8255 port C
// bit set/reset at 0x37, the master 8259A at 0x00/0x02) and carries the
// bytes to and from the host serial device named by run_settings.ttydev. A
// receive thread raises IRQ 4 for each byte and runs the handler installed at
// vector 0x0C when the receive-ready interrupt is enabled and IRQ 4 unmasked.
//
// The test bus (platform/test_bus.h) records every access and lets a test
// inject received bytes and line errors.
#pragma once

#include <cstdint>

#include "platform/wakeup.h"

namespace keytimer::platform {

class io_bus {
 public:
  virtual ~io_bus() = default;
  virtual void out(std::uint16_t port, std::uint8_t value) = 0;
  virtual std::uint8_t in(std::uint16_t port) = 0;
  // Raised whenever something a waiting sender or receiver may care about
  // changes: a byte stored by the handler, the transmitter ready again, XON
  // from the unit. Waits sleep on it instead of spinning.
  virtual wakeup& events() = 0;
};

// The bus of the process: the host bus unless a test installed another.
io_bus& current_bus();
// Installs another bus (tests); nullptr puts back the host bus.
void set_bus(io_bus* bus);

}  // namespace keytimer::platform
