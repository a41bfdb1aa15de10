// The device room's test fixture: fresh run settings, the fake line on both
// serial paths, a fake clock (time-outs take no real time), a recording
// console, the unit (unitsim's, behind the fake line), and a temporary folder
// for key data files.
#pragma once

#include <cstdint>
#include <string>

#include "gtest/gtest.h"
#include "settings/run_settings.h"
#include "testing/fake_line.h"
#include "testing/line_unit.h"
#include "testing/test_support.h"

namespace keytimer::testing {

class device_fixture : public ::testing::Test {
 protected:
  device_fixture();
  ~device_fixture() override;

  // Opens the port on the driver path (as the run sequence's connection
  // step does), with the console captured. The unit sees a new opening of
  // the line.
  void open_port();
  // Uses the auxiliary device instead; the unit answers through it.
  void use_aux();

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string read(const std::string& name) const;
  void write(const std::string& name, const std::string& content) const;
  bool exists(const std::string& name) const;
  // The names in the folder, sorted, joined by blanks.
  std::string listing() const;

  fake_line line;
  fake_clock clock{jst(2024, 3, 1, 12, 0, 0)};
  capture_console console;
  line_unit unit{line, [this] { return clock.now() * 1000000; }};

 private:
  std::string dir_;
};

// An all-keys file: for each key, the items of `items_of(k)` ("" is a key
// not used, written as "00").
std::string all_keys_file(std::string (*items_of)(int k));

}  // namespace keytimer::testing
