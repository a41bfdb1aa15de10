// The fixed sizes that more than one room shares.
#pragma once

namespace keytimer {

// A line of a text file as read (schedule, dictionary, key data).
constexpr int DATA_LEN = 1024;
// A line exchanged with the unit.
constexpr int TMP_DATA_LEN = 81;

}  // namespace keytimer
