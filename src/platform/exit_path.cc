#include "platform/exit_path.h"

#include "platform/process.h"

namespace keytimer {

void (*port_restore)() = nullptr;

void exit_program(std::int16_t status) {
  if (port_restore) port_restore();
  platform::process_end(static_cast<std::uint8_t>(status));
}

}  // namespace keytimer
