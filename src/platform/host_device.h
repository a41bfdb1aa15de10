// The host serial device: the one real line of both serial paths.
//
// Principles of operation
//
// The start-up hands the device what it needs of the run settings once
// (configure): the name and whether the device is optional (test mode).
// The name: "AUX" (the default) and "COM1" to "COM4" (in any case, as DOS
// took them) are /dev/ttyS0 to /dev/ttyS3; any other text is a path (a
// symbolic link is followed).
//
// The device is opened on first use, by the host bus or the host auxiliary
// device, and both then share it. Opening takes it for this program before
// anything is changed: open with O_NOCTTY (it never becomes the controlling
// terminal, so its hang-up cannot signal the program), an exclusive
// flock(LOCK_EX|LOCK_NB) (other programs that lock the device see it held),
// then TIOCEXCL (further opens fail, but for the superuser). The settings
// found are kept. A device that cannot be opened, one that another program
// holds and one that is not a terminal each give a message naming the device
// and the reason; the caller then ends the program with status 1 through the
// exit path (holding no lock: the exit path's restore comes back to the bus,
// and finds no device). A device once refused is not tried again until it
// is configured again. In test mode nothing is sent or received, so the
// device is not opened at all: open() gives absent and the run goes on
// without it (its lock, its settings and its bytes stay with whoever has
// them).
//
// Opening registers the close with platform::at_process_end, so that every
// end of the program (exit path, Ctrl-C answered Y, SIGTERM, SIGHUP) drains
// the output for at most drain_limit_ms, discards what is still queued then, puts the
// settings found back, gives up the lock and closes the device: `stty -a`
// reads the same before and after a run. An end whose last bytes could not
// go out says so: "close_tty: tty device NAME went away (hang-up); the last
// bytes sent may not have reached it" when the line has hung up by then and
// nothing reported it yet, "close_tty: tty device NAME did not take the last
// N bytes in 3 seconds; they were dropped" when the drain ran out.
//
// A device that goes away while in use (a USB adapter pulled out: a read
// gives end of file, EIO or a hang-up; a write fails) gives a message naming
// the device and the reason, then the lost action: by default the exit path
// with status 1. It may be reported from the receive thread; the exit path
// may run on any thread. Once the end has begun, a failing read or write is
// the close's doing and is not reported.
//
//   host_device_path   the path a ttydev name stands for
//   configure          the name, optional (test mode)
//   open               take the device (if not yet): opened, absent or refused
//   is_open / fd       whether it is open; its file descriptor
//   set_line           raw line settings from the 8251A's mode and the baud rate
//   set_modem_lines    DTR and RTS (nothing on a device without modem lines)
//   flush_input        drops what waits in the input queue
//   write_byte         one byte; sleeps (in poll) while the output queue is full
//   report_lost        the device went away: message, then the lost action
//   close              drain, restore, unlock, close (the end-of-process action)
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace keytimer::platform {

// The path that a ttydev name stands for.
std::string host_device_path(const char* ttydev);

// The line the 8251A was told to run.
struct line_settings {
  int baud = 9600;
  int data_bits = 8;  // 5 to 8
  int parity = 0;     // 0 none, 1 odd, 2 even
  bool two_stop = false;
};

// What the start-up hands the host device of the run settings.
struct host_device_settings {
  std::string ttydev = "AUX";  // the name as given (-tty)
  bool optional = false;       // test mode: the device is not opened at all
};

class host_device {
 public:
  static constexpr int drain_limit_ms = 3000;

  // Takes the settings for the next open (the device must be closed), and
  // forgets a refusal.
  void configure(const host_device_settings& settings);
  const host_device_settings& settings() const { return settings_; }

  enum open_result {
    opened,   // the device is open (it was already, or is now)
    absent,   // no device: test mode, or refused before
    refused,  // refused now, after its message: the caller ends the program
  };
  // Opens the configured device unless it is open or was refused.
  open_result open();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The name as shown in messages ("/dev/ttyS0 (AUX)").
  const std::string& name() const { return name_; }

  // Sets the line raw with these settings and reads them back. Returns
  // false (after a message naming the setting) when the device did not take
  // them.
  bool set_line(const line_settings& line);
  void set_modem_lines(bool dtr, bool rts);
  void flush_input();
  // Writes one byte; a write that fails reports the device lost, named
  // after `operation`.
  void write_byte(std::uint8_t byte, const char* operation);

  // The device went away: prints "<operation>: tty device NAME went away
  // (REASON)" and runs the lost action (unless the end has begun).
  void report_lost(const char* operation, const char* reason);

  // Runs before the device is closed (the host bus stops its receive
  // thread).
  std::function<void()> before_close;

  // Drains, restores the settings found, unlocks and closes. Nothing when
  // not open.
  void close();
  // True once close has begun.
  bool closing() const { return closing_; }

 private:
  std::atomic<int> fd_{-1};
  std::string name_;
  host_device_settings settings_;
  // An open that failed is not tried again until configure.
  bool failed_ = false;
  bool close_registered_ = false;
  std::atomic<bool> closing_{false};
  termios saved_{};  // the settings found
};

// The process's host device.
host_device& the_host_device();

// What a lost device does after its message: by default
// exit_program(end::line_gone).
// Tests set another (nullptr puts back the default).
void set_device_lost_action(void (*action)());

}  // namespace keytimer::platform
