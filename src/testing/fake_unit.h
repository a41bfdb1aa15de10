// A Crossam2 played in-process on the test bus, for the device room's tests.
//
// It hears every byte the program sends (driver path and auxiliary device,
// through the bus's on_send), splits what it hears into lines at CR and
// answers as the unit does: the probes, the device phrase, the read and the
// write command. Answers go back through inject() on the driver path, where
// the unit stops at XOFF and goes on at XON, or into the auxiliary input. It
// keeps the keys in memory. Tests change its answers to play a faulty unit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/test_bus.h"

namespace keytimer::testing {

class fake_unit {
 public:
  explicit fake_unit(platform::test_bus& bus);
  ~fake_unit();
  fake_unit(const fake_unit&) = delete;
  fake_unit& operator=(const fake_unit&) = delete;

  // The keys the unit holds: key number -> data items (two characters
  // each). A key that is absent is not used (the read answers Ng).
  std::map<std::string, std::string> keys;

  // Answer through the auxiliary device instead of the driver path.
  bool aux = false;

  // Answers. The probe answers are sent as they are; an answer to "/c"
  // that begins with Ok makes the next line the device phrase.
  std::string answer_c;
  std::string answer_slash_c = "Ok\r\n";
  bool lower_case_length = false;                // "0a" instead of "0A"
  std::string second_line = "00\r\n";            // the read reply's second line
  std::string group_tail = "00";                 // the two characters after each item
  std::map<std::string, std::string> raw_reads;  // key -> the whole read reply
  std::string before_ok;                         // lines sent before each Ok of a write
  // Bytes the unit sends in all before it falls silent; -1: no limit.
  long answer_limit = -1;

  // What the unit heard: every byte but XON and XOFF, in order.
  std::string heard;
  // The command lines heard (without their CR), the device phrase included.
  std::vector<std::string> lines;
  // Device phrases heard (each without its CR).
  std::vector<std::string> phrases;
  int xoffs = 0;  // XOFF bytes heard from the program

  // Sends bytes of the unit's own (GO, or anything) as an answer would go.
  void say(const std::string& bytes);

 private:
  void hear(std::uint8_t byte);
  void line_done();
  void pump();

  platform::test_bus& bus_;
  std::string line_;
  bool phrase_next_ = false;
  std::string writing_key_;  // the key of a write in progress
  long items_left_ = 0;
  std::string items_;
  std::string item_;
  std::string out_;
  std::size_t out_pos_ = 0;
  long answered_ = 0;
  bool stopped_ = false;
  bool pumping_ = false;
};

}  // namespace keytimer::testing
