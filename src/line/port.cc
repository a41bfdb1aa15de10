#include "line/port.h"

#include "calendar/calendar.h"
#include "line/line_backend.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "platform/loop.h"
#include "platform/notify.h"
#include "platform/pc_clock.h"
#include "platform/signals.h"
#include "settings/run_settings.h"

namespace keytimer {
namespace {

// The receive ring and the flow control, the port's alone; all zero when
// the program starts.
std::uint8_t rx_ring[RX_RING_SIZE];
std::int16_t rx_write_index = 0;  // where the next received byte goes
std::int16_t rx_read_index = 0;   // the next byte to take
std::int16_t xoff_received = 0;   // the unit sent XOFF
std::int16_t xoff_sent = 0;       // the program sent XOFF

// The line installed in place of the tty's, or nullptr.
line_backend* installed = nullptr;

// A send stopped after the unit's XOFF outlasted SEND_HOLD_LIMIT; cleared by
// the unit's XON, which is then reported. hold_started: the PC clock when
// that hold began.
bool hold_expired = false;
std::int64_t hold_started = 0;

// Bytes the caller takes before it sends again (rs_expect).
int expected = 0;
// The PC clock when a read last took bytes in, with nothing sent since; -1
// after a send.
std::int64_t last_in_ns = -1;

line_backend& the_line() {
  return port_line();
}

int level() {
  int l = rx_write_index - rx_read_index;
  return l < 0 ? l + RX_RING_SIZE : l;
}

// The XON that ended a hold that was reported.
void report_xon(std::int64_t start, const char* then) {
  err_printf("rs_send_byte: the unit sent XON after %lld seconds%s\n",
             static_cast<long long>(platform::pc_clock_now() - start), then);
}

// The program's own flow-control byte: it never waits for the unit's XON,
// only (in the loop) for room in the output queue.
bool send_flow_byte(std::uint8_t ch);

// Reads what the line holds into the ring, as far as it has room and the
// program has not sent XOFF. False when the line went away.
bool take_in() {
  line_backend& l = the_line();
  while (!xoff_sent) {
    int room = RX_RING_SIZE - 1 - level();
    if (room <= 0) break;
    // One read into the free stretch up to the end of the ring.
    int w = rx_write_index;
    int stretch = RX_RING_SIZE - w;
    if (stretch > room) stretch = room;
    long n = l.read(rx_ring + w, static_cast<std::size_t>(stretch), "rs_receive");
    if (n < 0) return false;
    if (n == 0) break;
    for (long i = 0; i < n; ++i) {
      std::uint8_t byte = rx_ring[w + i];
      if (byte == XOFF) xoff_received = 1;
      if (byte == XON) {
        xoff_received = 0;
        if (hold_expired) {
          hold_expired = false;
          report_xon(hold_started, "");
        }
      }
    }
    rx_write_index = static_cast<std::int16_t>((w + n) % RX_RING_SIZE);
    if (the_line().char_ns() > 0) last_in_ns = platform::current_clock().now_ns();
    if (rx_level() < 0) return false;  // the XOFF could not go
    if (n < stretch) break;            // the line has no more now
  }
  return true;
}

enum class port_woke { time, bytes, writable, lost };

// One wait of the port, reading the line meanwhile: until the deadline, a
// read that took bytes in, or (for_send) room in the output queue. While
// the Ctrl-C prompt is open, the bytes are taken in and the wait goes on.
// With watch_in false the line's bytes wait in the kernel meanwhile (the
// gathering of rs_wait_for_byte); only a hang-up ends the wait early, and
// the prompt, while it is open, still has the line read.
port_woke port_wait(std::int64_t until_ns, bool for_send, bool watch_in = true,
                    platform::deadline_send* send = nullptr) {
  for (;;) {
    line_backend& l = the_line();
    if (l.lost()) return port_woke::lost;
    platform::waiting w;
    const bool open = l.is_open();
    w.fd = open ? l.fd() : -1;
    // While the Ctrl-C prompt is open the line is read all the same.
    w.line_in =
        (watch_in || platform::prompt_open()) && open && !xoff_sent && level() < RX_RING_SIZE - 1;
    w.line_out = open && for_send;
    w.line_gone = open;
    w.until_ns = until_ns;
    // What goes at the deadline waits while the unit holds XOFF.
    if (send && w.line_in && !xoff_received && !hold_expired) w.send = send;
    switch (platform::wait(w)) {
      case platform::woke::time:
        return port_woke::time;
      case platform::woke::line_out:
        return port_woke::writable;
      case platform::woke::line_gone:
        l.report_lost("rs_receive", "hang-up");
        return port_woke::lost;
      case platform::woke::line_in: {
        int before = level();
        if (!take_in()) return port_woke::lost;
        if (platform::prompt_holds_work()) continue;
        if (level() != before || xoff_sent) return port_woke::bytes;
        continue;
      }
    }
  }
}

// Writes the bytes, waiting in the loop while the output queue is full.
bool write_all(const std::uint8_t* bytes, std::size_t n) {
  line_backend& l = the_line();
  while (n > 0) {
    long w = l.write(bytes, n, "rs_send_byte");
    if (w < 0) return false;
    bytes += w;
    n -= static_cast<std::size_t>(w);
    if (n > 0 && port_wait(platform::NO_DEADLINE, true) == port_woke::lost) return false;
  }
  return true;
}

bool send_flow_byte(std::uint8_t ch) {
  if (!the_line().is_open()) return true;
  return write_all(&ch, 1);
}

// Waits while the unit holds XOFF, on the PC clock in whole seconds as the
// receive time-out does. A hold of more than SEND_HOLD_LIMIT seconds is
// reported once; with stop_when_held the send then stops (-2), and
// further sends stop at once until the unit's XON. Otherwise the wait goes
// on, and the XON that ends it is reported too. 1 when the hold ended.
std::int16_t wait_for_xon(bool stop_when_held) {
  if (stop_when_held && hold_expired) return -2;
  std::int64_t start = platform::pc_clock_now();
  std::int64_t t = start;
  bool reported = false;
  while (xoff_received) {
    if (!reported && t > start + SEND_HOLD_LIMIT) {
      err_warning("rs_send_byte: the unit has held the line with XOFF for more than %d seconds\n",
                  SEND_HOLD_LIMIT);
      reported = true;
      std::tm since = local_time(start + run_settings.clock_offset);
      char text[48];
      std::snprintf(text, sizeof text, "waiting for XON since %02d:%02d:%02d", since.tm_hour,
                    since.tm_min, since.tm_sec);
      platform::notify_status(text);
      if (stop_when_held) {
        hold_started = start;
        hold_expired = true;
        return -2;
      }
    }
    if (port_wait(platform::next_second_ns(), false) == port_woke::lost) return RS_LOST;
    t = platform::pc_clock_now();
  }
  if (reported) report_xon(start, "; sending goes on");
  return 1;
}

bool known_baud(int baud) {
  return baud == 300 || baud == 600 || baud == 1200 || baud == 2400 || baud == 4800 ||
         baud == 9600 || baud == 19200;
}

// What every end of the program does to the line first.
void put_back_line() {
  port_line().restore();
}

}  // namespace

line_backend& port_line() {
  return installed ? *installed : tty_line();
}

void set_port_line(line_backend* line) {
  installed = line;
  set_line_put_back(put_back_line);
}

rx_state rx_now() {
  return {rx_read_index, rx_write_index, static_cast<std::int16_t>(level()), xoff_received,
          xoff_sent};
}

std::int16_t rs_install() {
  rs_reset();
  set_line_put_back(put_back_line);
  switch (the_line().open()) {
    case line_backend::opened:
    case line_backend::absent:
      return 1;
    case line_backend::refused:
      break;
  }
  return -1;
}

int rs_init_port(std::int16_t baud, std::int16_t data_bits, std::int16_t stop_bits,
                 std::int16_t parity) {
  if (!known_baud(baud)) return RS_BAD_BAUD;
  if (data_bits != 7 && data_bits != 8) return RS_BAD_DATA_BITS;
  if (stop_bits != 1 && stop_bits != 2) return RS_BAD_STOP_BITS;
  if (parity < 0 || parity > 2) return RS_BAD_PARITY;
  line_backend& l = the_line();
  if (!l.is_open()) return 0;
  if (!l.set({baud, data_bits, stop_bits == 2, parity})) return RS_LINE_REFUSED;
  // The line starts fresh, as a reset receiver does.
  l.flush_input();
  return 0;
}

void rs_restore() {
  the_line().restore();
}

std::int16_t rx_level() {
  int l = level();
  if (l > RX_HIGH_MARK && !xoff_sent) {
    xoff_sent = 1;
    if (!send_flow_byte(XOFF)) return RS_LOST;
  }
  if (l < RX_LOW_MARK && xoff_sent) {
    xoff_sent = 0;
    if (!send_flow_byte(XON)) return RS_LOST;
  }
  return static_cast<std::int16_t>(l);
}

std::uint8_t rx_take() {
  if (expected > 0) --expected;
  std::uint8_t byte = rx_ring[rx_read_index];
  rx_read_index = static_cast<std::int16_t>((rx_read_index + 1) % RX_RING_SIZE);
  return byte;
}

std::int16_t rs_send_byte(std::uint8_t ch, bool stop_when_held) {
  expected = 0;  // what was expected came, or the caller moved on
  last_in_ns = -1;
  line_backend& l = the_line();
  if (!l.is_open()) return 1;
  // What came meanwhile first (an XOFF, a signal); the prompt holds the send.
  if (port_wait(0, false) == port_woke::lost) return RS_LOST;
  if (xoff_received) {
    std::int16_t r = wait_for_xon(stop_when_held);
    if (r != 1) return r;
  }
  return write_all(&ch, 1) ? 1 : RS_LOST;
}

std::int16_t rs_send_bytes(const std::uint8_t* bytes, std::size_t n, bool stop_when_held) {
  expected = 0;
  last_in_ns = -1;
  line_backend& l = the_line();
  if (!l.is_open()) return 1;
  // One read of what the line holds, an XOFF that came with it: the firing
  // is not held by a look at the signals and the console too (they have
  // their turn at the next wait).
  if (l.lost() || !take_in()) return RS_LOST;
  if (xoff_received) {
    std::int16_t r = wait_for_xon(stop_when_held);
    if (r != 1) return r;
  }
  return write_all(bytes, n) ? 1 : RS_LOST;
}

namespace {

// Waits in the loop until the deadline, the line read meanwhile; what goes
// at the deadline (if any) armed. False when the line went away.
bool wait_to(std::int64_t until_ns, platform::deadline_send* send = nullptr) {
  for (;;) {
    switch (port_wait(until_ns, false, true, send)) {
      case port_woke::time:
        return true;
      case port_woke::lost:
        return false;
      default:
        break;
    }
  }
}

}  // namespace

std::int16_t rs_wait(std::int64_t until_ns) {
  return wait_to(until_ns) ? 1 : RS_LOST;
}

namespace {

// The deadline's write: the firing's bytes to the line.
long write_at_deadline(const std::uint8_t* bytes, std::size_t n) {
  return the_line().write(bytes, n, "rs_send_byte");
}

}  // namespace

std::int16_t rs_wait_sending(std::int64_t until_ns, const std::uint8_t* bytes, std::size_t n,
                             std::int64_t* sent_at_ns, std::uint8_t after, bool* after_sent) {
  platform::deadline_send send;
  send.bytes = bytes;
  send.n = n;
  send.write = write_at_deadline;
  send.char_ns = the_line().char_ns();
  if (after_sent) {
    *after_sent = false;
    send.after = &after;
    send.after_n = 1;
  }
  if (!wait_to(until_ns, &send)) return RS_LOST;
  if (send.sent == 0) return 1;
  if (after_sent) *after_sent = send.after_sent;
  if (sent_at_ns) *sent_at_ns = send.sent_at_ns;
  expected = 0;
  last_in_ns = -1;
  // The rest of a write the output queue cut short.
  if (send.sent < n && !write_all(bytes + send.sent, n - send.sent)) return RS_LOST;
  return the_line().lost() ? RS_LOST : 2;
}

std::int16_t rs_drain(int limit_ms) {
  line_backend& line = the_line();
  if (!line.is_open()) return 1;
  platform::pc_clock& clock = platform::current_clock();
  const std::int64_t until = clock.now_ns() + std::int64_t{limit_ms} * 1000000;
  // The host tells no event for an empty output queue: it is looked at
  // every few milliseconds, each look also a wait of the loop (a hang-up
  // ends it at once).
  constexpr std::int64_t LOOK_NS = 5000000;
  // How long the line is watched after the bytes left: ten character times
  // at 9600 baud, and room for the host to pass on a hang-up.
  constexpr std::int64_t DRAIN_SETTLE_NS = 100000000;
  for (;;) {
    if (rs_lost()) return RS_LOST;
    const long queued = line.output_queued();
    const std::int64_t now = clock.now_ns();
    if (queued <= 0) {
      // Left. A unit that drops the line at what it got does so within a
      // few character times: the line is watched a little longer for that.
      const std::int64_t settle = now + DRAIN_SETTLE_NS;
      return rs_wait(settle) == RS_LOST || rs_lost() ? RS_LOST : 1;
    }
    if (now >= until) return 0;
    if (rs_wait(now + LOOK_NS < until ? now + LOOK_NS : until) == RS_LOST) return RS_LOST;
  }
}

namespace {

// How long to gather before the next look at the line: the time the line
// needs for the bytes the caller expects (as many as the ring takes below
// its XOFF mark), and a quarter of a character more, so that the last of
// them has come; 0 when there is nothing to gather for.
std::int64_t gather_ns() {
  int need = expected;
  if (need > RX_HIGH_MARK - level()) need = RX_HIGH_MARK - level();
  if (need <= 1 || xoff_sent) return 0;
  const std::int64_t per = the_line().char_ns();
  return per > 0 ? need * per + per / 4 : 0;
}

}  // namespace

void rs_expect(int n) {
  if (n > expected) expected = n;
}

void rs_expect_while_streaming(int n) {
  const std::int64_t per = the_line().char_ns();
  if (last_in_ns < 0 || per <= 0) return;
  if (platform::current_clock().now_ns() - last_in_ns < 2 * per) rs_expect(n);
}

std::int16_t rs_wait_for_byte(std::int64_t until_ns) {
  for (;;) {
    if (rx_level() >= 1) return 1;
    // A block the caller expects is gathered at the line's pace: one sleep
    // for all of it, then one read, instead of a wake-up for each byte.
    if (gather_ns() > 0) {
      // What the line holds already first: a peer faster than the line
      // (a whole reply written at once) is not waited for.
      if (port_wait(0, false) == port_woke::lost) return RS_LOST;
      if (rx_level() >= 1) return 1;
      if (const std::int64_t gather = gather_ns()) {
        std::int64_t at = platform::current_clock().now_ns() + gather;
        if (at > until_ns) at = until_ns;
        if (port_wait(at, false, false) == port_woke::lost) return RS_LOST;
        if (port_wait(0, false) == port_woke::lost) return RS_LOST;
        if (rx_level() >= 1) return 1;
        if (at >= until_ns) return 0;
        continue;
      }
    }
    switch (port_wait(until_ns, false)) {
      case port_woke::time:
        // What the line already holds comes first.
        if (port_wait(0, false) == port_woke::lost) return RS_LOST;
        return rx_level() >= 1 ? 1 : 0;
      case port_woke::lost:
        return RS_LOST;
      default:
        break;
    }
  }
}

bool rs_lost() {
  return the_line().lost();
}

void rs_reset() {
  rx_write_index = 0;
  rx_read_index = 0;
  xoff_received = 0;
  xoff_sent = 0;
  hold_expired = false;
  hold_started = 0;
  expected = 0;
  last_in_ns = -1;
  for (auto& b : rx_ring) b = 0;
}

void rs_reset_at(std::int16_t at) {
  rs_reset();
  rx_write_index = rx_read_index = at;
}

}  // namespace keytimer
