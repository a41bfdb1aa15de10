// Serial character and line I/O: the program's traffic with the unit, on the
// driver path (no_rsinit clear) or the auxiliary-device path (no_rsinit set).
// (The serial helper writes the full manual of this header.)
#pragma once

#include <cstdint>

namespace keytimer {

// Receive time-out, seconds of the system clock.
constexpr int receive_timeout = 4;

std::int16_t rs_open();
std::int16_t my_fputc(int ch);
std::int16_t my_fputs(const char* str);
// The byte received, -2 on time-out, 0 in test mode.
std::int16_t my_fgetc();
// 1 when a line was stored, -2 on time-out, 0 in test mode.
std::int16_t my_fgets(char* buf, int len);
void rx_flush();
void aux_putc(std::uint8_t ch);
// DOS function 03h: waits for the next byte of the auxiliary device.
std::uint8_t aux_getc();
std::int16_t hex_field_value(const char* text, int count);
// The slow-mode pause after a character.
void slow_pause();
// Sends one byte as my_fputs does (path chosen by no_rsinit; nothing in test
// mode), without echo or pause.
void send_one_byte(std::uint8_t ch);

}  // namespace keytimer
