/*
 * Decodes one port write at a time against the state that earlier writes left, so order matters: a
 * byte to 0x32 is a mode, a sync character or a command depending on what came before it. The
 * result tells the bus what to act on.
 */
#include "platform/serial_chips.h"

namespace keytimer::platform {

serial_chips::change serial_chips::write(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case 0x32:
      if (expect_mode) {
        mode = value;
        expect_mode = false;
        if ((value & 0x03) == 0) {  // synchronous: one or two sync characters follow
          sync_chars = (value & 0x80) ? 1 : 2;
          return none;
        }
        return mode_set;
      }
      if (sync_chars > 0) {
        --sync_chars;
        return none;
      }
      command = value;
      if (value & 0x40) expect_mode = true;
      return command_set;
    case 0x77:
      divisor_high_next = false;
      return none;
    case 0x75:
      if (divisor_high_next) {
        // Writing 0x41 and then 0x01 gives 0x0141. Between the two, divisor mixes the new low byte
        // with the old high byte, so use it only after divisor_set.
        divisor = static_cast<std::uint16_t>((divisor & 0x00FF) | (value << 8));
        divisor_high_next = false;
        return divisor_set;
      }
      divisor = static_cast<std::uint16_t>((divisor & 0xFF00) | value);
      divisor_high_next = true;
      return none;
    case 0x37:
      if (!(value & 0x80)) {  // bit set/reset of port C
        // Bits 1 to 3 select the bit and bit 0 its new state: 0x05 sets bit 2, 0x04 clears it.
        std::uint8_t bit = static_cast<std::uint8_t>(1u << ((value >> 1) & 0x07));
        if (value & 0x01)
          port_c |= bit;
        else
          port_c &= static_cast<std::uint8_t>(~bit);
      }
      return interrupt_state;
    case 0x02:
      pic_mask = value;
      return interrupt_state;
    case 0x00:
      if (value != 0x20) return none;
      in_service = false;
      return end_of_interrupt;
    default:
      return none;
  }
}

}  // namespace keytimer::platform
