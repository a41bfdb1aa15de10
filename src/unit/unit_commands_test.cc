#include "unit/unit_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "line/port.h"
#include "settings/run_settings.h"
#include "testing/device_fixture.h"

namespace keytimer {
namespace {

TEST(UnitCommands, KeyNumbers) {
  struct {
    const char* text;
    bool key;
  } cases[] = {
      {"0,0", true},     {"5,40", true},        {"2,17", true},  {"0,9", true},   {"6,0", false},
      {"0,41", false},   {"00,1", false},       {"1,01", false}, {" 1,2", false}, {"1,2 ", false},
      {"1, 2", false},   {"1,", false},         {",1", false},   {"1.2", false},  {"-1,0", false},
      {"+1,0", false},   {"1,2,3", false},      {"", false},     {"12", false},   {"5,400", false},
      {"0,0000", false}, {"99999999,1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.key, unit::is_key_number(c.text));
  }
  EXPECT_FALSE(unit::is_key_number(nullptr));
}

TEST(UnitCommands, DevicePhraseTexts) {
  struct {
    const char* text;
    bool phrase;
  } cases[] = {
      {"/XE Pondwinter FOB.", true},
      {"/~~~~~~~~~~~~~~~~~~", true},
      {"/                  ", true},
      {"/XE Pondwinter FOB", false},    // 18
      {"/XE Pondwinter FOB..", false},  // 20
      {"XXE Pondwinter FOB.", false},   // no slash
      {"/XE Pondwinter FOB\r", false},  // a control character
      {"/XE Pondwinter FO\x7f.", false},
      {"/XE Pondwinter FO\xa0.", false},  // not ASCII
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.phrase, unit::is_device_phrase_text(c.text));
  }
  // The setting's default is the unit's usual phrase.
  EXPECT_STREQ(unit::default_device_phrase, run_settings_t{}.device_phrase);
}

TEST(UnitCommands, Replies) {
  EXPECT_TRUE(unit::is_ok_line("Ok\r\n"));
  EXPECT_TRUE(unit::is_ok_line("Okay, and more\r\n"));
  EXPECT_FALSE(unit::is_ok_line("OK\r\n"));
  EXPECT_FALSE(unit::is_ok_line("ok\r\n"));
  EXPECT_FALSE(unit::is_ok_line("O"));
  EXPECT_FALSE(unit::is_ok_line(""));
  EXPECT_TRUE(unit::is_ng_reply("Ng\r\n"));
  EXPECT_FALSE(unit::is_ng_reply("Ng\n"));
  EXPECT_FALSE(unit::is_ng_reply("Ng\r\n "));
  EXPECT_FALSE(unit::is_ng_reply("Ng"));
  EXPECT_TRUE(unit::is_go_pair("GO"));
  EXPECT_FALSE(unit::is_go_pair("xG"));
  EXPECT_FALSE(unit::is_go_pair("Go"));
}

TEST(UnitCommands, InitialisationBlockAsTheUnitTakesIt) {
  const char* rows =
      "A2 10 BD 23 10 9D 00 01 CA 10 F7 A2 40 BD 33 10 "
      "9D 00 0B CA 10 F7 3C 00 2B 3C 00 2C 3C 32 06 58 "
      "4C 00 0B 7F D7 3C 80 DF 8F DE 42 EA 20 58 C4 4C "
      "15 0B 00 4F FE 6F FF 8F FE 3C 00 DA CF DA 64 06 "
      "D0 05 6F FE 4C 00 01 C2 9F FE 7F FF 20 EE C0 20 "
      "C8 C5 9F FC 20 2A 0B A5 25 D0 ED 80 D6 A7 23 01 "
      "60 BF 23 3C 00 2A A2 00 20 44 CD C9 2F D0 F1 E8 "
      "4C 9E C9 ";
  std::string image;
  for (int i = 0; i < unit::INIT_IMAGE_LEN; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", unit::init_image[i]);
    image += hex;
  }
  EXPECT_EQ(rows, image);
  EXPECT_EQ(256, unit::INIT_IMAGE_LEN + unit::INIT_FILL_COUNT);
}

class FireSequence : public testing::device_fixture {};

TEST_F(FireSequence, CodeBetweenCarriageReturnsThenTheClosingCr) {
  open_port();
  unit::fire_key_code("12");
  EXPECT_EQ("\r12\r", unit.heard);
  unit::fire_closing_cr();
  EXPECT_EQ("\r12\r\r", unit.heard);
  settings_at_start_up().test_mode = true;  // test mode sends nothing
  unit::fire_key_code("12");
  EXPECT_EQ("\r12\r\r", unit.heard);
}

// The unit says XOFF at the first byte and XON three seconds later: the rest
// of the firing waits for it, on the clock, and then goes out whole.
// A firing is one write of CR, the code and CR, so that it reaches the line
// at once; the unit's XOFF is looked for before it, and one that holds the
// line holds the whole firing until the XON.
TEST_F(FireSequence, AFiringIsOneWriteThatWaitsOutTheUnitsXoff) {
  open_port();
  line.inject(XOFF);
  clock.on_idle = [this] {
    EXPECT_EQ("", unit.heard);
    if (clock.idles == 3) line.inject(XON);
  };
  std::int64_t start = clock.now();
  const int writes = line.writes;
  EXPECT_EQ(1, unit::fire_key_code("12"));
  EXPECT_EQ("\r12\r", unit.heard);
  EXPECT_EQ(1, line.writes - writes);
  EXPECT_EQ(3, clock.now() - start);
  // In slow mode each byte goes by itself, with its pause.
  settings_at_start_up().slow_mode = true;
  EXPECT_EQ(1, unit::fire_key_code("5"));
  EXPECT_EQ(1 + 3, line.writes - writes);
}

}  // namespace
}  // namespace keytimer
