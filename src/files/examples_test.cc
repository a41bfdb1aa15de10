// The example schedule and dictionary load without error and list as a new
// user will see them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/schedule.h"
#include "settings/run_settings.h"
#include "testing/test_support.h"
#include "timer/listing.h"

namespace keytimer {
namespace {

// The path is cut at the last "/src/", so a checkout that itself lies below another "/src/" still
// works: "/w/src/files/examples_test.cc" gives "/w/examples/". __FILE__ must hold "/src/" with its
// leading slash; otherwise rfind finds nothing and the whole path is kept.
std::string examples_dir() {
  std::string here = __FILE__;  // .../src/files/examples_test.cc
  return here.substr(0, here.rfind("/src/")) + "/examples/";
}

TEST(Examples, LoadAndListOnAUtf8Terminal) {
  settings_at_start_up() = run_settings_t{};
  std::vector<prog_entry> table(run_settings.prog_num);
  std::vector<std::int16_t> order(table.size());
  std::vector<dic_entry> dictionary(DIC_NUM);
  testing::date_time_buffers date_time;
  testing::capture_console console;
  console.utf8 = true;
  // Wednesday 2026-12-30, 08:00:00.
  const std::int64_t now = testing::jst(2026, 12, 30, 8, 0, 0);
  testing::fake_clock clock(now);
  const std::string dat = examples_dir() + "c2.dat", dic = examples_dir() + "c2.dic";

  std::int16_t loaded = -2, named = -2;
  // The result -1 means that both readers returned instead of ending the program. The schedule is
  // read first because read_dic_file empties last_loaded_codes() when it is done.
  ASSERT_EQ(-1, testing::exit_status_of([&] {
    loaded = read_data_file(dat.c_str(), table.data(), "keytimer");
    named = read_dic_file(dic.c_str(), dictionary.data(), "keytimer");
  }));
  // Five weekday entries at 07:00, two weekend entries at 09:30, seven nightly ones at 23:00 and
  // one dated entry.
  EXPECT_EQ(5 + 2 + 7 + 1, loaded);
  EXPECT_EQ(3, named);
  EXPECT_EQ("", console.err);

  prog = table.data();
  real_prog_num = loaded;
  sort_table = order.data();
  code = dictionary.data();
  week_count = 1;
  // Drops what the readers printed, such as the dictionary's header line, so that the comparison
  // sees the listing alone.
  console.out.clear();
  EXPECT_EQ(1, print_sorted_database(now));  // today's 07:00 has passed
  // Fourteen lines for the fifteen entries: Wednesday's 07:00 is the one left out.
  EXPECT_EQ(
      "\n---------------- print sorted database ----------------------------------------\n"
      "2026-12-30 (水) 23:00:00  0sec. Power Power off\n"
      "2026-12-31 (木) 07:00:00  3sec. Lights Wake up\n"
      "2026-12-31 (木) 23:00:00  0sec. Power Power off\n"
      "2027-01-01 (金) 00:00:00  10sec. 録画 \n"
      "2027-01-01 (金) 07:00:00  3sec. Lights Wake up\n"
      "2027-01-01 (金) 23:00:00  0sec. Power Power off\n"
      "2027-01-02 (土) 09:30:00  3sec. Lights 起床 (休日)\n"
      "2027-01-02 (土) 23:00:00  0sec. Power Power off\n"
      "2027-01-03 (日) 09:30:00  3sec. Lights 起床 (休日)\n"
      "2027-01-03 (日) 23:00:00  0sec. Power Power off\n"
      "2027-01-04 (月) 07:00:00  3sec. Lights Wake up\n"
      "2027-01-04 (月) 23:00:00  0sec. Power Power off\n"
      "2027-01-05 (火) 07:00:00  3sec. Lights Wake up\n"
      "2027-01-05 (火) 23:00:00  0sec. Power Power off\n"
      "2026-12-30 (水) 08:00:00  <------------------ Last sorted date (     1 week) \n",
      console.out);

  free_entry_texts(table.data(), static_cast<int>(table.size()));
  // These globals point into vectors local to this test, so they are cleared before the vectors
  // go; a later user would otherwise follow dangling pointers.
  prog = nullptr;
  sort_table = nullptr;
  code = nullptr;
  real_prog_num = 0;
}

}  // namespace
}  // namespace keytimer
