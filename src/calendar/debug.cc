/*
 * Passes printf-style arguments on to err_vprintf, reading the setting afresh at each call.
 */
#include "calendar/debug.h"

#include <cstdarg>

#include "platform/console.h"
#include "settings/run_settings.h"

namespace keytimer {

int debug_printf(const char* format, ...) {
  // The caller's arguments are evaluated even when this returns early.
  if (!run_settings.debug_mode) return 0;
  va_list ap;
  va_start(ap, format);
  int n = err_vprintf(format, ap);
  va_end(ap);
  return n;
}

}  // namespace keytimer
