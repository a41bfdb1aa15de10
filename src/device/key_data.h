// Key data save and load (the key data file: "/r K" lines and data lines).
#pragma once

#include <cstdint>

namespace keytimer {

std::int16_t save_data_all(const char* filename);
std::int16_t save_data_all_dos(const char* filename);
std::int16_t save_data(const char* filename, const char* key);
std::int16_t save_data_dos(const char* filename, const char* key);
std::int16_t load_data_all(const char* filename);
std::int16_t load_data(const char* filename, const char* key);

}  // namespace keytimer
