#include "serial/driver.h"

#include <mutex>

#include "calendar/debug.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/exit_path.h"
#include "platform/io_bus.h"
#include "platform/pc_clock.h"
#include "platform/signals.h"
#include "settings/run_settings.h"

namespace keytimer {

std::uint8_t rx_ring[RX_RING_SIZE];
std::atomic<std::int16_t> rx_write_index{0};
std::atomic<std::int16_t> rx_read_index{0};
std::atomic<std::int16_t> xoff_received{0};
std::atomic<std::int16_t> xoff_sent{0};
std::atomic<std::uint32_t> rx_dropped{0};

namespace {

// Ports and bits of the machine.
constexpr std::uint16_t PIC_COMMAND = 0x00;
constexpr std::uint16_t PIC_MASK = 0x02;
constexpr std::uint16_t USART_DATA = 0x30;
constexpr std::uint16_t USART_CONTROL = 0x32;
constexpr std::uint16_t SYSTEM_PORT_C = 0x37;
constexpr std::uint16_t SYSTEM_INFO = 0x42;
constexpr std::uint16_t TIMER_COUNTER2 = 0x75;
constexpr std::uint16_t TIMER_CONTROL = 0x77;
constexpr std::uint8_t RS_VECTOR = 0x0C;

constexpr std::uint8_t TX_READY = 0x01;
constexpr std::uint8_t RX_READY = 0x02;
constexpr std::uint8_t LINE_ERRORS = 0x38;  // parity, overrun, framing
constexpr std::uint8_t CMD_RUN = 0x37;      // Tx/Rx enable, DTR, RTS, error reset
constexpr std::uint8_t CMD_RUN_NO_DTR = 0x35;
constexpr std::uint8_t CMD_RESET = 0x40;
constexpr std::uint8_t END_OF_INTERRUPT = 0x20;
constexpr std::uint8_t IRQ4_BIT = 0x10;

platform::interrupt_handler saved_rs_vector = nullptr;
std::uint8_t saved_pic_mask = 0;
// rs_restore may run from the exit path of any thread. The lock is not held
// over port accesses: an access may end the program (a device refused), and
// the exit path then runs rs_restore on this thread.
std::mutex install_mutex;

// The transmitter, shared by the main program and the handler.
std::recursive_mutex transmitter;

// A send stopped after the unit's XOFF outlasted SEND_HOLD_LIMIT; cleared by
// the unit's XON, which the handler then reports. hold_started: the PC
// clock when that hold began.
std::atomic<bool> hold_expired{false};
std::atomic<std::int64_t> hold_started{0};

// Set while the handler is dropping bytes, so debug mode reports a run of
// them once.
bool dropping = false;

void empty_routine() {}
void (*volatile delay_routine)() = empty_routine;

// Waits for the transmitter-ready bit (a direct status read, no delay) and
// writes the byte. The caller holds `transmitter`.
void transmit(std::uint8_t ch) {
  platform::io_bus& bus = platform::current_bus();
  while (!(bus.in(USART_CONTROL)&TX_READY)) platform::pc_clock_idle(&bus.events());
  port_out(USART_DATA, ch);
}

// The program's own flow-control byte: it waits for the transmitter, never
// for the unit's XON.
void send_flow_byte(std::uint8_t ch) {
  std::lock_guard<std::recursive_mutex> lock(transmitter);
  transmit(ch);
}

// The XON that ended a hold that was reported.
void report_xon(std::int64_t start, const char* then) {
  err_printf("rs_send_byte: the unit sent XON after %lld seconds%s\n",
             static_cast<long long>(platform::pc_clock_now() - start), then);
}

// Waits while the unit holds XOFF, on the PC clock in whole seconds as the
// receive time-out does. A hold of more than SEND_HOLD_LIMIT seconds is
// reported once; with stop_when_held the send then stops (false), and
// further sends stop at once until the unit's XON. Otherwise the wait goes
// on, and the XON that ends it is reported too.
bool wait_for_xon(bool stop_when_held) {
  if (stop_when_held && hold_expired.load()) return false;
  platform::io_bus& bus = platform::current_bus();
  std::int64_t start = platform::pc_clock_now();
  std::int64_t t = start;
  bool reported = false;
  while (xoff_received.load(std::memory_order_acquire)) {
    if (!reported && t > start + SEND_HOLD_LIMIT) {
      err_printf("rs_send_byte: the unit has held the line with XOFF for more than %d seconds\n",
                 SEND_HOLD_LIMIT);
      reported = true;
      if (stop_when_held) {
        hold_started.store(start);
        hold_expired.store(true);
        // An XON that came meanwhile ends the stop again (and was not seen
        // as the end of an expired hold: say it here).
        if (!xoff_received.load(std::memory_order_acquire) && hold_expired.exchange(false))
          report_xon(start, "");
        return false;
      }
    }
    platform::pc_clock_idle(&bus.events());
    t = platform::pc_clock_now();
  }
  if (reported) report_xon(start, "; sending goes on");
  return true;
}

int divisor_for(int baud, bool clock_1996800) {
  switch (baud) {
    case 300:
      return clock_1996800 ? 416 : 512;
    case 600:
      return clock_1996800 ? 208 : 256;
    case 1200:
      return clock_1996800 ? 104 : 128;
    case 2400:
      return clock_1996800 ? 52 : 64;
    case 4800:
      return clock_1996800 ? 26 : 32;
    case 9600:
      return clock_1996800 ? 13 : 16;
    case 19200:
      return clock_1996800 ? 0 : 8;  // 6.5 has no whole divisor
    default:
      return 0;
  }
}

bool known_baud(int baud) {
  return baud == 300 || baud == 600 || baud == 1200 || baud == 2400 || baud == 4800 ||
         baud == 9600 || baud == 19200;
}

struct driver_registration {
  driver_registration() { platform::at_bus_install(rs_reset); }
} registration;

}  // namespace

void io_delay() {
  delay_routine();
  delay_routine();
}

void port_out(std::uint16_t port, std::uint8_t value) {
  platform::current_bus().out(port, value);
  io_delay();
}

std::uint8_t port_in(std::uint16_t port) {
  std::uint8_t value = platform::current_bus().in(port);
  io_delay();
  return value;
}

int rs_init_port(std::int16_t baud, std::int16_t data_bits, std::int16_t stop_bits,
                 std::int16_t parity) {
  if (!known_baud(baud)) return RS_BAD_BAUD;
  if (data_bits != 7 && data_bits != 8) return RS_BAD_DATA_BITS;
  if (stop_bits != 1 && stop_bits != 2) return RS_BAD_STOP_BITS;
  if (parity < 0 || parity > 2) return RS_BAD_PARITY;

  std::uint8_t mode = 0x02;  // asynchronous, clock x 16
  mode |= data_bits == 7 ? 0x08 : 0x0C;
  mode |= parity == 0 ? 0x00 : parity == 1 ? 0x10 : 0x30;
  mode |= stop_bits == 1 ? 0x40 : 0xC0;

  bool clock_1996800 = platform::current_bus().in(SYSTEM_INFO)&0x20;
  int divisor = divisor_for(baud, clock_1996800);
  if (divisor == 0) return RS_BAD_BAUD;

  port_out(TIMER_CONTROL, 0xB6);  // counter 2, low then high byte, mode 3, binary
  port_out(TIMER_COUNTER2, static_cast<std::uint8_t>(divisor & 0xFF));
  port_out(TIMER_COUNTER2, static_cast<std::uint8_t>(divisor >> 8));

  port_out(USART_CONTROL, 0x00);
  port_out(USART_CONTROL, 0x00);
  port_out(USART_CONTROL, 0x00);
  port_out(USART_CONTROL, CMD_RESET);
  port_out(USART_CONTROL, mode);
  port_out(USART_CONTROL, CMD_RUN);
  return 0;
}

void rs_install() {
  port_out(SYSTEM_PORT_C, 0x00);  // receive-ready interrupt off
  port_out(SYSTEM_PORT_C, 0x02);  // transmit-empty interrupt off
  port_out(SYSTEM_PORT_C, 0x04);  // transmit-ready interrupt off

  // Installed already (a retried connection): keep what the first
  // installation found, not our own handler.
  bool first;
  {
    std::lock_guard<std::mutex> lock(install_mutex);
    first = saved_rs_vector == nullptr;
    if (first) saved_rs_vector = platform::dos_get_vector(RS_VECTOR);
    platform::dos_set_vector(RS_VECTOR, rs_rx_interrupt);
  }

  (void)platform::current_bus().in(USART_DATA);  // drop what the receiver holds

  port_out(SYSTEM_PORT_C, 0x01);  // receive-ready interrupt on
  port_out(USART_CONTROL, CMD_RUN);

  std::uint8_t mask = port_in(PIC_MASK);
  std::uint8_t found;
  {
    std::lock_guard<std::mutex> lock(install_mutex);
    if (first) saved_pic_mask = mask;
    found = saved_pic_mask;
  }
  port_out(PIC_MASK, found & ~IRQ4_BIT);

  port_restore = rs_restore;
}

void rs_restore() {
  platform::interrupt_handler vector;
  std::uint8_t mask;
  {
    std::lock_guard<std::mutex> lock(install_mutex);
    if (saved_rs_vector == nullptr) return;
    vector = saved_rs_vector;
    mask = saved_pic_mask;
    saved_rs_vector = nullptr;
  }
  port_out(SYSTEM_PORT_C, 0x00);
  port_out(PIC_MASK, mask);
  platform::dos_set_vector(RS_VECTOR, vector);
}

std::int16_t rx_level() {
  int level = rx_write_index.load(std::memory_order_acquire) -
              rx_read_index.load(std::memory_order_acquire);
  if (level < 0) level += RX_RING_SIZE;

  if (level > RX_HIGH_MARK) {
    // The bus holds what comes after this XOFF in the host.
    platform::current_bus().hold_input(true);
    send_flow_byte(XOFF);
    xoff_sent.store(1, std::memory_order_release);
  }
  // Both contexts poll: only the one that takes the flag down sends XON.
  std::int16_t was_sent = 1;
  if (level < RX_LOW_MARK && xoff_sent.compare_exchange_strong(was_sent, 0)) {
    send_flow_byte(XON);
    platform::current_bus().hold_input(false);
  }
  return static_cast<std::int16_t>(level);
}

std::uint8_t rx_take() {
  std::int16_t r = rx_read_index.load(std::memory_order_relaxed);
  std::uint8_t byte = rx_ring[r];
  rx_read_index.store(static_cast<std::int16_t>((r + 1) % RX_RING_SIZE), std::memory_order_release);
  return byte;
}

std::int16_t rs_send_byte(std::uint8_t ch, bool stop_when_held) {
  platform::wait_while_prompt_open();
  for (;;) {
    if (xoff_received.load(std::memory_order_acquire) && !wait_for_xon(stop_when_held)) return -2;
    std::lock_guard<std::recursive_mutex> lock(transmitter);
    // An XOFF may have come between the test and the lock.
    if (xoff_received.load(std::memory_order_acquire)) continue;
    transmit(ch);
    return 1;
  }
}

void rs_rx_interrupt() {
  platform::io_bus& bus = platform::current_bus();
  std::uint8_t status = bus.in(USART_CONTROL);
  if (status & LINE_ERRORS) {
    (void)bus.in(USART_DATA);
    port_out(USART_CONTROL, CMD_RUN);
    port_out(USART_CONTROL, CMD_RUN_NO_DTR);
  } else if (status & RX_READY) {
    std::uint8_t byte = bus.in(USART_DATA);
    // The flag first: a reader that takes the XOFF byte finds it set.
    if (byte == XOFF) xoff_received.store(1, std::memory_order_release);
    if (byte == XON) {
      xoff_received.store(0, std::memory_order_release);
      if (hold_expired.exchange(false)) report_xon(hold_started.load(), "");
    }
    std::int16_t w = rx_write_index.load(std::memory_order_relaxed);
    std::int16_t next = static_cast<std::int16_t>((w + 1) % RX_RING_SIZE);
    if (next != rx_read_index.load(std::memory_order_acquire)) {
      rx_ring[w] = byte;
      rx_write_index.store(next, std::memory_order_release);
      dropping = false;
    } else {
      rx_dropped.fetch_add(1, std::memory_order_relaxed);
      if (!dropping) debug_printf("rs_rx_interrupt: rx_ring is full, received bytes are lost\n");
      dropping = true;
    }
  }
  rx_level();
  port_out(PIC_COMMAND, END_OF_INTERRUPT);
}

void rs_reset() {
  std::lock_guard<std::mutex> lock(install_mutex);
  saved_rs_vector = nullptr;
  saved_pic_mask = 0;
  rx_write_index = 0;
  rx_read_index = 0;
  xoff_received = 0;
  xoff_sent = 0;
  rx_dropped = 0;
  hold_expired = false;
  dropping = false;
  platform::current_bus().hold_input(false);
  for (auto& b : rx_ring) b = 0;
  if (port_restore == rs_restore) port_restore = nullptr;
}

}  // namespace keytimer
