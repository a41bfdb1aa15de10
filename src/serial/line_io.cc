#include "serial/line_io.h"

#include <cstring>

#include "calendar/debug.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/io_bus.h"
#include "platform/pc_clock.h"
#include "serial/driver.h"
#include "settings/run_settings.h"

namespace keytimer {
namespace {

constexpr int SLOW_PAUSE_MS = 10;
constexpr int HEX_BUFFER = 1024;

// The receive deadline of one call: set when the ring is first found empty.
struct receive_deadline {
  bool set = false;
  std::int64_t at = 0;

  // Waits while the ring is empty. True as soon as a byte waits; false once
  // the clock is past the deadline.
  bool wait_for_byte() {
    while (rx_level() < 1) {
      std::int64_t t = platform::pc_clock_now();
      if (!set) {
        set = true;
        at = t + receive_timeout;
      }
      // Past the deadline, but what the host already holds comes first: a
      // program that was stopped finds its deadline gone and the reply
      // waiting. The ring is looked at again after the host: the bus puts
      // a byte in the ring before it stops counting it as waiting, so what
      // was given meanwhile is seen.
      if (t > at && !platform::current_bus().input_waiting()) return rx_level() >= 1;
      platform::pc_clock_idle(&platform::current_bus().events());
    }
    return true;
  }
};

bool is_flow_control(std::uint8_t byte) {
  return byte == XON || byte == XOFF;
}

// The receive step of my_fgetc and my_fgets: the next byte on the path of
// the run, flow-control bytes dropped. False on a time-out (driver path).
bool next_byte(receive_deadline& deadline, std::uint8_t* byte) {
  for (;;) {
    if (run_settings.no_rsinit) {
      *byte = aux_getc();
    } else {
      if (!deadline.wait_for_byte()) return false;
      *byte = rx_take();
    }
    if (!is_flow_control(*byte)) return true;
  }
}

// A maintenance job stops when the unit holds its sending too long; the
// timer waits on.
bool sends_stop_when_held() {
  return run_settings.save_mode || run_settings.load_mode || run_settings.init_mode;
}

}  // namespace

std::int16_t rs_open() {
  if (!run_settings.no_rsinit) {
    rs_install();
    rs_init_port(9600, 8, 1, 0);
  }
  return 1;
}

std::int16_t send_one_byte(std::uint8_t ch) {
  if (run_settings.test_mode) return 1;
  if (run_settings.no_rsinit) {
    aux_putc(ch);
    return 1;
  }
  return rs_send_byte(ch, sends_stop_when_held());
}

std::int16_t send_bytes(const std::uint8_t* bytes, std::size_t n, const char* echo) {
  for (std::size_t i = 0; i < n; ++i) {
    if (send_one_byte(bytes[i]) < 0) return -2;
    if (run_settings.slow_mode) slow_pause();
    if (echo) debug_printf("%s: CPU    (%2x) --> RS-232C: %c\n", echo, bytes[i], bytes[i]);
  }
  return 1;
}

std::int16_t my_fputc(int ch) {
  std::uint8_t byte = static_cast<std::uint8_t>(ch & 0xFF);
  if (send_one_byte(byte) < 0) return -2;
  debug_printf("my_fputc: CPU    (%2x) --> RS-232C: %c\n", byte, byte);
  return 1;
}

std::int16_t my_fputs(const char* str) {
  return send_bytes(reinterpret_cast<const std::uint8_t*>(str), std::strlen(str), "my_fputs");
}

std::int16_t my_fgetc() {
  if (run_settings.test_mode) return 0;
  receive_deadline deadline;
  std::uint8_t byte;
  if (!next_byte(deadline, &byte)) {
    debug_printf("my_fgetc: time out error\n");
    return -2;
  }
  return byte;
}

std::int16_t my_fgets(char* buf, int len) {
  if (run_settings.test_mode) return 0;
  if (len <= 0) return 1;  // no room even for the terminator
  receive_deadline deadline;
  int count = 0;
  while (count < len - 1) {
    std::uint8_t byte;
    if (!next_byte(deadline, &byte)) {
      debug_printf("my_fgets: time out error\n");
      return -2;
    }
    buf[count++] = static_cast<char>(byte);
    if (byte == '\n') break;
  }
  buf[count] = '\0';
  return 1;
}

void rx_flush() {
  while (rx_level() != 0) rx_take();
}

void aux_putc(std::uint8_t ch) {
  platform::current_aux().put(ch);
}

std::uint8_t aux_getc() {
  return platform::current_aux().get();
}

std::int16_t hex_field_value(const char* text, int count) {
  if (count < 0) count = 0;
  if (count > HEX_BUFFER - 1) count = HEX_BUFFER - 1;
  // The working copy: the text up to its end (never read past it), cut at
  // `count`.
  char buf[HEX_BUFFER] = {};
  std::size_t n = strnlen(text, static_cast<std::size_t>(count));
  std::memcpy(buf, text, n);
  buf[count] = '\0';

  std::uint16_t value = 0;
  std::size_t i = 0;
  do {
    unsigned byte = static_cast<unsigned char>(buf[i]);
    int digit = byte <= 0x39   ? static_cast<int>(byte) - 48
                : byte <= 0x46 ? static_cast<int>(byte) - 55
                               : static_cast<int>(byte) - 87;
    value = static_cast<std::uint16_t>(value * 16 + digit);
  } while (buf[++i] != '\0');
  return static_cast<std::int16_t>(value);
}

void slow_pause() {
  platform::current_clock().pause_ms(SLOW_PAUSE_MS);
}

}  // namespace keytimer
