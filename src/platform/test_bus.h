// The test bus: an I/O bus that records every port access and lets a test
// play the unit's side of the line in-process.
//
// Principles of operation
//
// The constructor installs it as the bus (set_bus) and as the auxiliary
// device (set_aux); the destructor puts the host's back. Installing a bus
// switches on a fresh machine: the DOS vector table is back at its start and
// the serial driver's data is zero (empty ring, no XOFF, not installed).
//
// The chips behave as the host bus's do (platform/io_bus.h): the 8251A takes
// commands, and after an internal reset a mode instruction, then commands
// again (the last of each is kept);
// its status has the transmitter ready (while `tx_ready`), receiver ready
// while an injected byte is unread, and the error bits of inject_error until
// a command with error reset (0x10); port 0x42 reads `port42`; 0x37 (port C
// bit set/reset), 0x02 (mask) and the divisor are kept; 0x00 with 0x20 ends
// the interrupt.
//
// Driver path: a byte written to the data port 0x30 is recorded in `sent`
// and given to `on_send`, which may answer with inject(). inject() puts the
// byte in the 8251A's receiver and, when the receive-ready interrupt is
// enabled (port C bit 0), IRQ 4 unmasked (mask bit 4 clear) and no interrupt
// is in service, runs the handler at vector 0x0C at once, on the calling
// thread. A byte injected while the handler runs (an answer to its own XOFF)
// waits in the receiver and raises the interrupt again after the end of
// interrupt; a second one before that is an overrun, as on the chip. With
// the interrupt off, an injected byte stays in the receiver (and the next
// overruns it).
//
// Auxiliary path: put() records into `aux_sent` and calls `on_send`; get()
// takes the next byte of `aux_input`. When `aux_input` is empty, get() calls
// `on_aux_empty` (which may add bytes) and, if it is still empty, throws
// test_bus::input_exhausted: the real device would wait for ever, and a test
// must not. GoogleTest reports the exception as a failure of the test.
//
// It stands for a bare wire: hold_input() does nothing (a unit that ignores
// XOFF overruns the ring, as on the machine), and input_waiting() reports
// `host_waiting`.
//
// The test bus is not thread-safe: use it from one thread (the test's).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/io_bus.h"
#include "platform/serial_chips.h"

namespace keytimer::platform {

class test_bus : public io_bus, public aux_device {
 public:
  struct access {
    bool write;
    std::uint16_t port;
    std::uint8_t value;
    bool operator==(const access& o) const {
      return write == o.write && port == o.port && value == o.value;
    }
  };

  // Thrown by get() when the auxiliary input has nothing more.
  struct input_exhausted : std::runtime_error {
    input_exhausted()
        : std::runtime_error("test_bus: aux_input is empty (get() would wait for ever)") {}
  };

  test_bus();
  ~test_bus() override;
  test_bus(const test_bus&) = delete;
  test_bus& operator=(const test_bus&) = delete;

  // io_bus
  void out(std::uint16_t port, std::uint8_t value) override;
  std::uint8_t in(std::uint16_t port) override;
  wakeup& events() override { return events_; }
  bool input_waiting() override { return host_waiting; }

  // aux_device
  void put(std::uint8_t byte) override;
  std::uint8_t get() override;

  // A byte arrives from the unit (driver path).
  void inject(std::uint8_t byte);
  void inject(const std::string& bytes);
  // A byte arrives with a line error (status bits 0x08 parity, 0x10
  // overrun, 0x20 framing).
  void inject_error(std::uint8_t error_bits, std::uint8_t byte = 0);

  // The values written to one port, in order.
  std::vector<std::uint8_t> written(std::uint16_t port) const;
  // Forgets the log and what was sent (the chips keep their state).
  void clear_log();

  // Every port access in order.
  std::vector<access> log;
  // Bytes written to the data port 0x30, in order.
  std::string sent;
  // Bytes written through the auxiliary device.
  std::string aux_sent;
  // Bytes the auxiliary device will give to get().
  std::deque<std::uint8_t> aux_input;
  // Called for each byte sent (driver path and auxiliary device).
  std::function<void(std::uint8_t)> on_send;
  // Called by get() when aux_input is empty.
  std::function<void()> on_aux_empty;
  // What port 0x42 reads (bit 5 set: the 1,996,800 Hz clock).
  std::uint8_t port42 = 0x20;
  // The transmitter-ready status bit.
  bool tx_ready = true;
  // What input_waiting() reports: bytes the host holds that will come.
  bool host_waiting = false;

  // The chips' state, for tests to look at.
  serial_chips chips;
  int interrupts = 0;  // handler runs
  int end_of_interrupts = 0;

 private:
  void raise_interrupt();

  wakeup events_;
  std::uint8_t rx_byte_ = 0;
  std::uint8_t status_errors_ = 0;
  bool rx_ready_ = false;
};

}  // namespace keytimer::platform
