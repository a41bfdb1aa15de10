// The serial port: the system's driver operations on the line to the unit.
//
// Principles of operation
//
// What the rest of the program relies on is the driver's contract: open the
// line at 9600 baud 8N1 with reception running into the receive ring; send
// one byte, waiting while the unit has sent XOFF; rx_level with the XOFF and
// XON thresholds; rx_take; rs_restore. Here they are on the port's line
// (line/line_backend.h: the host's tty, platform/tty.h, unless another is
// installed), on the program's one thread. The ring and the XON/XOFF state
// are the port's alone: the rest of the program reads them through rx_level,
// rx_take and rx_now.
//
// Reception. Received bytes are read into the ring, 1024 bytes,
// whenever the program waits (rs_wait, and every send): the loop
// (platform/loop.h) wakes once for what the line holds, and one read takes
// all of it that the ring has room for, so a reply or a stream costs one
// wake-up for a batch of bytes, never one per byte. Equal indices mean an
// empty ring, so it holds at most 1023 unread bytes. The unit's XOFF (0x13)
// sets xoff_received (rx_now) and its XON (0x11) clears it, as they are
// read; both still go into the ring (the line layer drops them,
// line/line_io.h).
//
// Flow control. rx_level sends XOFF when more than 682 bytes wait (once,
// until the XON) and XON when fewer than 341 wait after an XOFF. From the
// XOFF to the XON the port reads nothing more: the bytes wait in the
// kernel's input queue, however fast the other end writes (a peer that
// ignores XOFF, a program stopped for seconds), and nothing is lost. The
// line is still watched then, so a hang-up is noticed while bytes wait.
//
// Sending. rs_send_byte first looks at what the line holds (without
// sleeping), so an XOFF that came is seen before the byte goes; then it
// waits while the unit holds XOFF (reported after SEND_HOLD_LIMIT seconds)
// and writes the byte, waiting in the loop while the output queue is full.
// A byte's send is complete before the next is decided, so the unit's XOFF
// holds the very next byte. The program's own XON and XOFF never wait for
// the unit.
//
// The line going away (a hang-up, a read or write that fails) is reported
// by the line in its own words (the tty: "rs_receive: tty device NAME went
// away (hang-up)" or "rs_send_byte: ..."), and the operation says lost
// (RS_LOST).
//
// rs_restore puts the line back as it was found (drained, restored,
// unlocked, closed); the exit path does the same on every end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keytimer {

// Flow-control bytes and thresholds.
constexpr std::uint8_t XON = 0x11;
constexpr std::uint8_t XOFF = 0x13;
constexpr int RX_RING_SIZE = 1024;
constexpr int RX_HIGH_MARK = 682;  // XOFF above this level
constexpr int RX_LOW_MARK = 341;   // XON below this level, after an XOFF
// Seconds of the unit's XOFF after which a held send is reported.
constexpr int SEND_HOLD_LIMIT = 10;
// The result of an operation whose line went away (reported).
constexpr std::int16_t RS_LOST = -3;

// rs_init_port's refusals, tested in this order.
enum rs_init_error : int {
  RS_BAD_BAUD = 0xF2,       // none of 300..19200
  RS_BAD_DATA_BITS = 0xF3,  // not 7 or 8
  RS_BAD_STOP_BITS = 0xF4,  // not 1 or 2
  RS_BAD_PARITY = 0xF5,     // not 0 (none), 1 (odd) or 2 (even)
  RS_LINE_REFUSED = 0xF6,   // the device did not take the settings (reported)
};

// The port's line (line/line_backend.h): the host's tty unless another was
// installed. set_port_line installs one (nullptr puts back the tty's) and
// has every end of the program put it back (exit_program) as the tty's
// close did; the port's data stays as it is.
class line_backend;
line_backend& port_line();
void set_port_line(line_backend* line);

// What the port's receive side holds, as it is now (the ring and the flow
// control are the port's own; rs_reset and rs_install empty them). Looking
// sends nothing, as rx_level may.
struct rx_state {
  std::int16_t read_index;     // the next byte to take
  std::int16_t write_index;    // where the next received byte goes
  std::int16_t unread;         // the bytes between them, 0 to 1023
  std::int16_t xoff_received;  // 1 from the unit's XOFF to its XON
  std::int16_t xoff_sent;      // 1 from the program's XOFF to its XON
};
rx_state rx_now();

