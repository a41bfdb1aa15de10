// unitsim's unit (tools/unitsim/unit.h) behind the fake line: the one model
// of the Crossam2, which the end-to-end tests meet on a pseudo-terminal, here
// in-process for the device room's tests and on their fake clock.
//
// Every byte the program sends (through the line's on_send) goes to the
// unit, stamped with the clock; what the unit may send goes back at once,
// through the line's inject(), where the unit stops at the program's XOFF
// and goes on at its XON (on the auxiliary-device path it does not stop).
// tick() runs the unit's timers (the fixture calls it at each jump of the
// clock).
//
// Around the model it records what the unit heard, and it stands for a line
// that fails: one that falls silent after a number of bytes, or one that
// carries bytes a test says (GO, noise). Answers that differ from one unit
// to another are the unit's own settings (unitsim::unit_config), reached by
// `config` and, for those the tests change most, by the names below. The one
// setting that counts only when a unit is made, `init`, is never on here: a
// test that plays the initialisation says GO itself.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "testing/fake_line.h"
#include "unitsim/unit.h"

namespace keytimer::testing {

// The keys a unit holds, as a test sets and reads them: by key number text
// ("2,17"), the data items ("A1B2"). A key set holds its items with the
// length field "%02X"; a key never set is not used. Reading a key changes
// nothing; reading one not used gives "". Any other text than a key number
// of the unit throws std::invalid_argument.
class key_items {
 public:
  class key {
   public:
    explicit key(unitsim::key_data& data) : data_(data) {}
    key& operator=(const std::string& items);
    operator std::string() const;
    friend bool operator==(const std::string& a, const key& b) { return a == std::string(b); }
    friend bool operator==(const key& a, const std::string& b) { return std::string(a) == b; }
    friend std::ostream& operator<<(std::ostream& out, const key& k) {
      return out << '"' << std::string(k) << '"';
    }

   private:
    unitsim::key_data& data_;
  };

  key operator[](const std::string& number);
  void clear() { store = unitsim::key_store(); }
  bool operator==(const key_items& other) const { return store.text() == other.store.text(); }
  friend std::ostream& operator<<(std::ostream& out, const key_items& k) {
    return out << k.store.text();
  }

  unitsim::key_store store;
};

class line_unit {
 public:
  // `now_us`: the time in microseconds that the unit's log and timers go by.
  line_unit(fake_line& line, std::function<std::int64_t()> now_us);
  ~line_unit();
  line_unit(const line_unit&) = delete;
  line_unit& operator=(const line_unit&) = delete;

  // The keys the unit holds.
  key_items keys;

 private:
  unitsim::unit model_;

 public:
  // The unit's settings; the answers below are among them.
  unitsim::unit_config& config;
  std::string& answer_c;                          // the answer to "c" ("?\r\n")
  std::string& answer_slash_c;                    // to "/c" ("Ok\r\n")
  bool& lower_case_length;                        // "0a" instead of "0A"
  std::string& second_line;                       // the read reply's second line
  std::string& group_tail;                        // the two characters after each item
  std::map<std::string, std::string>& raw_reads;  // key -> the whole read reply
  std::string& before_ok;                         // lines sent before each Ok of a write

  // The auxiliary-device path: the unit does not stop at XOFF, and XON and
  // XOFF are heard as any byte.
  bool aux = false;
  // Bytes the line carries from the unit in all before it falls silent;
  // -1: no limit.
  long answer_limit = -1;

  // What the unit heard: every byte but XON and XOFF on the driver path, in
  // order.
  std::string heard;
  // The lines heard (without their CR), the device phrase included, the
  // items of a write not.
  std::vector<std::string> lines;
  // The device phrases heard (each without its CR).
  std::vector<std::string> phrases;
  int xoffs = 0;  // XOFF bytes heard from the program on the driver path
  // The unit's log, one event a line ("probe c", "read 0,0 ng", ...).
  std::vector<std::string> events;

  // Bytes that reach the program as if the unit sent them (GO, noise),
  // behind what the unit has to send.
  void say(const std::string& bytes);
  // The program opens the line anew (the end of a run put the port back):
  // the unit sees the close and a new opening, and forgets a command it had
  // half heard, as on a real line.
  void reopen();
  // Runs what the unit has due by now (its timers).
  void tick();

 private:
  void hear(std::uint8_t byte);
  void log(const std::string& event);
  void pump();

  fake_line& wire_;
  std::function<std::int64_t()> now_us_;
  std::string line_;               // the line being heard
  std::deque<std::uint8_t> said_;  // bytes of say() not yet gone
  long answered_ = 0;
  bool pumping_ = false;
};

}  // namespace keytimer::testing
