// Fuzz target: any bytes as a key dictionary file, read with a recording
// console; a bad line's exit is caught at the process-end seam. Every code
// loaded is then looked up, as the listing would.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/schedule.h"
#include "settings/run_settings.h"
#include "testing/fuzz_input.h"
#include "testing/test_support.cc"  // the process-end catcher and the console
#include "timer/listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keytimer;
  const std::string& path = testing::fuzz_input_file(data, size);

  settings_at_start_up() = run_settings_t{};
  settings_at_start_up().debug_mode = size % 2 == 1;
  // A table in a block of its own, left as garbage, so any byte read or
  // written outside it is seen.
  std::vector<dic_entry> table(DIC_NUM);
  std::memset(table.data(), 0xA5, table.size() * sizeof(dic_entry));
  testing::capture_console console;

  std::int16_t loaded = -2;
  int status = testing::exit_status_of(
      [&] { loaded = read_dic_file(path.c_str(), table.data(), "keytimer"); });
  // The reader never ends the program: a bad line gives DIC_FILE_BAD.
  if (status != -1) std::abort();
  if (loaded != DIC_FILE_BAD) {
    if (loaded < 0 || loaded > DIC_NUM) std::abort();
    for (int i = 0; i < loaded; ++i) {
      const dic_entry& e = table[static_cast<std::size_t>(i)];
      if (std::strlen(e.key_code) > 6 || std::strlen(e.key_name) > 17) std::abort();
      const char* name = key_name_of(e.key_code, table.data());
      if (std::strlen(name) > 17) std::abort();
    }
    key_name_of("12", table.data());
    key_name_of("", table.data());
  }
  return 0;
}
