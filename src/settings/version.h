// The program's version, which keytimer and unitsim both give.
#pragma once

namespace keytimer {

// Shown with "%3.2f": "1.26".
constexpr double program_version = 1.26;

}  // namespace keytimer
