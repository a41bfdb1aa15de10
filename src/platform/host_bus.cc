// The host bus: the serial chips of the PC-9801 over a host serial device.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "platform/exit_path.h"
#include "platform/host_device.h"
#include "platform/io_bus.h"
#include "platform/serial_chips.h"

namespace keytimer::platform {
namespace {

constexpr long CLOCK_BIT5_SET = 1996800;
// How long the receive thread lets a stream gather after its first byte.
constexpr int GATHER_CHARS = 4;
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
      std::lock_guard<std::mutex> lock(mutex_);
      switch (chips_.write(port, value)) {
        case serial_chips::mode_set:
          mode_set_ = true;
          line_refused = !apply_line();
          break;
        case serial_chips::command_set:
          command(value);
          break;
        case serial_chips::divisor_set:
          if (mode_set_) line_refused = !apply_line();
          break;
        default:
          break;
      }
    }
    cv_.notify_all();
    // Ended here, with no lock held: the exit path comes back to the bus.
    if (line_refused && !device_.settings().optional) exit_program(1);
  }

  std::uint8_t in(std::uint16_t port) override {
    attach_device();
    std::lock_guard<std::mutex> lock(mutex_);
    switch (port) {
      case 0x30:
        rx_ready_ = false;
        return rx_byte_;
      case 0x32:
        return static_cast<std::uint8_t>(0x05 | (rx_ready_ ? 0x02 : 0x00));
      case 0x42:
        return 0x20;
      case 0x02:
        return chips_.pic_mask;
      case 0x37:
        return chips_.port_c;
      default:
        return 0xFF;
    }
  }

  wakeup& events() override { return events_; }

 private:
  // Opens the device on first use and starts the receive thread.
  // A refused device ends the program here, with no lock held: the exit
  // path's restore comes back to the bus and finds the device absent.
  void attach_device() {
    if (device_.is_open() && receiving_) return;
    host_device::open_result result;
    {
      std::lock_guard<std::mutex> lock(attach_mutex_);
      result = device_.open();
      if (result == host_device::opened && !receiving_) start_receiving();
    }
    if (result == host_device::refused) exit_program(1);
  }

  // A device just opened: the line starts fresh, as the BIOS leaves the
  // chips (taking commands, interrupts off, IRQ 4 masked), whatever an
  // earlier device was told; then the receive thread starts.
  void start_receiving() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      chips_ = serial_chips{};
      mode_set_ = false;
      rx_byte_ = 0;
      rx_ready_ = false;
      lines_known_ = dtr_ = rts_ = false;
      gather_ns_ = 0;
    }
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      wake_[0] = wake_[1] = -1;
    }
    stopping_ = false;
    held_ = false;
    buf_at_ = buf_len_ = 0;
    receiving_ = true;
    receiver_done_ = false;
    device_.before_close = [this] { stop_receiving(); };
    receiver_ = std::thread(&host_bus_impl::receive_loop, this, device_.fd(), wake_[0]);
  }

  // A command to the 8251A: an internal reset empties the receiver; the
  // others carry DTR and RTS to the device's modem lines.
  void command(std::uint8_t value) {
    if (value & 0x40) {
      mode_set_ = false;
      rx_ready_ = false;
      device_.flush_input();
      return;
    }
    bool dtr = value & 0x02, rts = value & 0x20;
    if (!lines_known_ || dtr != dtr_ || rts != rts_) {
      lines_known_ = true;
      dtr_ = dtr;
      rts_ = rts;
      device_.set_modem_lines(dtr, rts);
    }
  }

  // The mode instruction and the divisor as termios settings.
  bool apply_line() {
    if (!device_.is_open() || chips_.divisor == 0) return true;
    static const int factors[] = {1, 1, 16, 64};
    long rate = CLOCK_BIT5_SET / factors[chips_.mode & 0x03] / chips_.divisor;
    static const int standard[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
    line_settings line;
    line.baud = static_cast<int>(rate);
    for (int s : standard)
      if (rate * 100 >= s * 99L && rate * 100 <= s * 101L) line.baud = s;
    line.data_bits = 5 + ((chips_.mode >> 2) & 0x03);
    line.parity = !(chips_.mode & 0x10) ? 0 : (chips_.mode & 0x20) ? 2 : 1;
    line.two_stop = (chips_.mode >> 6) > 1;  // 1.5 and 2 stop bits
    // GATHER_CHARS character times (10 bits each), at most GATHER_MAX_NS.
    long long gather = 10LL * GATHER_CHARS * 1000000000LL / (rate > 0 ? rate : 1);
    gather_ns_ = static_cast<long>(gather < GATHER_MAX_NS ? gather : GATHER_MAX_NS);
    return device_.set_line(line);
  }

  bool interrupt_open() const { return chips_.receive_interrupt_open(); }

  // Reads the device while the interrupt is open and the input is not held.
  // When poll sees a byte, the thread first sleeps a few character times
  // (gather_ns_) so that the bytes right behind it come too: a reply line or
  // a stream then costs one wakeup for several bytes, not one each, at the
  // price of that much latency. While the input is held it reads nothing
  // but still polls the device, for a hang-up; a release wakes it through
  // the wake pipe.
  void receive_loop(int fd, int wake) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || interrupt_open(); });
        if (stopping_) break;
      }
      bool held = held_.load();
      if (!held && undelivered()) {
        deliver();
        continue;
      }
      bool want = !held && !undelivered();
      pollfd p[2] = {{fd, static_cast<short>(want ? POLLIN : 0), 0}, {wake, POLLIN, 0}};
      if (poll(p, wake >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (stopping_) break;
      if (wake >= 0 && p[1].revents) {
        drain_pipe(wake);  // a release (or the stop, seen above)
        continue;
      }
      if (p[0].revents & POLLNVAL) break;
      if (!want) {
        if (!(p[0].revents & (POLLHUP | POLLERR))) continue;
        if (stopping_) break;
        device_.report_lost("rs_receive", "hang-up");
        break;
      }
      timespec gather{0, gather_ns_.load()};
      if (gather.tv_nsec > 0 && (p[0].revents & POLLIN)) {
        pollfd w{wake, POLLIN, 0};
        if (ppoll(&w, wake >= 0 ? 1 : 0, &gather, nullptr) > 0) {
          if (stopping_) break;
          drain_pipe(wake);
        }
      }
      ssize_t n;
      {
        // Under pending_mutex_: input_waiting() sees the bytes either in the
        // device's queue or in the buffer, never in neither.
        std::lock_guard<std::mutex> lock(pending_mutex_);
        n = ::read(fd, buf_, sizeof buf_);
        if (n > 0) {
          buf_at_.store(0);
          buf_len_.store(static_cast<std::size_t>(n));
        }
      }
      if (n > 0) continue;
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

  bool undelivered() const { return buf_at_.load() < buf_len_.load(); }

  static void drain_pipe(int fd) {
    char junk[64];
    while (::read(fd, junk, sizeof junk) > 0) {
    }
  }

  // Gives the bytes read to the 8251A one by one, each through the handler
  // at vector 0x0C, until they are all in or the input is held (the
  // handler's own XOFF holds it before the next byte).
  void deliver() {
    bool any = false;
    while (undelivered() && !held_.load()) {
      interrupt_handler handler;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || interrupt_open(); });
        if (stopping_) break;
        rx_byte_ = buf_[buf_at_.load()];
        rx_ready_ = true;
        chips_.in_service = true;
        handler = dos_get_vector(0x0C);
        if (!handler) chips_.in_service = false;
      }
      if (handler) handler();
      buf_at_.fetch_add(1);  // after the handler: the byte is in the ring by now
      any = true;
    }
    if (any) events_.raise();
  }

 public:
  void hold_input(bool held) override {
    if (held_.exchange(held) == held || held) return;
    // Released: the receive thread may sleep in poll on the device alone.
    // (Under wake_mutex_: the end may be closing the pipe meanwhile.)
    std::lock_guard<std::mutex> lock(wake_mutex_);
    if (wake_[1] >= 0) {
      char c = 1;
      ssize_t r = ::write(wake_[1], &c, 1);
      (void)r;
    }
  }

  bool input_waiting() override {
    if (!device_.is_open() || !receiving_) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!interrupt_open()) return false;
    }
    std::lock_guard<std::mutex> lock(pending_mutex_);
    if (undelivered()) return true;
    int queued = 0;
    return ioctl(device_.fd(), FIONREAD, &queued) == 0 && queued > 0;
  }

 private:
  // Before the device closes: the receive thread ends (it is given a
  // moment; a thread held up in a send is left, the process is ending).
  void stop_receiving() {
    if (!receiving_) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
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
    std::lock_guard<std::mutex> lock(wake_mutex_);
    if (done) {
      if (wake_[0] >= 0) ::close(wake_[0]);
      if (wake_[1] >= 0) ::close(wake_[1]);
    }
    wake_[0] = wake_[1] = -1;
    receiving_ = false;
  }

  host_device& device_ = the_host_device();
  std::mutex mutex_;
  std::condition_variable cv_;
  wakeup events_;

  serial_chips chips_;
  // The 8251A's receiver and line, as carried to the device.
  bool mode_set_ = false;  // a mode since the last internal reset
  std::uint8_t rx_byte_ = 0;
  bool rx_ready_ = false;
  bool lines_known_ = false, dtr_ = false, rts_ = false;

  // The receive thread.
  std::atomic<long> gather_ns_{0};
  // The driver has sent XOFF and not yet XON.
  std::atomic<bool> held_{false};
  // Read from the device, not yet given to the handler: buf_[buf_at_,
  // buf_len_). Written by the receive thread only.
  std::uint8_t buf_[4096];
  std::atomic<std::size_t> buf_at_{0}, buf_len_{0};
  std::mutex pending_mutex_;
  std::mutex attach_mutex_;
  std::thread receiver_;
  std::atomic<bool> receiving_{false};
  std::atomic<bool> stopping_{false};
  int wake_[2] = {-1, -1};
  std::mutex wake_mutex_;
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
