#include "schedule/schedule.h"

namespace keytimer {

prog_entry* prog = nullptr;
std::int16_t real_prog_num = 0;
dic_entry* code = nullptr;

}  // namespace keytimer
