// The unit's side of the line as a state machine: bytes from the program go
// in through receive(), the unit's answers come out through the output
// queue, and every exchange is reported to a log callback. It knows nothing
// of file descriptors or clocks: the caller gives the time (microseconds of
// the realtime clock) with every call, so tests drive it with made-up times.
//
// The dialogue, written down here once (unitsim --help and the README point
// here). What the unit does with what it hears, with the answers of
// unit_config's defaults (a unit may answer otherwise where the program
// relies on nothing: the fields named in brackets):
//   "c\r"            a line that does not begin with Ok, "?\r\n" (c_answer)
//   "/c\r"           "Ok\r\n" (slash_c_answer); when that begins with Ok, the
//                    next bytes up to CR (at most the length of the expected
//                    phrase) are the device phrase, checked against the
//                    expected one (only ok or bad is logged)
//   "/r K\r"         "Ng\r\n" for a key not in use, else the length field as
//                    stored (lower_case_length) and CR LF, an empty line
//                    "\r\n" (read_second_line), and one group "II\r\n" per
//                    data item (item_end); read_replies may give a key's
//                    whole reply instead
//   "/w K n\r"       (n decimal, 0 to 255) "Ok\r\n", then n items of two
//                    characters, each ended by CR, then "Ok\r\n" (each Ok
//                    after the lines before_ok gives); the key then
//                    holds the items ("%02X" length field; a count of 0 leaves
//                    the key in use with no items). A bad key or count is
//                    answered "Ng\r\n"; an item that is not two characters
//                    makes the final answer "Ng\r\n" and the key is unchanged.
//   any other line   a key code sent by the timer, logged with its time; an
//                    empty line (a lone CR) is logged as "cr"
//   XOFF / XON       stop and resume the unit's sending (not part of a line)
//
// With `init` the unit starts in its initialisation mode: it answers nothing,
// and `init_delay_us` after the line was opened (or after the last byte it
// received, whichever is later) it acts as if the user pressed REC and POWER,
// then F14: it sends "GO" and takes the next 256 bytes as the initialisation
// block, which must be the 115 bytes of the image and 141 bytes 0xFF. It then
// leaves the mode and answers as usual.
//
// The log: one event per call of the log callback, which unitsim writes as a
// line "MICROSECONDS EVENT" (the realtime clock when the event's last byte
// came in, or when it happened):
//   open, close                      the line opened; its last close
//   probe c, probe /c                a probe (" unanswered" added when the
//                                    unit gave no answer, as for reads)
//   phrase ok, phrase bad            the device phrase (its text never)
//   phrase incomplete                the line closed in the middle of it
//   read K ng, read K LL             answered Ng / with the length field LL
//   read K unanswered                silent, stop-after, midline, init mode
//   read K told N bytes              answered with the reply read_replies gives
//   write K n DATA                   a completed write (DATA: the items)
//   write ARGS bad                   a write command with a bad key or count
//   write K n bad items              an item was not two characters
//   write K n aborted after I items  the line closed in the middle
//   key CODE                         a key code; bytes outside printable
//                                    ASCII as \xHH, a backslash doubled
//   cr                               an empty line (a lone CR)
//   junk TEXT... N bytes without CR  a line too long to be one
//   xoff-in, xon-in                  flow control from the program
//   xoff-out, xon-out                flow control from the unit (xoff-hold)
//   flood N, burst N, midline, hangup  a failure mode acting
//   init go                          "GO" sent
//   init ok                          the block was right
//   init bad N bytes differ, first at OFFSET: got XX want YY
//   init short N of 256              the line closed before the block was in
// unitsim itself adds "start PATH" and "stop".
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "key_store.h"

namespace unitsim {

// The block the program sends after "GO": the image, then 0xFF to 256 bytes.
extern const std::uint8_t INIT_IMAGE[115];
constexpr int INIT_BLOCK_SIZE = 256;
std::string init_block();

// The text of the burst and flood modes: the lines "000000\r\n",
// "000001\r\n", ... (six decimal digits, CR LF), cut at `bytes`.
std::string burst_text(long bytes);

struct unit_config {
  std::string phrase = "/XE Pondwinter FOB.\r";  // the device phrase expected
  bool init = false;
  std::int64_t init_delay_us = 300000;

