/*
 * Plays the serial port in memory: writes go to a log and a callback, reads drain a queue, and
 * flags make opening, setting or transfer fail. Instances form a stack through the line each one
 * found at construction, so they must be destroyed in reverse order.
 */
#include "testing/fake_line.h"

#include <cstdio>

#include "line/port.h"
#include "platform/console.h"

namespace keytimer::testing {
namespace {

fake_line* current = nullptr;

}  // namespace

fake_line::fake_line() : before_(current) {
  current = this;
  set_port_line(this);
}

fake_line::~fake_line() {
  // The line installed before this one (a test's own inside a fixture's)
  // comes back.
  current = before_;
  set_port_line(before_);
}

fake_line* fake_line::installed() {
  return current;
}

void fake_line::configure(const platform::line_config& config) {
  config_ = config;
}

line_backend::open_result fake_line::open() {
  // Opening an open line changes nothing: a lost one stays lost until restore() closes it and
  // open() runs again.
  if (open_) return opened;
  if (config_.optional) return absent;
  if (refuse_open) {
    err_error("open_tty: tty device fake is held by another program\n");
    return refused;
  }
  open_ = true;
  lost_ = false;
  ++opens;
  return opened;
}

bool fake_line::set(const line_format& format) {
  const int baud = format.baud;
  if (refuse_settings) {
    err_error("set_line: tty device fake did not take the settings (speed %d)\n", baud);
    return false;
  }
  char text[32];
  // Parity 0, 1 and 2 pick N, O and E.
  std::snprintf(text, sizeof text, "%d %d%c%d", baud, format.data_bits, "NOE"[format.parity % 3],
                format.two_stop ? 2 : 1);
  raw = text;
  return true;
}

void fake_line::flush_input() {
  input.clear();
  ++flushes;
}

long fake_line::write(const std::uint8_t* bytes, std::size_t n, const char* operation) {
  if (!open_ || lost_) return -1;
  if (gone) {
    report_lost(operation, "Input/output error");
    return -1;
  }
  ++writes;
  // A write may be partial: with room for 3, a write of 10 logs 3 bytes and returns 3.
  std::size_t k = n < write_room ? n : write_room;
  for (std::size_t i = 0; i < k; ++i) {
    sent.push_back(static_cast<char>(bytes[i]));
    // The callback may inject an answer here, so input can fill before write returns.
    if (on_send) on_send(bytes[i]);
  }
  return static_cast<long>(k);
}

long fake_line::read(std::uint8_t* bytes, std::size_t n, const char* operation) {
  if (!open_ || lost_) return -1;
  ++reads;
  // Bytes that arrived before the hang-up are still delivered; only an empty queue reports the
  // loss.
  if (input.empty() && gone) {
    report_lost(operation, "hang-up");
    return -1;
  }
  std::size_t k = 0;
  while (k < n && !input.empty()) {
    bytes[k++] = input.front();
    input.pop_front();
  }
  return static_cast<long>(k);
}

void fake_line::report_lost(const char* operation, const char* reason) {
  // The flag limits the message to one per opening, however many calls fail.
  if (lost_) return;
  lost_ = true;
  err_error("%s: tty device fake went away (%s)\n", operation, reason);
}

void fake_line::restore() {
  // Restoring twice counts as one close.
  if (!open_) return;
  open_ = false;
  ++closes;
}

void fake_line::inject(std::uint8_t byte) {
  input.push_back(byte);
}

void fake_line::inject(const std::string& bytes) {
  input.insert(input.end(), bytes.begin(), bytes.end());
}

}  // namespace keytimer::testing
