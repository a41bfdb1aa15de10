// The serial line: the host's tty device that leads to the unit.
//
// Principles of operation
//
// The start-up hands the line what it needs of the run settings once
// (configure): the name and whether the device is optional (test mode).
// The name: "AUX" (the default) and "COM1" to "COM4" (in any case, as DOS
// took them) are /dev/ttyS0 to /dev/ttyS3; any other text is a path (a
// symbolic link is followed).
//
// open() takes the device for this program before anything is changed: open
// with O_NOCTTY (it never becomes the controlling terminal, so its hang-up
// cannot signal the program) and O_NONBLOCK (reads and writes never wait:
// every wait is the loop's, platform/loop.h), an exclusive
// flock(LOCK_EX|LOCK_NB) (other programs that lock the device see it held),
// then TIOCEXCL (further opens fail, but for the superuser). The settings
// found are kept. A device that cannot be opened, one that another program
// holds and one that is not a terminal each give a message naming the device
// and the reason, and open() says refused: the caller gives up. A device
// once refused is not tried again until it is configured again. In test mode
// nothing is sent or received, so the device is not opened at all: open()
// gives absent and the run goes on without it (its lock, its settings and
// its bytes stay with whoever has them).
//
// set_raw() sets the line raw at the speed and format asked, CLOCAL|CREAD,
// with no IXON, IXOFF, IXANY or CRTSCTS (the program does its own flow
// control, and XON and XOFF must reach it), bytes with a parity or framing
// error dropped by the host (IGNPAR), and reads the settings back: a device
// that did not take them is reported. Without set_raw (-no_rsinit) the line
// is used as the user set it with stty.
//
// Opening registers the close with platform::at_process_end, so that every
// end of the program (exit path, Ctrl-C answered Y, SIGTERM, SIGHUP) drains
// the output for at most drain_limit_ms, discards what is still queued then,
// puts the settings found back, gives up the lock and closes the device:
// `stty -a` reads the same before and after a run. An end whose last bytes
// could not go out says so: "close_tty: tty device NAME went away (hang-up);
// the last bytes sent may not have reached it" when the line has hung up by
// then and nothing reported it yet, "close_tty: tty device NAME did not take
// the last N bytes in 3 seconds; they were dropped" when the drain ran out.
//
// A device that goes away while in use (a USB adapter pulled out: a read
// gives end of file, EIO or a hang-up; a write fails) is reported once,
// "<operation>: tty device NAME went away (REASON)", and the read or write
// says lost; what to do then is the caller's. Once the close has begun, a
// failing read or write is the close's doing and is not reported.
//
// The port (line/port.h) reaches the tty through its backend of the line's
// interface (line/line_backend.h), and tests install a line of their own
// there, in place of the tty's. The loop watches current_line(): the host's
// tty, unless a line over another host device is set (set_line) while it
// is open.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace keytimer::platform {

// The path that a ttydev name stands for.
std::string tty_path(const char* ttydev);
// A device path as one file name: its path under /dev (else the whole path,
// its first "/" too) with "/" as "-", and "-", "\" and control bytes as
// \xNN, as systemd-escape writes them ("ttyUSB0", "crossam2-a" for
// /dev/crossam2/a, "crossam2\x2da" for /dev/crossam2-a, "-x-a" for /x/a).
// Two paths never share a name (a relative one is taken from the working
// folder, "//" as "/"). Names each unit's socket and state file.
std::string device_file_name(const std::string& path);

// What the start-up hands the line of the run settings.
struct line_config {
  std::string ttydev = "AUX";  // the name as given (-tty)
  bool optional = false;       // test mode: the device is not opened at all
};

class line {
 public:
  virtual ~line() = default;

  // Takes the settings for the next open (the line must be closed), and
  // forgets a refusal.
  virtual void configure(const line_config& config) = 0;
  virtual const line_config& config() const = 0;

  enum open_result {
    opened,   // the line is open (it was already, or is now)
    absent,   // no line: test mode, or refused before
    refused,  // refused now, after its message
  };
  virtual open_result open() = 0;
  virtual bool is_open() const = 0;
  // The descriptor the loop polls; -1 for a line that has none (a test's).
  virtual int fd() const = 0;

  // Raw, the speed and the format (data bits 5 to 8, parity 0 none, 1 odd,
  // 2 even, one or two stop bits), read back. False after a message naming
  // the setting the device did not take.
  virtual bool set_raw(int baud, int data_bits, bool two_stop, int parity) = 0;
  // Drops what waits in the input queue.
  virtual void flush_input() = 0;

  // Without waiting: the bytes written (0 when the output queue is full), or
  // -1 when the line went away (reported, named after `operation`).
  virtual long write_some(const std::uint8_t* bytes, std::size_t n, const char* operation) = 0;
  // Without waiting: the bytes read (0 when none waits), or -1 when the line
  // went away (reported, named after `operation`).
  virtual long read_some(std::uint8_t* bytes, std::size_t n, const char* operation) = 0;
  // The bytes written that the host still holds to send (0 once they have
  // left), or -1 when it cannot tell.
  virtual long output_queued() = 0;
  // Nanoseconds one character takes on the wire at the line's speed and
  // format (start bit, data bits, parity, stop bits), as the line is set
  // now; 0 when it has no speed (a test's line), and the port then waits
  // for each byte as it comes.
  virtual std::int64_t char_ns() { return 0; }
  // Reports the line gone ("<operation>: tty device NAME went away
  // (REASON)"), once, unless the close has begun.
  virtual void report_lost(const char* operation, const char* reason) = 0;
  // True once the line went away (reported).
  virtual bool lost() const = 0;

  // Drains, restores the settings found, unlocks and closes. Nothing when
  // not open.
  virtual void close() = 0;
};

// The host's tty, as described above.
class tty : public line {
 public:
  static constexpr int drain_limit_ms = 3000;

  void configure(const line_config& config) override;
  const line_config& config() const override { return config_; }
  open_result open() override;
  bool is_open() const override { return fd_ >= 0; }
  int fd() const override { return fd_; }
  // The name as shown in messages ("/dev/ttyS0 (AUX)").
  const std::string& name() const { return name_; }
  bool set_raw(int baud, int data_bits, bool two_stop, int parity) override;
  void flush_input() override;
  long write_some(const std::uint8_t* bytes, std::size_t n, const char* operation) override;
  long read_some(std::uint8_t* bytes, std::size_t n, const char* operation) override;
  long output_queued() override;
  std::int64_t char_ns() override;
  void report_lost(const char* operation, const char* reason) override;
  bool lost() const override { return lost_; }
  void close() override;

 private:
  std::int64_t char_ns_ = -1;  // -1: to be read from the line's settings
  int fd_ = -1;
  std::string name_;
  line_config config_;
  bool failed_ = false;  // an open that failed is not tried again until configure
  bool close_registered_ = false;
  bool closing_ = false;
  bool lost_ = false;
  termios saved_{};  // the settings found
};

// The host's tty of the process.
tty& host_tty();
// The line of the process: the host's tty unless a test installed another.
line& current_line();
// Installs another line (tests); nullptr puts back the host's tty.
void set_line(line* l);

}  // namespace keytimer::platform
