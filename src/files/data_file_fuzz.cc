// Fuzz target: any bytes as a schedule data file. The file is read with a
// fake clock for "today" and a recording console; a bad line's exit is
// caught at the process-end seam. What loads is then listed, so that the
// date-time text of any time value a file can make is exercised too.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "files/schedule.h"
#include "settings/run_settings.h"
#include "testing/fuzz_input.h"
#include "testing/test_support.cc"  // the process-end catcher, the console and the clock
#include "timer/listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keytimer;
  const std::string& path = testing::fuzz_input_file(data, size);

  // A table size and a "today" that vary with the input: small tables fill
  // up, and the days around the turn of the year roll weekly dates over.
  settings_at_start_up() = run_settings_t{};
  settings_at_start_up().prog_num = static_cast<std::int16_t>(1 + size % 24);
  std::vector<prog_entry> table(static_cast<std::size_t>(run_settings.prog_num));
  std::vector<std::int16_t> order(table.size());
  std::vector<dic_entry> dictionary(DIC_NUM);
  std::snprintf(dictionary[0].key_code, sizeof dictionary[0].key_code, "12");
  std::snprintf(dictionary[0].key_name, sizeof dictionary[0].key_name, "Lights");

  testing::capture_console console;
  console.utf8 = size % 2 == 0;
  const std::int64_t today =
      testing::jst(1992, 12, 26) + static_cast<std::int64_t>(size % 14) * 86400;
  testing::fake_clock clock(today);

  std::int16_t loaded = -2;
  int status = testing::exit_status_of(
      [&] { loaded = read_data_file(path.c_str(), table.data(), "keytimer"); });
  // The reader never ends the program: a bad file gives -1.
  if (status != -1 || loaded < -1) std::abort();
  if (loaded >= 0) {
    if (loaded > run_settings.prog_num) std::abort();
    prog = table.data();
    real_prog_num = loaded;
    sort_table = order.data();
    code = dictionary.data();
    testing::date_time_buffers date_time;
    week_count = 1;
    std::int16_t first = print_sorted_database(today - 86400 * 400);
    if (first < 0 || first > loaded) std::abort();
    prog = nullptr;
    sort_table = nullptr;
    code = nullptr;
    real_prog_num = 0;
  }
  free_entry_texts(table.data(), static_cast<int>(table.size()));
  return 0;
}
