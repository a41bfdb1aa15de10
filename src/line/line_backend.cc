/*
 * Passes the port's calls straight through to the host's tty and hands out the one object that
 * does so. It holds no data members, so a change made directly on platform::host_tty() shows
 * through tty_line() at once, and the other way round.
 */
#include "line/line_backend.h"

namespace keytimer {
namespace {

// The host's tty as a backend: every operation is the tty's own (its
// messages, its locking, its settings found and put back).
class tty_backend : public line_backend {
 public:
  void configure(const platform::line_config& config) override { tty().configure(config); }
  const platform::line_config& config() const override { return tty().config(); }
  open_result open() override {
    // The two enums are separate types, so each result is matched by name and their numeric values
    // need not agree.
    switch (tty().open()) {
      case platform::line::opened:
        return opened;
      case platform::line::absent:
        return absent;
      case platform::line::refused:
        break;
    }
    // Reached by the break above and by a value that no case names, so an unexpected result counts
    // as a refusal, not as an open line.
    return refused;
  }
  bool is_open() const override { return tty().is_open(); }
  int fd() const override { return tty().fd(); }
  bool set(const line_format& f) override {
    return tty().set_raw(f.baud, f.data_bits, f.two_stop, f.parity);
  }
  void flush_input() override { tty().flush_input(); }
  long read(std::uint8_t* bytes, std::size_t n, const char* operation) override {
    return tty().read_some(bytes, n, operation);
  }
  long write(const std::uint8_t* bytes, std::size_t n, const char* operation) override {
    return tty().write_some(bytes, n, operation);
  }
  long output_queued() override { return tty().output_queued(); }
  std::int64_t char_ns() override { return tty().char_ns(); }
  void report_lost(const char* operation, const char* reason) override {
    tty().report_lost(operation, reason);
  }
  bool lost() const override { return tty().lost(); }
  void restore() override { tty().close(); }

 private:
  static platform::tty& tty() { return platform::host_tty(); }
};

}  // namespace

// The object is built at the first call and every call returns the same one, so callers may
// compare its address to tell whether the port is on the tty.
line_backend& tty_line() {
  static tty_backend b;
  return b;
}

}  // namespace keytimer
