// Serial character and line I/O: the program's traffic with the unit.
//
// Principles of operation
//
// Both serial paths go through the port (line/port.h), chosen by
// run_settings.no_rsinit:
//
//   driver path (no_rsinit clear): rs_open sets the line raw at 9600 baud
//     8N1; receiving has a time-out.
//   auxiliary-device path (no_rsinit set): the line as the user set it with
//     stty (opened on first use, nothing set). There is no time-out: a
//     read waits until the unit sends (Ctrl-C, SIGTERM still end it).
//
// The run settings are read afresh on every call: in test mode nothing is
// sent or received (the receives return 0 at once); in debug mode every
// character sent is echoed on the error stream; in slow mode my_fputs pauses
// after each character (also in test mode).
//
// The receive time-out runs on the PC clock in whole seconds. A receive call
// sets one deadline, the first time it finds the ring empty, at that
// reading + receive_timeout, and gives up once a reading is past it: after
// more than 4 and at most 5 seconds of waiting, whatever arrived meanwhile.
// A byte that already waits is taken without reading the clock. Meanwhile
// the call waits in the loop (rs_wait_for_byte), so waiting costs no CPU,
// and a fake clock makes a time-out take no time at all. A time-out is
// declared only once what the line already holds has been taken in: a
// program that was stopped (Ctrl-Z, SIGSTOP, a loaded machine) past its
// deadline first takes in the reply that waited meanwhile.
//
// XON and XOFF from the unit are flow control, not text: the port acts on
// them, and the receives drop them (on both paths), so "\x11Ok\r\n" reads
// as the line "Ok\r\n".
//
// A line that is refused or goes away has been reported by the tty; every
// operation then gives RS_LOST (line/port.h) at once, and the callers pass
// it up without a word of their own: the run ends with status 1.
//
// Results are the system's small integers: 1 done, 0 in test mode, -2 on a
// receive time-out, RS_LOST. A send fails only in a job
// (the held-send rule below: stops) whose send the unit held with XOFF for more
// than 10 seconds: it
// returns -2 and the bytes after it are not sent (line/port.h); the
// job's next receive then times out. The timer's sends wait on.
//
//   rs_open          takes the line and sets 9600 baud 8N1 (driver path)
//   my_fputc         sends one byte (any byte), echoed in debug mode
//   my_fputs         sends a string, with the slow pause, echoed in debug mode
//   my_fgetc         receives one byte
//   my_fgets         receives one line (up to and with its LF)
//   rx_flush         drops what waits in the ring (driver path only)
//   aux_putc/getc    one byte out, one byte in without a time-out
//   hex_field_value  a hexadecimal field as a number, as the unit's counts are
//   slow_pause       the pause after a character in slow mode (about 10 ms)
//   send_one_byte    the send step of every byte
//   send_bytes       the send loop of every string and block
#pragma once

#include <cstddef>
#include <cstdint>

namespace keytimer {

// Receive time-out, seconds of the system clock.
constexpr int receive_timeout = 4;

// What a send does when the unit holds it with XOFF for more than 10
// seconds: a job's send stops, the timer's waits on. The run hands its job's
// rule (program/jobs.h) to the line once, when the job starts; a request
// that the running timer carries out as a job sends under the job's rule
// for its length (held_send_scope), and the timer's own rule comes back
// after it. Waits on until a rule is handed.
enum class held_send { waits_on, stops };
void set_held_send_rule(held_send rule);
held_send held_send_rule();
class held_send_scope {
 public:
  explicit held_send_scope(held_send rule) : before_(held_send_rule()) { set_held_send_rule(rule); }
  ~held_send_scope() { set_held_send_rule(before_); }
  held_send_scope(const held_send_scope&) = delete;
  held_send_scope& operator=(const held_send_scope&) = delete;

