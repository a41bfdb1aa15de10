/*
 * Holds the listing's shared state; its pointers are null until set elsewhere.
 */
#include "scheduler/listing.h"

namespace keytimer {

char* year = nullptr;
char* mon = nullptr;
char* day = nullptr;
char* hour = nullptr;
char* min = nullptr;
char* sec = nullptr;
std::int16_t* sort_table = nullptr;
std::int16_t week_count = 1;

}  // namespace keytimer
