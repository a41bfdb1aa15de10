// The serial port driver: the PC-9801's RS-232C port run by the program.
// (The serial helper writes the full manual of this header.)
#pragma once

#include <cstdint>

namespace keytimer {

void io_delay();
void port_out(std::uint16_t port, std::uint8_t value);
std::uint8_t port_in(std::uint16_t port);

// 0, or one of the rs_init_error codes 0xF2..0xF5.
int rs_init_port(std::int16_t baud, std::int16_t data_bits, std::int16_t stop_bits,
                 std::int16_t parity);
void rs_install();
void rs_restore();
std::int16_t rx_level();
std::uint8_t rx_take();
void rs_send_byte(std::uint8_t ch);
void rs_rx_interrupt();

}  // namespace keytimer
