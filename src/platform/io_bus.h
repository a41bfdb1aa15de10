// The I/O bus: what port_out and port_in reach.
//
// Principles of operation
//
// The host bus stands in for the chips the serial driver programs and
// carries the line to the host serial device that the start-up configured
// (platform/host_device.h: names, ownership, restore at the end).
//
//   0x30  8251A data. Read: the received byte (takes down receiver-ready).
//         Write: the byte goes to the device at once; the kernel's output
//         queue is the transmitter's buffer, so a write sleeps only while
//         that queue is full, and the status always reads transmitter ready.
//   0x32  8251A control and status. The chip starts as the BIOS left it,
//         taking commands; after an internal reset (command bit 0x40) the
//         next write is the mode instruction (a synchronous mode takes its
//         sync characters next), then commands again.
//         The mode instruction and counter 2's divisor become the device's
//         termios settings: raw, CLOCAL|CREAD, data bits, parity and stop
//         bits from the mode, the speed from clock / 16 / divisor; IXON,
//         IXOFF, IXANY and CRTSCTS off, so XON and XOFF reach the ring;
//         bytes with a parity or framing error are dropped by the host
//         (IGNPAR) rather than flagged. The settings are read back; a device
//         that did not take them is reported. A reset also empties the
//         device's input queue, as the chip's receiver is emptied. Command
//         bits DTR (0x02) and RTS (0x20) set the modem lines where the
//         device has them (a pty has none: not an error). Status: 0x01
//         transmitter ready, 0x02 receiver ready, 0x04 transmitter empty.
//   0x75  counter 2 of the 8253, divisor low byte then high byte, after
//   0x77  its control word.
//   0x42  system information: bit 5 set (counter 2 at 1,996,800 Hz).
//   0x37  8255 port C bit set/reset (bit 0: receive-ready interrupt).
//   0x00  master 8259A command (0x20: end of interrupt).
//   0x02  master 8259A mask (bit 4: IRQ 4); starts 0xFF, all masked.
//
// A receive thread reads the device. When a byte comes it lets the line
// run on for 4 character times (at most 10 ms) before it reads, so that a
// reply or a stream costs one wakeup for several bytes: at 9600 baud a byte
// reaches the ring at most about 4 ms late, and the program's CPU time stays
// a small share of the transfer's. (Eight character times halve the wakeups
// again, but every short reply such as the unit's "Ok" line then waits
// about 5 ms more: a load of 246 keys took 10% longer than the wire.)
// While the receive-ready interrupt is enabled and IRQ 4 unmasked it gives
// the bytes to the 8251A one at a time, raises IRQ 4 and runs the handler
// installed at vector 0x0C (DOS vector table, platform/dos.h) on its own
// thread, waiting for its end of interrupt before the next byte; then it
// raises events(). While the interrupt is off it reads nothing, and the
// bytes wait in the device. From the driver's XOFF (hold_input(true)) to
// its XON it delivers nothing either: the bytes wait in the device's input
// queue and in the thread's buffer, however fast the other end writes (a
// pseudo-terminal peer writes a whole reply at once, an adapter hands over a
// buffer at a time, a stopped program finds seconds of the line waiting),
// and the ring never overflows. A hang-up is still noticed while bytes
// wait. A device that goes away (hang-up, end of file, an error) is
// reported and ends the program through the exit path (from the receive
// thread: the exit path may run on any thread).
//
// The first access opens the device; a device refused ends the program
// there, through the exit path. In test mode the device is not opened at
// all: the bus runs without it (bytes sent are dropped, nothing arrives).
//
// The test bus (platform/test_bus.h) records every access and lets a test
// play the unit in-process.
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
  // The line's flow control on the host's side. The driver calls
  // hold_input(true) when it sends XOFF and hold_input(false) when it sends
  // XON: in between no further byte reaches the 8251A, and what comes waits
  // in the host, where a unit that honours XOFF would have kept it. A bus
  // that stands for a bare wire (the test bus) ignores it.
  virtual void hold_input(bool held) { (void)held; }
  // True while bytes received by the host wait to be given to the handler
  // (the device's input queue, or read and not yet delivered) and the
  // receive interrupt is open, so that they will come. A receive time-out is
  // declared only when this is false.
  virtual bool input_waiting() { return false; }
};

// The host bus (described above).
io_bus& host_bus();
// The bus of the process: the host bus unless a test installed another.
io_bus& current_bus();
// Installs another bus (tests); nullptr puts back the host bus. Installing a
// bus switches on a fresh machine: the DOS vector table goes back to its
// start and the hooks registered with at_bus_install run.
void set_bus(io_bus* bus);
// Registers a function that set_bus runs (the serial driver puts its data
// back to zero).
void at_bus_install(void (*hook)());

}  // namespace keytimer::platform
