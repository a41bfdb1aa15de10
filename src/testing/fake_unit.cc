/*
 * Answers serial commands from memory as the program's bytes reach the test bus. hear() sorts a
 * byte into flow control, the items of a running write, or a command line; line_done() chooses the
 * answer, say() queues it and pump() delivers it. The queue outlives a single call, so a stopped
 * answer resumes where it left off.
 */
#include "testing/fake_unit.h"

#include <cstdio>
#include <cstdlib>

namespace keytimer::testing {

fake_unit::fake_unit(platform::test_bus& bus) : bus_(bus) {
  bus_.on_send = [this](std::uint8_t byte) { hear(byte); };
}

fake_unit::~fake_unit() {
  // The callback holds this object's address, so it must go before the object does. The bus has to
  // outlive the unit.
  bus_.on_send = nullptr;
}

void fake_unit::say(const std::string& bytes) {
  out_ += bytes;
  pump();
}

void fake_unit::pump() {
  if (pumping_) return;  // an answer already being sent goes on
  pumping_ = true;
  while (out_pos_ < out_.size() && (aux || !stopped_)) {
    // With a limit of 3, a five-byte answer loses its last two bytes. answered_ is not reset, so
    // later answers are dropped whole.
    if (answer_limit >= 0 && answered_ >= answer_limit) {
      out_pos_ = out_.size();  // fallen silent
      break;
    }
    std::uint8_t byte = static_cast<std::uint8_t>(out_[out_pos_++]);
    ++answered_;
    if (aux)
      bus_.aux_input.push_back(byte);
    else
      bus_.inject(byte);
  }
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  }
  pumping_ = false;
}

void fake_unit::hear(std::uint8_t byte) {
  if (!aux && byte == 0x13) {  // XOFF: the program's ring is filling
    ++xoffs;
    stopped_ = true;
    return;
  }
  if (!aux && byte == 0x11) {  // XON
    stopped_ = false;
    pump();
    return;
  }
  heard.push_back(static_cast<char>(byte));
  if (items_left_ > 0) {  // the items of a write: two characters and CR each
    item_.push_back(static_cast<char>(byte));
    // The third character is the CR and is left out: "A1", CR, "B2", CR with a count of 2 stores
    // "A1B2" and brings the second Ok.
    if (item_.size() == 3) {
      items_ += item_.substr(0, 2);
      item_.clear();
      if (--items_left_ == 0) {
        keys[writing_key_] = items_;
        say(before_ok + "Ok\r\n");
      }
    }
    return;
  }
  if (byte == '\r') {
    line_done();
    line_.clear();
  } else {
    line_.push_back(static_cast<char>(byte));
  }
}

void fake_unit::line_done() {
  lines.push_back(line_);
  // Tested before the commands, so a phrase that happens to read "c" is not answered as a probe.
  if (phrase_next_) {
    phrase_next_ = false;
    phrases.push_back(line_);
    return;
  }
  if (line_ == "c") {
    say(answer_c);
  } else if (line_ == "/c") {
    // Set before the answer goes out, so a line sent in response to it already counts as the
    // phrase.
    phrase_next_ = answer_slash_c.compare(0, 2, "Ok") == 0;
    say(answer_slash_c);
  } else if (line_.compare(0, 3, "/r ") == 0) {
    std::string key = line_.substr(3);
    auto raw = raw_reads.find(key);
    if (raw != raw_reads.end()) {
      say(raw->second);
      return;
    }
    auto it = keys.find(key);
    if (it == keys.end()) {
      say("Ng\r\n");
      return;
    }
    const std::string& items = it->second;
    char length[8];
    std::snprintf(length, sizeof length, lower_case_length ? "%02x" : "%02X",
                  static_cast<unsigned>(items.size() / 2));
    std::string reply = std::string(length) + "\r\n" + second_line;
    // Items "A1B2" with the default settings make the reply "02", CR LF, "00", CR LF, "A100B200".
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) reply += items.substr(i, 2) + group_tail;
    say(reply);
  } else if (line_.compare(0, 3, "/w ") == 0) {
    std::size_t blank = line_.find(' ', 3);
    writing_key_ = line_.substr(3, blank - 3);
    // "/w 2,17 3" gives key "2,17" and three items. Without a second blank the count is 0, and the
    // key is stored empty at once.
    items_left_ = blank == std::string::npos ? 0 : std::atol(line_.c_str() + blank + 1);
    items_.clear();
    item_.clear();
    say(before_ok + "Ok\r\n");
    if (items_left_ <= 0) {
      items_left_ = 0;
      keys[writing_key_] = "";
      say(before_ok + "Ok\r\n");
    }
  }
}

}  // namespace keytimer::testing
