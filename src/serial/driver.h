// The serial port driver: the PC-9801's built-in RS-232C port, run by the
// program itself rather than by the system's serial services.
//
// Principles of operation
//
// The port is an 8251A USART (data 0x30, control/status 0x32) clocked by
// counter 2 of the 8253 (0x75, control 0x77). Its receive-ready interrupt is
// IRQ 4 of the master 8259A (0x00, mask 0x02) on vector 0x0C, enabled by bit
// 0 of the 8255's port C (bit set/reset at 0x37). Every port write goes
// through port_out, which follows it with io_delay; the ports reach the
// machine through platform::current_bus().
//
// Reception is interrupt-driven. rs_rx_interrupt, installed at vector 0x0C,
// puts every received byte into rx_ring, a ring of 1024 bytes. The handler
// alone writes rx_write_index and xoff_received; rx_take alone writes
// rx_read_index. Each is a single 16-bit word (an atomic with
// acquire/release order: the handler runs on the host's receive thread), so
// the ring needs no lock. Equal indices mean an empty ring, so it holds at
// most 1023 unread bytes. The ring never overwrites unread bytes: a byte
// that arrives while 1023 wait is dropped and counted in rx_dropped (debug
// mode says so once for each run of dropped bytes). The unit's XON and XOFF
// still act on xoff_received when their byte is dropped, so a full ring
// cannot leave the program waiting for an XON it threw away.
//
// Transmission is polled: a byte waits for the transmitter-ready bit. Flow
// control is XON/XOFF both ways. rx_level, called by the handler after every
// interrupt and by every reader that polls, sends XOFF (0x13) on every call
// while more than 682 bytes wait and XON (0x11) once when fewer than 341
// wait after an XOFF; it tells the bus each time (hold_input), so that a
// host bus keeps every byte that comes after the XOFF in the host until the
// XON, and a peer that writes faster than the line loses nothing.
// rs_send_byte waits while the unit has sent XOFF (reported after 10 s). The
// program's own XON and XOFF never wait for the unit's XON (that XON would
// come through the very handler that is waiting). The main program and the
// handler share one transmitter: a lock (re-entrant, so that the handler may
// send its flow-control byte in the middle of a send of the same thread, as
// an interrupt would) makes each byte's wait for the transmitter and its
// write one step, so the two senders never interleave. No wait spins: the
// waits for XON and for the transmitter sleep on the bus's events (raised
// by the handler and the transmitter) or until the next second of the PC
// clock.
//
// rs_install hooks the handler; a second rs_install keeps the vector and
// mask that the first one saved, so rs_restore always puts back what was
// there before the program. rs_install makes rs_restore the exit path's
// port_restore, so the program never ends with the port hooked.
//
// Baud rates: counter 2 runs at 1,996,800 Hz when bit 5 of port 0x42 is set,
// at 2,457,600 Hz when it is clear; the 8251A divides by 16. 19200 baud has
// no whole divisor at 1,996,800 Hz (6.5), so rs_init_port refuses it there
// with 0xF2 and touches nothing, instead of running the line at 9600 baud.
#pragma once

#include <atomic>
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

// rs_init_port's refusals, tested in this order.
enum rs_init_error : int {
  RS_BAD_BAUD = 0xF2,       // none of 300..19200 (or 19200 at 1,996,800 Hz)
  RS_BAD_DATA_BITS = 0xF3,  // not 7 or 8
  RS_BAD_STOP_BITS = 0xF4,  // not 1 or 2
  RS_BAD_PARITY = 0xF5,     // not 0 (none), 1 (odd) or 2 (even)
};

// The driver's data; all zero when the program starts.
extern std::uint8_t rx_ring[RX_RING_SIZE];
extern std::atomic<std::int16_t> rx_write_index;  // written by the handler only
extern std::atomic<std::int16_t> rx_read_index;   // written by rx_take only
extern std::atomic<std::int16_t> xoff_received;   // the unit sent XOFF
extern std::atomic<std::int16_t> xoff_sent;       // the program sent XOFF
// Bytes dropped because the ring was full, since the start.
extern std::atomic<std::uint32_t> rx_dropped;

// A short busy delay after a port access (two calls of an empty routine).
void io_delay();
// Writes the byte to the port, then io_delay.
void port_out(std::uint16_t port, std::uint8_t value);
// Reads the port, then io_delay.
std::uint8_t port_in(std::uint16_t port);

// Programs counter 2 and the 8251A. Returns 0, or an rs_init_error code
// with no port touched (port 0x42 is read only once the arguments passed).
int rs_init_port(std::int16_t baud, std::int16_t data_bits, std::int16_t stop_bits,
                 std::int16_t parity);
// Hooks rs_rx_interrupt at vector 0x0C, enables the receive interrupt,
// unmasks IRQ 4 and sets port_restore to rs_restore. The first call saves
// the vector and the mask; later calls keep them.
void rs_install();
// Puts the receive interrupt off, the mask and vector 0x0C back. Does
// nothing when not installed (never, or already restored).
void rs_restore();
// The number of unread bytes, 0 to 1023; sends XOFF or XON as above.
std::int16_t rx_level();
// The oldest unread byte. Call only after rx_level() gave 1 or more.
std::uint8_t rx_take();
// Sends a byte: waits while the unit has sent XOFF, then for the
// transmitter. A hold of more than SEND_HOLD_LIMIT seconds is reported on
// the error stream ("rs_send_byte: the unit has held the line with XOFF for
// more than 10 seconds\n"). With stop_when_held (the maintenance jobs) the
// send then stops and returns -2, and every further send returns -2 at once
// until the unit's XON (the handler reports it when it comes: "rs_send_byte:
// the unit sent XON after N seconds\n"); without it (the timer) the wait
// goes on, and its end is reported ("rs_send_byte: the unit sent XON after
// N seconds; sending goes on\n"). Ctrl-C and SIGTERM still end any wait.
// 1 when sent.
std::int16_t rs_send_byte(std::uint8_t ch, bool stop_when_held = false);
// The receive interrupt handler (vector 0x0C): one status read; on a line
// error the byte is read and dropped and the port gets 0x37 then 0x35; else
// a received byte goes into the ring. Then rx_level, then end of interrupt.
void rs_rx_interrupt();

// Puts the driver's data back as at program start (not installed, empty
// ring, flags clear) and takes rs_restore off port_restore. Installing a
// bus (platform::set_bus, as tests do) calls it: a new bus is a new machine.
void rs_reset();

}  // namespace keytimer
