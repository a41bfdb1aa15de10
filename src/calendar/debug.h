// Debug messages: what debug mode (-D) adds on the error stream.
//
// The lowest room that both reads the run settings and prints keeps the
// helper, so that every room above it says "in debug mode only" one way.
// (platform/ reads no setting: it is handed what it needs at start-up.)
#pragma once

namespace keytimer {

// printf to the error stream when run_settings.debug_mode is set; nothing
// (0) otherwise.
int debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace keytimer