 private:
  held_send before_;
};

// Opens the line: rs_install, then on the driver path rs_init_port(9600, 8,
// 1, 0). Also in test mode (where there is no line). May run again (a
// retried connection). 1, or RS_LOST when the line was refused.
std::int16_t rs_open();
// Sends the low byte of ch; in debug mode prints
// "my_fputc: CPU    (%2x) --> RS-232C: %c\n" with the byte. 1, or -2 when
// the byte could not go (above).
std::int16_t my_fputc(int ch);
// Sends each byte of str up to its NUL; after each, the slow pause in slow
// mode and "my_fputs: CPU    (%2x) --> RS-232C: %c\n" in debug mode.
// 1, or -2 when a byte could not go (the rest is not sent).
std::int16_t my_fputs(const char* str);
// The byte received (0 to 255, never XON or XOFF); -2 on time-out ("my_fgetc: time out
// error\n" in debug mode); 0 at once in test mode.
std::int16_t my_fgetc();
// Stores received bytes in buf until an LF has been stored or len - 1 bytes
// are in, then a NUL; returns 1. -2 on time-out (one deadline for the whole
// line; "my_fgets: time out error\n" in debug mode): buf then holds the bytes
// so far, without a NUL. 0 at once in test mode, buf untouched. A len of 1
// or less stores only the NUL (none for 0 or less) and reads nothing.
std::int16_t my_fgets(char* buf, int len);
// Takes and drops bytes until the ring is empty (may send XON meanwhile).
void rx_flush();
// Sends the byte as send_one_byte does.
void aux_putc(std::uint8_t ch);
// Waits for the next byte of the line, without a time-out (XON and XOFF
// included); 0 at once in test mode, and when the line is gone (rs_lost).
std::uint8_t aux_getc();
// The value of the first `count` characters of text (fewer when the text
// is shorter) read as hexadecimal, as the system always read it: each byte,
// unsigned, gives byte - 48 up to '9', byte - 55 up to 'F', byte - 87
// above, so "3F" and "3f" give 63; no check for other characters; the first
// byte counts even when it is the terminator, so an empty text gives -48.
// 16-bit arithmetic, wrapping. count is taken as 0 to 1023.
std::int16_t hex_field_value(const char* text, int count);
// The slow-mode pause: about 10 ms (the clock's pause_ms, in the loop), what
// the original's busy wait took.
void slow_pause();
// Sends one byte as my_fputs does (path chosen by no_rsinit; nothing in test
// mode), without echo or pause. 1, or -2 when it could not go.
std::int16_t send_one_byte(std::uint8_t ch);
// The send loop of every string and block: each of the n bytes as
// send_one_byte sends it, then the slow pause in slow mode, then, when
// `echo` names the operation, "ECHO: CPU    (%2x) --> RS-232C: %c\n" in
// debug mode (nullptr: never echoed, as the device phrase). 1, or -2 at the
// first byte that could not go; the rest is not sent.
std::int16_t send_bytes(const std::uint8_t* bytes, std::size_t n, const char* echo);
// A text as my_fputs sends it, but in one write when nothing asks for the
// bytes one by one (no slow mode): the firing of a key code. The debug echo
// is the same ("my_fputs: ..." for each byte).
std::int16_t my_fputs_at_once(const char* str);
// The timer's wait to the PC clock's until_ns (rs_wait) with
// the text armed to go at its deadline, at that very instant
// (rs_wait_sending): 2 when it went (with the same debug echo); 1 when the
// wait ended without it (the caller then sends it, my_fputs_at_once);
// RS_LOST; *sent_at_ns (if given) when it went, on the PC clock. Nothing is
// armed where the bytes go one by one (slow mode), or none go at all (-T).
// With after_sent, the byte `after` (a firing's closing CR) goes too once
// the text is on the wire, when the line stayed quiet meanwhile:
// *after_sent says whether it went (never in debug mode, whose echo keeps
// its order: the caller then sends it).
std::int16_t my_fputs_at_deadline(const char* str, std::int64_t until_ns,
                                  std::int64_t* sent_at_ns = nullptr, char after = 0,
                                  bool* after_sent = nullptr);

}  // namespace keytimer
