#include "line/line_io.h"

#include <cstring>

#include "line/line_backend.h"
#include "line/port.h"
#include "platform/console.h"
#include "platform/loop.h"
#include "platform/pc_clock.h"
#include "settings/run_settings.h"

namespace keytimer {
namespace {

constexpr int SLOW_PAUSE_MS = 10;
constexpr int HEX_BUFFER = 1024;

// The job's rule for a send the unit holds (line_io.h).
held_send rule = held_send::waits_on;

// The receive deadline of one call: set when the ring is first found empty.
// On the auxiliary-device path there is none: a receive waits until the
// unit sends.
struct receive_deadline {
  bool set = false;
  std::int64_t at = 0;

  // Waits while the ring is empty. 1 as soon as a byte waits; 0 once the
  // clock is past the deadline (whole seconds); RS_LOST.
  std::int16_t wait_for_byte() {
    if (rx_level() >= 1) return 1;
    if (run_settings.no_rsinit) return rs_wait_for_byte(platform::NO_DEADLINE);
    if (!set) {
      set = true;
      at = platform::pc_clock_now() + receive_timeout;
    }
    // Past the deadline means a reading above it: the wait ends when the
    // second after it begins.
    return rs_wait_for_byte((at + 1) * platform::NS_PER_S);
  }
};

bool is_flow_control(std::uint8_t byte) {
  return byte == XON || byte == XOFF;
}

// The line, opened on first use (the auxiliary-device path is used as it
// is found, without rs_open). False when it was refused or went away.
bool line_ready() {
  if (rs_lost()) return false;
  if (port_line().is_open()) return true;
  return rs_install() == 1;
}

// The receive step of my_fgetc and my_fgets: the next byte, flow-control
// bytes dropped. 1, 0 on a time-out, RS_LOST.
std::int16_t next_byte(receive_deadline& deadline, std::uint8_t* byte) {
  if (!line_ready()) return RS_LOST;
  for (;;) {
    std::int16_t r = deadline.wait_for_byte();
    if (r != 1) return r;
    *byte = rx_take();
    if (!is_flow_control(*byte)) return 1;
  }
}

}  // namespace

void set_held_send_rule(held_send r) {
  rule = r;
}

held_send held_send_rule() {
  return rule;
}

std::int16_t rs_open() {
  if (rs_install() != 1) return RS_LOST;
  if (!run_settings.no_rsinit && rs_init_port(9600, 8, 1, 0) == RS_LINE_REFUSED) return RS_LOST;
  return 1;
}

std::int16_t send_one_byte(std::uint8_t ch) {
  if (run_settings.test_mode) return 1;
  if (!line_ready()) return RS_LOST;
  return rs_send_byte(ch, rule == held_send::stops);
}

std::int16_t send_bytes(const std::uint8_t* bytes, std::size_t n, const char* echo) {
  for (std::size_t i = 0; i < n; ++i) {
    std::int16_t r = send_one_byte(bytes[i]);
    if (r < 0) return r;
    if (run_settings.slow_mode) slow_pause();
    if (echo) debug_printf("%s: CPU    (%2x) --> RS-232C: %c\n", echo, bytes[i], bytes[i]);
  }
  return 1;
}

std::int16_t my_fputc(int ch) {
  std::uint8_t byte = static_cast<std::uint8_t>(ch & 0xFF);
  std::int16_t r = send_one_byte(byte);
  if (r < 0) return r;
  debug_printf("my_fputc: CPU    (%2x) --> RS-232C: %c\n", byte, byte);
  return 1;
}

std::int16_t my_fputs(const char* str) {
  return send_bytes(reinterpret_cast<const std::uint8_t*>(str), std::strlen(str), "my_fputs");
}

namespace {

// The debug echo of a text that went in one write, as my_fputs echoes it.
void echo_sent(const char* str, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    debug_printf("my_fputs: CPU    (%2x) --> RS-232C: %c\n", static_cast<unsigned char>(str[i]),
                 static_cast<unsigned char>(str[i]));
}

}  // namespace

std::int16_t my_fputs_at_once(const char* str) {
  if (run_settings.test_mode || run_settings.slow_mode) return my_fputs(str);
  if (!line_ready()) return RS_LOST;
  const std::size_t n = std::strlen(str);
  std::int16_t r =
      rs_send_bytes(reinterpret_cast<const std::uint8_t*>(str), n, rule == held_send::stops);
  if (r != 1) return r;
  echo_sent(str, n);
  return 1;
}

std::int16_t my_fputs_at_deadline(const char* str, std::int64_t until_ns, std::int64_t* sent_at_ns,
                                  char after, bool* after_sent) {
  if (after_sent) *after_sent = false;
  if (run_settings.test_mode || run_settings.slow_mode || !line_ready())
    return rs_wait(until_ns) == RS_LOST ? RS_LOST : 1;
  const std::size_t n = std::strlen(str);
  bool* const armed = run_settings.debug_mode ? nullptr : after_sent;
  std::int16_t r = rs_wait_sending(until_ns, reinterpret_cast<const std::uint8_t*>(str), n,
                                   sent_at_ns, static_cast<std::uint8_t>(after), armed);
  if (r == 2) echo_sent(str, n);
  return r;
}

std::int16_t my_fgetc() {
  if (run_settings.test_mode) return 0;
  receive_deadline deadline;
  std::uint8_t byte;
  std::int16_t r = next_byte(deadline, &byte);
  if (r == RS_LOST) return RS_LOST;
  if (r != 1) {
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
    // The unit ends its lines with CR LF: after any other byte two more are
    // still to come, which the port may gather in one go.
    // A line that follows at once is the same.
    if (count > 0 && buf[count - 1] != '\r') rs_expect(2);
    if (count == 0 && rx_level() == 0) rs_expect_while_streaming(2);
    std::uint8_t byte;
    std::int16_t r = next_byte(deadline, &byte);
    if (r == RS_LOST) return RS_LOST;
    if (r != 1) {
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
  while (rx_level() > 0) rx_take();
}

void aux_putc(std::uint8_t ch) {
  send_one_byte(ch);
}

std::uint8_t aux_getc() {
  if (run_settings.test_mode || !line_ready()) return 0;
  if (rs_wait_for_byte(platform::NO_DEADLINE) != 1) return 0;
  return rx_take();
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
