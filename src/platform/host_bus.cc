// The host bus: the serial chips of the PC-9801 over a host serial device.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/exit_path.h"
#include "driver/run_settings.h"
#include "platform/dos.h"
#include "platform/host_device.h"
#include "platform/io_bus.h"

namespace keytimer::platform {
namespace {

constexpr long CLOCK_BIT5_SET = 1996800;
// How long the receive thread lets a stream gather after its first byte.
constexpr int GATHER_CHARS = 8;
constexpr long long GATHER_MAX_NS = 10 * 1000 * 1000;

class host_bus_impl : public io_bus {
 public:
  void out(std::uint16_t port, std::uint8_t value) override {
    attach_device();
    if (port == 0x30) {
      // Not under the lock: the write sleeps while the output queue is full.
      device_.write_byte(value, "rs_send_byte");
      return;
    }
    bool line_refused = false;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      switch (port) {
        case 0x32:
          line_refused = !control(value);
          break;
        case 0x77:
          divisor_high_next_ = false;
          break;
        case 0x75:
          if (divisor_high_next_) {
            divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
            if (mode_set_) line_refused = !apply_line();
          } else {
            divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
          }
          divisor_high_next_ = !divisor_high_next_;
          break;
        case 0x37:
          if (!(value & 0x80)) {
            std::uint8_t bit = static_cast<std::uint8_t>(1u << ((value >> 1) & 0x07));
            if (value & 0x01)
              port_c_ |= bit;
            else
              port_c_ &= static_cast<std::uint8_t>(~bit);
          }
          break;
        case 0x02:
          pic_mask_ = value;
          break;
        case 0x00:
          if (value == 0x20) in_service_ = false;
          break;
        default:
          break;
      }
    }
    cv_.notify_all();
    // Ended here, with no lock held: the exit path comes back to the bus.
    if (line_refused && !run_settings.test_mode) exit_program(1);
  }

  std::uint8_t in(std::uint16_t port) override {
    attach_device();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    switch (port) {
      case 0x30:
        rx_ready_ = false;
        return rx_byte_;
      case 0x32:
        return static_cast<std::uint8_t>(0x05 | (rx_ready_ ? 0x02 : 0x00));
      case 0x42:
        return 0x20;
      case 0x02:
        return pic_mask_;
      case 0x37:
        return port_c_;
      default:
        return 0xFF;
    }
  }

  wakeup& events() override { return events_; }

 private:
  // Opens the device on first use and starts the receive thread.
  void attach_device() {
    if (device_.is_open() && receiving_) return;
    // Re-entered when a refused open ends the program: the exit path comes
    // back to the bus (the device then refuses at once).
    std::lock_guard<std::recursive_mutex> lock(attach_mutex_);
    if (!device_.open() || receiving_) return;
    if (pipe2(wake_, O_CLOEXEC) != 0) {
      wake_[0] = wake_[1] = -1;
    }
    stopping_ = false;
    receiving_ = true;
    receiver_done_ = false;
    device_.before_close = [this] { stop_receiving(); };
    receiver_ = std::thread(&host_bus_impl::receive_loop, this, device_.fd(), wake_[0]);
  }

  // A write to the control port. False when the device refused the line.
  bool control(std::uint8_t value) {
    if (expect_mode_) {
      mode_ = value;
      expect_mode_ = false;
      if ((value & 0x03) == 0) {  // synchronous: one or two sync characters follow
        sync_chars_ = (value & 0x80) ? 1 : 2;
        return true;
      }
      mode_set_ = true;
      return apply_line();
    }
    if (sync_chars_ > 0) {
      --sync_chars_;
      return true;
    }
    if (value & 0x40) {  // internal reset: the receiver is emptied
      expect_mode_ = true;
      mode_set_ = false;
      rx_ready_ = false;
      device_.flush_input();
      return true;
    }
    bool dtr = value & 0x02, rts = value & 0x20;
    if (!lines_known_ || dtr != dtr_ || rts != rts_) {
      lines_known_ = true;
      dtr_ = dtr;
      rts_ = rts;
      device_.set_modem_lines(dtr, rts);
    }
    return true;
  }