// Takes the port's line with an empty ring. 1; 1 also in test mode, where
// there is no line; -1 when the device was refused (reported).
std::int16_t rs_install();
// Sets the line raw at the speed and format. 0, an rs_init_error code with
// the line untouched, or RS_LINE_REFUSED.
int rs_init_port(std::int16_t baud, std::int16_t data_bits, std::int16_t stop_bits,
                 std::int16_t parity);
// Puts the line back as it was found. Nothing when it is not open.
void rs_restore();
// The number of unread bytes, 0 to 1023; sends XOFF or XON as above.
std::int16_t rx_level();
// The oldest unread byte. Call only after rx_level() gave 1 or more.
std::uint8_t rx_take();
// Sends a byte as described above. A hold of more than SEND_HOLD_LIMIT
// seconds is reported on the error stream ("rs_send_byte: the unit has held
// the line with XOFF for more than 10 seconds\n"). With stop_when_held (a
// maintenance job) the send then stops and returns -2, and every further
// send returns -2 at once until the unit's XON (reported when it comes:
// "rs_send_byte: the unit sent XON after N seconds\n"); without it (the
// timer) the wait goes on, and its end is reported ("rs_send_byte: the unit
// sent XON after N seconds; sending goes on\n"). 1 when sent; RS_LOST.
std::int16_t rs_send_byte(std::uint8_t ch, bool stop_when_held = false);

// Sends the n bytes as one write: the unit's XOFF is looked for and waited
// out before it, as rs_send_byte does for its byte (the firing of a key
// code, whose CR, code and CR go out together). 1, -2, RS_LOST as above.
std::int16_t rs_send_bytes(const std::uint8_t* bytes, std::size_t n, bool stop_when_held = false);

// Waits until the PC clock reaches until_ns (platform/pc_clock.h), reading
// the line into the ring meanwhile. 1 at the deadline; RS_LOST. Inside a
// wait that may be ended early (the timer's, platform/loop.h) it also
// returns 1 as soon as that wait is ended (a control request, a reload).
std::int16_t rs_wait(std::int64_t until_ns);
// The timer's wait to the second of a firing: rs_wait(until_ns), with
// the n bytes armed to go at its deadline (platform/loop.h): when the wait
// ends on its deadline and nothing else came, and the unit holds no XOFF,
// they go to the line at that very instant. 2 when they went; 1 when the
// wait ended without sending them (early, for a request; or at the deadline
// where the loop does not send: the caller then sends them itself, looking
// for the unit's XOFF first); RS_LOST. When they went, *sent_at_ns (if
// given) says when, on the PC clock. With after_sent, the byte `after`
// goes too once the bytes are on the wire, when nothing came meanwhile
// (platform/loop.h: deadline_send's after): *after_sent says whether it went.
std::int16_t rs_wait_sending(std::int64_t until_ns, const std::uint8_t* bytes, std::size_t n,
                             std::int64_t* sent_at_ns = nullptr, std::uint8_t after = 0,
                             bool* after_sent = nullptr);
// The caller takes at least the next n bytes before it sends anything (a
// reply's block of items, the CR LF that ends a line). While the ring is empty and such bytes are
// still to come, rs_wait_for_byte gathers them at the line's pace (tty char_ns): it sleeps for the
// time the line needs for them, up to the XOFF mark, and reads them in one go, instead of waking at
// each byte; a hang-up still ends the sleep. Each byte taken counts; a send ends it. On a line
// without a speed (a test's) nothing changes.
void rs_expect(int n);
// The same when the line is still sending: a read took bytes in less than
// two character times ago and nothing was sent since (the next line of a
// reply that goes on).
void rs_expect_while_streaming(int n);
// Waits until a byte waits in the ring or the PC clock reaches until_ns.
// 1 when a byte waits, 0 at the deadline, RS_LOST. At the deadline what the
// line already holds is taken in first: a program that was stopped past its
// deadline finds the reply that waited meanwhile.
std::int16_t rs_wait_for_byte(std::int64_t until_ns);
// Waits, at most limit_ms, until the bytes sent have left the host (the
// line's output queue is empty), reading the line meanwhile and watching it,
// and 100 ms more for a unit that drops the line at what it got:
// 1 when they left and the line is still there, 0 when they had not left by
// the limit, RS_LOST when the line went away (reported). 1 at once when no
// line is open (test mode) or the host cannot tell.
std::int16_t rs_drain(int limit_ms);

// True once the line went away.
bool rs_lost();

// Puts the port's data back as at program start (tests).
void rs_reset();
// The same, with the empty ring's indices placed at `at` (tests: a ring
// whose next bytes go past its end), 0 to RX_RING_SIZE - 1.
void rs_reset_at(std::int16_t at);

}  // namespace keytimer
