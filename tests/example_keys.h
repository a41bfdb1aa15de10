// The example unit's keys (examples/keys.txt, which unitsim holds when given
// it): six keys with data, the others not used, as a save writes them; and
// files made from them for the key data tests.
#pragma once

#include <cstddef>
#include <string>

#include "e2e_support.h"

namespace e2e {

inline const std::string& unit_keys() {
  static const std::string keys = read_file(std::string(EXAMPLES_DIR) + "/keys.txt");
  return keys;
}

// The first `n` records of the unit's keys.
inline std::string first_records(int n) {
  const std::string& all = unit_keys();
  std::size_t at = 0;
  for (int line = 0; line < 2 * n; ++line) at = all.find('\n', at) + 1;
  return all.substr(0, at);
}

// Yesterday's good backup of the same unit: key 0,0 held other items then.
inline std::string yesterday() {
  std::string file = unit_keys();
  return file.replace(file.find("03A1B23F"), 8, "02C0DE");
}

}  // namespace e2e