  // The mode instruction and the divisor as termios settings.
  bool apply_line() {
    if (!device_.is_open() || divisor_ == 0) return true;
    static const int factors[] = {1, 1, 16, 64};
    long rate = CLOCK_BIT5_SET / factors[mode_ & 0x03] / divisor_;
    static const int standard[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
    line_settings line;
    line.baud = static_cast<int>(rate);
    for (int s : standard)
      if (rate * 100 >= s * 99L && rate * 100 <= s * 101L) line.baud = s;
    line.data_bits = 5 + ((mode_ >> 2) & 0x03);
    line.parity = !(mode_ & 0x10) ? 0 : (mode_ & 0x20) ? 2 : 1;
    line.two_stop = (mode_ >> 6) > 1;  // 1.5 and 2 stop bits
    // GATHER_CHARS character times (10 bits each), at most GATHER_MAX_NS.
    long long gather = 10LL * GATHER_CHARS * 1000000000LL / (rate > 0 ? rate : 1);
    gather_ns_ = static_cast<long>(gather < GATHER_MAX_NS ? gather : GATHER_MAX_NS);
    return device_.set_line(line);
  }

  bool interrupt_open() const { return (port_c_ & 0x01) && !(pic_mask_ & 0x10) && !in_service_; }

  // Reads the device while the interrupt is open. When poll sees a byte, the
  // thread first sleeps a few character times (gather_ns_) so that the bytes
  // right behind it come too: a reply line or a stream then costs one
  // wakeup for several bytes, not one each, at the price of that much
  // latency.
  void receive_loop(int fd, int wake) {
    std::uint8_t buf[4096];
    for (;;) {
      {
        std::unique_lock<std::recursive_mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || interrupt_open(); });
        if (stopping_) break;
      }
      pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (poll(p, wake >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (stopping_ || (wake >= 0 && p[1].revents)) break;
      if (p[0].revents & POLLNVAL) break;
      timespec gather{0, gather_ns_.load()};
      if (gather.tv_nsec > 0 && (p[0].revents & POLLIN)) {
        pollfd w{wake, POLLIN, 0};
        if (ppoll(&w, wake >= 0 ? 1 : 0, &gather, nullptr) > 0) break;
      }
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        deliver(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (stopping_) break;
      int e = errno;
      device_.report_lost("rs_receive", (p[0].revents & POLLHUP) ? "hang-up"
                                        : n == 0                 ? "end of file"
                                                                 : std::strerror(e));
      break;
    }
    {
      std::lock_guard<std::mutex> lock(done_mutex_);
      receiver_done_ = true;
    }
    done_cv_.notify_all();
  }

  // Gives the bytes to the 8251A one by one, each through the handler at
  // vector 0x0C.
  void deliver(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      interrupt_handler handler;
      {
        std::unique_lock<std::recursive_mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || interrupt_open(); });
        if (stopping_) return;
        rx_byte_ = bytes[i];
        rx_ready_ = true;
        in_service_ = true;
        handler = dos_get_vector(0x0C);
        if (!handler) in_service_ = false;
      }
      if (handler) handler();
    }
    events_.raise();
  }

  // Before the device closes: the receive thread ends (it is given a
  // moment; a thread held up in a send is left, the process is ending).
  void stop_receiving() {
    if (!receiving_) return;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (wake_[1] >= 0) {
      char c = 0;
      ssize_t r = ::write(wake_[1], &c, 1);
      (void)r;
    }
    bool done;
    if (std::this_thread::get_id() == receiver_.get_id()) {
      done = false;
    } else {
      std::unique_lock<std::mutex> lock(done_mutex_);
      done = done_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return receiver_done_; });
    }
    if (done)
      receiver_.join();
    else
      receiver_.detach();
    if (done) {
      if (wake_[0] >= 0) ::close(wake_[0]);
      if (wake_[1] >= 0) ::close(wake_[1]);
    }
    wake_[0] = wake_[1] = -1;
    receiving_ = false;
  }

  host_device& device_ = the_host_device();
  std::recursive_mutex mutex_;
  std::condition_variable_any cv_;
  wakeup events_;

  // 8251A
  bool expect_mode_ = false;  // the BIOS left the chip programmed
  int sync_chars_ = 0;
  bool mode_set_ = false;
  std::uint8_t mode_ = 0;
  std::uint8_t rx_byte_ = 0;
  bool rx_ready_ = false;
  bool lines_known_ = false, dtr_ = false, rts_ = false;
  // 8253 counter 2
  std::uint16_t divisor_ = 0;
  bool divisor_high_next_ = false;
  // 8255 port C, 8259A
  std::uint8_t port_c_ = 0;
  std::uint8_t pic_mask_ = 0xFF;
  bool in_service_ = false;

  // The receive thread.
  std::atomic<long> gather_ns_{0};
  std::recursive_mutex attach_mutex_;
  std::thread receiver_;
  std::atomic<bool> receiving_{false};
  std::atomic<bool> stopping_{false};
  int wake_[2] = {-1, -1};
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  bool receiver_done_ = false;
};

io_bus* installed = nullptr;

std::vector<void (*)()>& install_hooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

}  // namespace

io_bus& host_bus() {
  static host_bus_impl* bus = new host_bus_impl;  // lives to the process end
  return *bus;
}

io_bus& current_bus() {
  return installed ? *installed : host_bus();
}

void set_bus(io_bus* bus) {
  installed = bus;
  reset_vectors();
  for (auto hook : install_hooks()) hook();
}

void at_bus_install(void (*hook)()) {
  install_hooks().push_back(hook);
}

}  // namespace keytimer::platform
