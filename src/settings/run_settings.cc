#include "settings/run_settings.h"

namespace keytimer {

run_settings_t run_settings;

}  // namespace keytimer
