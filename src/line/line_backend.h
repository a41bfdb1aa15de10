// The line to the unit, as the port (line/port.h) uses it: one interface,
// and a backend for each kind of line behind it.
//
// Principles of operation
//
// The port owns what the line carries: the receive ring, the XON and XOFF
// of both sides, the waits. A backend only moves bytes between the port and
// a device, never waits, and keeps nothing the port needs to know of, but
// for the device's own state (open, gone). The port's line is the host's tty
// (tty_line(), over platform/tty.h) unless another was installed
// (set_port_line): the tests put their fake line there
// (testing/fake_line.h), and so can any other kind of line (one through a
// device server on the network, say).
//
// What a backend does:
//
//   configure  takes the device's name as the user gave it (-tty: "AUX", a
//              path, or whatever names the device to that kind of line) and
//              whether test mode makes it optional; forgets a refusal.
//   open       takes the device, keeping what has to be put back: opened
//              (now, or it was), absent (test mode, where nothing is opened,
//              or refused before), refused (now, after its own message
//              naming the device and the reason).
//   set        sets the unit's speed and format (9600 8N1), read back where
//              the device can tell: false after a message naming what the
//              device did not take. flush_input then starts the line fresh.
//   read       without waiting, into the stretch of the port's ring it is
//              given: the bytes read, 0 when none wait, -1 when the line
//              went away (reported).
//   write      without waiting: the bytes taken, 0 when the device's output
//              queue is full, -1 when the line went away (reported).
//   output_queued  what the device still holds to send, for the port's
//              drain (0 once it has gone, -1 when it cannot tell).
//   char_ns    one character's time on the wire at the speed set, 0 when
//              the line has no speed of its own.
//   fd         the descriptor the loop watches (platform/loop.h): readable
//              when bytes wait, writable when the output queue has room, a
//              hang-up when the line goes away; -1 for a line with none (a
//              test's, which the fake clock asks itself). The loop watches
//              the host's side of the line, platform::current_line(): the
//              tty's; a backend over another host device hands the loop its
//              own there (platform::set_line) while it is open.
//   report_lost  says once, in the backend's own words, that the line went
//              away ("rs_receive: tty device /dev/ttyUSB0 went away
//              (hang-up)"; a line to a device server names its address),
//              after which lost() is true and reads and writes give -1.
//   restore    drains, puts the device back as it was found and lets it go
//              (for the tty: `stty -a` reads the same before and after a
//              run). Nothing when it is not open. After it the line is
//              closed and no longer lost.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/tty.h"

namespace keytimer {

// The unit's speed and format on a line.
struct line_format {
  int baud = 9600;
  int data_bits = 8;  // 5 to 8
  bool two_stop = false;
  int parity = 0;  // 0 none, 1 odd, 2 even
};

class line_backend {
 public:
  virtual ~line_backend() = default;

  // The name as given, and whether test mode makes the device optional.
  virtual void configure(const platform::line_config& config) = 0;
  virtual const platform::line_config& config() const = 0;

  enum open_result { opened, absent, refused };
  virtual open_result open() = 0;
  virtual bool is_open() const = 0;
  virtual int fd() const = 0;

  virtual bool set(const line_format& format) = 0;
  virtual void flush_input() = 0;

  // `operation` names the step in the message of a line gone away.
  virtual long read(std::uint8_t* bytes, std::size_t n, const char* operation) = 0;
  virtual long write(const std::uint8_t* bytes, std::size_t n, const char* operation) = 0;
  virtual long output_queued() = 0;
  virtual std::int64_t char_ns() { return 0; }

  virtual void report_lost(const char* operation, const char* reason) = 0;
  virtual bool lost() const = 0;

  virtual void restore() = 0;
};

// The host's tty (platform/tty.h) as the port's line.
line_backend& tty_line();

}  // namespace keytimer