  // The unit's answers where one unit may answer otherwise than another:
  // the program relies only on what the dialogue above gives (a line that
  // begins with Ok, the count, the first two characters of each group).
  std::string c_answer = "?\r\n";         // the answer to "c"
  std::string slash_c_answer = "Ok\r\n";  // to "/c"; the phrase follows when it begins with Ok
  std::string read_second_line = "\r\n";  // the second line of a read reply
  std::string item_end = "\r\n";          // the two characters after each item of a read reply
  bool lower_case_length = false;         // the length field of a read reply in lower case
  std::string before_ok;                  // lines sent before each Ok of a write
  // Key number text -> the whole reply to a read of it, in place of the
  // unit's own (a reply cut short, an odd length field, nothing at all).
  std::map<std::string, std::string> read_replies;

  // Failure modes.
  bool silent = false;            // never sends anything
  bool garbage = false;           // answers the probes with garbage lines
  bool midline = false;           // the first reply to a read or write stops mid-line
  bool ng_bare = false;           // a key not in use is answered "Ng\n"
  bool xoff_hold = false;         // XOFF after the first byte of each opening ...
  std::int64_t xoff_hold_us = 0;  // ... and XON this much later (0: never)
  int hangup_after = -1;          // hang up at the first byte after the phrase once
                                  // this many reads are answered (-1: never)
  int stop_after = -1;            // reads after this many are not answered (-1: all)
  long flood_bytes = 0;           // burst that ignores XOFF, after the first byte
  long burst_bytes = 0;           // burst that honours XOFF, after the first byte
  long late_flood_bytes = 0;      // the same flood, at the first byte after the phrase
  bool whole_reply = false;       // each reply to a read or write goes out in one
                                  // write, unpaced, ignoring XOFF
};

class unit {
 public:
  using log_fn = std::function<void(std::int64_t us, const std::string& event)>;

  unit(const unit_config& config, key_store& keys, log_fn log);

  // The program opened the line / closed it (last close). Closing drops what
  // was not yet sent and any half-received command, as a real line would.
  void line_opened(std::int64_t now);
  void line_closed(std::int64_t now);

  void receive(std::uint8_t byte, std::int64_t now);
  void receive(const std::string& bytes, std::int64_t now);

  // Runs what is due by `now` (the GO of the initialisation, the XON of
  // xoff-hold). next_timer() is when the next one is due, or -1.
  void tick(std::int64_t now);
  std::int64_t next_timer() const;

  // The next byte to send, if one may go now: flow-control bytes and a flood
  // go at any time; everything else waits while the program has sent XOFF.
  bool has_output() const;
  bool next_byte(std::uint8_t* byte);
  std::string take_all();  // for tests: every byte that may go now

  // The unit wants the line hung up (hangup mode).
  bool wants_hangup() const { return hangup_; }
  // The program has sent XOFF and not yet XON.
  bool held() const { return held_; }
  // The unit takes the items of a write: the next bytes are no command.
  bool taking_items() const { return state_ == state::items; }

  // The settings, which may be changed between calls (not `init`, which
  // counts only when the unit is made).
  unit_config& config() { return config_; }

 private:
  enum class state { lines, phrase, items, init_wait, init_block };

  void line(const std::string& text, std::int64_t now);
  void read_command(const std::string& key_text, std::int64_t now);
  void write_command(const std::string& args, std::int64_t now);
  void item(const std::string& text, std::int64_t now);
  void finish_write(std::int64_t now);
  void reply(const std::string& bytes, std::int64_t now);
  bool answering() const;
  void block_byte(std::uint8_t byte, std::int64_t now);
  void first_byte(std::int64_t now);
  void send(const std::string& bytes);         // honours the program's XOFF
  void send_urgent(const std::string& bytes);  // does not
  void log(std::int64_t now, const std::string& event) { log_(now, event); }

  unit_config config_;
  key_store& keys_;
  log_fn log_;

  state state_;
  bool open_ = false;
  bool first_seen_ = false;  // a byte arrived since the line was opened
  bool dead_ = false;        // stopped mid-line: sends nothing more
  bool hangup_ = false;
  bool held_ = false;
  bool phrase_taken_ = false;
  bool late_flood_done_ = false;
  std::string buffer_;  // the line (or phrase) being received
  std::deque<std::uint8_t> out_;
  std::deque<std::uint8_t> urgent_;
  int reads_answered_ = 0;
  bool first_reply_done_ = false;  // for midline

  // A write in progress.
  int write_key_ = -1;
  int write_count_ = 0;
  int write_items_ = 0;
  bool write_bad_ = false;
  std::string write_data_;

  // Initialisation.
  std::int64_t go_at_ = -1;
  std::string block_;

  std::int64_t xon_at_ = -1;
};

// A key code or any received text as it is logged: printable ASCII as it is
// (a backslash doubled), any other byte as \xHH.
std::string escaped(const std::string& text);

}  // namespace unitsim
