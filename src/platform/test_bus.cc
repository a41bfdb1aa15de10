/*
 * Plays the serial line in memory. Bytes written to the data port go to on_send, and other writes
 * go to the shared chip model, whose answer decides what happens next. Arriving bytes pass through
 * a receiver one byte deep, and raise_interrupt() is tried after each arrival and each change of
 * port C or the mask.
 */
#include "platform/test_bus.h"

namespace keytimer::platform {

test_bus::test_bus() {
  set_bus(this);
  set_aux(this);
}

test_bus::~test_bus() {
  set_aux(nullptr);
  set_bus(nullptr);
}

void test_bus::out(std::uint16_t port, std::uint8_t value) {
  log.push_back({true, port, value});
  if (port == 0x30) {
    sent.push_back(static_cast<char>(value));
    if (on_send) on_send(value);
    return;
  }
  switch (chips.write(port, value)) {
    case serial_chips::command_set:
      if (value & 0x10) status_errors_ = 0;  // error reset
      break;
    case serial_chips::interrupt_state:
      raise_interrupt();
      break;
    case serial_chips::end_of_interrupt:
      // Only counted here: the loop in raise_interrupt() sees the new count once the handler
      // returns and then tests the level again.
      ++end_of_interrupts;
      break;
    default:
      break;
  }
}

std::uint8_t test_bus::in(std::uint16_t port) {
  std::uint8_t value = 0xFF;
  switch (port) {
    case 0x30:
      value = rx_byte_;
      rx_ready_ = false;
      break;
    case 0x32:
      // An idle line reads 0x05, an unread byte makes it 0x07, and an overrun 0x17. Reading the
      // data port clears 0x02 but not the error bits.
      value = static_cast<std::uint8_t>((tx_ready ? 0x05 : 0x00) | (rx_ready_ ? 0x02 : 0x00) |
                                        status_errors_);
      break;
    case 0x42:
      value = port42;
      break;
    case 0x02:
      value = chips.pic_mask;
      break;
    case 0x37:
      value = chips.port_c;
      break;
    default:
      break;
  }
  log.push_back({false, port, value});
  return value;
}

void test_bus::put(std::uint8_t byte) {
  aux_sent.push_back(static_cast<char>(byte));
  if (on_send) on_send(byte);
}

std::uint8_t test_bus::get() {
  // The callback gets one chance to add input; the queue is then tested again.
  if (aux_input.empty() && on_aux_empty) on_aux_empty();
  if (aux_input.empty()) throw input_exhausted();
  std::uint8_t byte = aux_input.front();
  aux_input.pop_front();
  return byte;
}

void test_bus::inject(std::uint8_t byte) {
  if (rx_ready_) status_errors_ |= 0x10;  // the unread byte is overrun
  rx_byte_ = byte;
  rx_ready_ = true;
  raise_interrupt();
}

void test_bus::inject(const std::string& bytes) {
  for (char c : bytes) inject(static_cast<std::uint8_t>(c));
}

void test_bus::inject_error(std::uint8_t error_bits, std::uint8_t byte) {
  rx_byte_ = byte;
  rx_ready_ = true;
  // The mask keeps a caller from setting the ready bits, which in() works out itself.
  status_errors_ |= static_cast<std::uint8_t>(error_bits & 0x38);
  raise_interrupt();
}

void test_bus::raise_interrupt() {
  // The receive-ready interrupt is a level: it stays while the receiver
  // holds a byte (or an error), and is taken again after each end of
  // interrupt.
  while ((rx_ready_ || status_errors_) && chips.receive_interrupt_open()) {
    interrupt_handler handler = dos_get_vector(0x0C);
    if (!handler) break;
    chips.in_service = true;
    ++interrupts;
    // An unchanged count after the call means the handler did not end its interrupt. One that does
    // end it must also read the byte and reset any error, or the level stays up and the loop runs
    // it again.
    int before = end_of_interrupts;
    handler();
    events_.raise();
    if (end_of_interrupts == before) break;  // a handler that never ends its interrupt
  }
}

std::vector<std::uint8_t> test_bus::written(std::uint16_t port) const {
  std::vector<std::uint8_t> values;
  for (const access& a : log)
    if (a.write && a.port == port) values.push_back(a.value);
  return values;
}

void test_bus::clear_log() {
  log.clear();
  sent.clear();
  aux_sent.clear();
}

}  // namespace keytimer::platform
