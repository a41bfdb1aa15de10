/*
 * Keeps one settings record behind a read-only reference and a writable accessor.
 */
#include "settings/run_settings.h"

namespace keytimer {
namespace {

run_settings_t settings;

}  // namespace

const run_settings_t& run_settings = settings;

run_settings_t& settings_at_start_up() {
  return settings;
}

}  // namespace keytimer
