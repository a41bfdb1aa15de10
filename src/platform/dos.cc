#include "platform/dos.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/exit_path.h"
#include "platform/host_device.h"
#include "platform/io_bus.h"
#include "platform/signals.h"

namespace keytimer::platform {
namespace {

std::atomic<interrupt_handler>* vector_table() {
  static std::atomic<interrupt_handler> table[256];
  static std::once_flag started;
  std::call_once(started, [] {
    for (auto& v : table) v.store(nullptr);
    table[0x0C].store(system_serial_handler);
  });
  return table;
}

// Opens the host device unless it is open; a refused device ends the program.
bool opened(host_device& dev) {
  switch (dev.open()) {
    case host_device::opened:
      return true;
    case host_device::absent:
      return false;
    case host_device::refused:
      break;
  }
  exit_program(1);
}

// Functions 03h and 04h on the host device, as it was found.
class host_aux_device : public aux_device {
 public:
  void put(std::uint8_t byte) override {
    wait_while_prompt_open();
    host_device& dev = the_host_device();
    if (!opened(dev)) return;  // test mode without a device: nothing goes out
    dev.write_byte(byte, "aux_putc");
  }

  std::uint8_t get() override {
    host_device& dev = the_host_device();
    if (!opened(dev)) return 0;  // test mode without a device: nothing comes in
    for (;;) {
      pollfd p{dev.fd(), POLLIN, 0};
      int r = poll(&p, 1, -1);
      if (r < 0 && errno == EINTR) continue;
      std::uint8_t byte = 0;
      ssize_t n = r > 0 ? ::read(dev.fd(), &byte, 1) : -1;
      if (n == 1) {
        wait_while_prompt_open();
        return byte;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // In canonical mode (the device as the user set it) the unit's
      // end-of-file character reads as nothing: the byte was that character.
      if (n == 0 && !(p.revents & POLLHUP)) return dev_eof_char(dev.fd());
      if (dev.closing()) {
        pause();  // the end has begun and closed the device: it ends the process
        continue;
      }
      dev.report_lost("aux_getc", (p.revents & POLLHUP) ? "hang-up"
                                  : n == 0              ? "end of file"
                                                        : std::strerror(errno));
      return 0;
    }
  }

 private:
  static std::uint8_t dev_eof_char(int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return 0x04;
    return t.c_cc[VEOF];
  }
};

aux_device* installed_aux = nullptr;

}  // namespace

void system_serial_handler() {
  io_bus& bus = current_bus();
  std::uint8_t status = bus.in(0x32);
  if (status & 0x3A) (void)bus.in(0x30);  // a byte or an error: read and drop
  bus.out(0x00, 0x20);
}

interrupt_handler dos_get_vector(std::uint8_t vector) {
  return vector_table()[vector].load();
}

void dos_set_vector(std::uint8_t vector, interrupt_handler handler) {
  vector_table()[vector].store(handler);
}

void reset_vectors() {
  auto* table = vector_table();
  for (int i = 0; i < 256; ++i) table[i].store(nullptr);
  table[0x0C].store(system_serial_handler);
}

aux_device& host_aux() {
  static host_aux_device aux;
  return aux;
}

aux_device& current_aux() {
  return installed_aux ? *installed_aux : host_aux();
}

void set_aux(aux_device* aux) {
  installed_aux = aux;
}

}  // namespace keytimer::platform
