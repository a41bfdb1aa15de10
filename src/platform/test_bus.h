// The test bus: an I/O bus that records every port access and lets a test
// play the unit's side of the line in-process.
//
// Install it with set_bus(&bus) (the constructor does) and set_aux(&bus)
// (for the auxiliary-device path). The chips behave as the host bus's do:
// the 8251A takes a mode instruction after reset, then commands; its status
// says the transmitter is always ready; port 0x42 reads `port42`; 0x37 and
// 0x02 are kept. A byte written to the data port 0x30 is recorded and given
// to `on_send`, which may answer with inject(). inject() stores the byte in
// the 8251A's receiver and, when the receive-ready interrupt is enabled
// (8255 port C bit 0) and IRQ 4 unmasked (bit 4 of the 8259A mask), runs the
// handler installed at vector 0x0C at once, on the calling thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/io_bus.h"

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

  test_bus();
  ~test_bus() override;

  // io_bus
  void out(std::uint16_t port, std::uint8_t value) override;
  std::uint8_t in(std::uint16_t port) override;
  wakeup& events() override { return events_; }

  // aux_device: put() records into aux_sent and calls on_send; get() takes
  // the next byte of aux_input (a test that leaves it empty gets 0xFF...
  // only if `aux_input_end` allows: see below).
  void put(std::uint8_t byte) override;
  std::uint8_t get() override;

  // A byte arrives from the unit (driver path).
  void inject(std::uint8_t byte);
  void inject(const std::string& bytes);
  // A byte arrives with a line error (status bits 0x08, 0x10 or 0x20).
  void inject_error(std::uint8_t error_bits, std::uint8_t byte = 0);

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
  // What port 0x42 reads (bit 5 set: the 1,996,800 Hz clock).
  std::uint8_t port42 = 0x20;

 private:
  wakeup events_;
  std::uint8_t rx_byte_ = 0;
  std::uint8_t status_errors_ = 0;
  bool rx_ready_ = false;
  std::uint8_t port_c_ = 0;
  std::uint8_t pic_mask_ = 0xFF;
};

}  // namespace keytimer::platform
