/*
 * Joins the simulated unit to the fake line and records the traffic. hear() notes a byte from the
 * program, gives it to the model with the current time, then has pump() move whatever is ready
 * into the line's input. Bytes from say() wait until the model has none to give. tick() and
 * reopen() pass on the passing of time and the change of line.
 */
#include "testing/line_unit.h"

#include <cstdio>
#include <stdexcept>

namespace keytimer::testing {
namespace {

constexpr std::uint8_t XOFF = 0x13;
constexpr std::uint8_t XON = 0x11;

}  // namespace

key_items::key& key_items::key::operator=(const std::string& items) {
  char length[8];
  // The mask keeps the field at two digits: 300 items give 300 - 256 = 44, written "2C".
  std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(items.size() / 2) & 0xFFu);
  data_.used = true;
  data_.length = length;
  data_.data = items;
  return *this;
}

key_items::key::operator std::string() const {
  return data_.used ? data_.data : std::string();
}

key_items::key key_items::operator[](const std::string& number) {
  // The key returned refers into store, so it must not be kept longer than this key_items.
  int index = unitsim::key_index(number);
  if (index < 0) throw std::invalid_argument("key_items: \"" + number + "\" is no key of the unit");
  return key(store[index]);
}

line_unit::line_unit(fake_line& line, std::function<std::int64_t()> now_us)
    : model_(unitsim::unit_config{}, keys.store,
             [this](std::int64_t, const std::string& e) { log(e); }),
      config(model_.config()),
      answer_c(config.c_answer),
      answer_slash_c(config.slash_c_answer),
      lower_case_length(config.lower_case_length),
      second_line(config.read_second_line),
      group_tail(config.item_end),
      raw_reads(config.read_replies),
      before_ok(config.before_ok),
      wire_(line),
      now_us_(std::move(now_us)) {
  wire_.on_send = [this](std::uint8_t byte) { hear(byte); };
  // Told here and not in the initialiser list because the model may log, and log() needs events,
  // phrases and lines to be built.
  model_.line_opened(now_us_());
}

line_unit::~line_unit() {
  wire_.on_send = nullptr;
}

void line_unit::log(const std::string& event) {
  events.push_back(event);
  if (event == "phrase ok" || event == "phrase bad") {
    // Ended by its CR (the line is in) or by its length (it is the line
    // being heard).
    phrases.push_back(line_.empty() && !lines.empty() ? lines.back() : line_);
  }
}

void line_unit::hear(std::uint8_t byte) {
  bool flow_control = !aux && (byte == XOFF || byte == XON);
  if (flow_control) {
    xoffs += byte == XOFF;
  } else {
    heard.push_back(static_cast<char>(byte));
    // The line is recorded before the model gets the byte, since log() looks for the phrase in
    // lines and line_. taking_items() therefore tells the state before this byte.
    if (!model_.taking_items()) {
      if (byte == '\r') {
        lines.push_back(line_);
        line_.clear();
      } else {
        line_.push_back(static_cast<char>(byte));
      }
    }
  }
  model_.receive(byte, now_us_());
  pump();
}

void line_unit::say(const std::string& bytes) {
  said_.insert(said_.end(), bytes.begin(), bytes.end());
  pump();
}

// answered_ is kept, so answer_limit counts across openings.
void line_unit::reopen() {
  model_.line_closed(now_us_());
  model_.line_opened(now_us_());
  line_.clear();
  said_.clear();
}

void line_unit::tick() {
  model_.tick(now_us_());
  pump();
}

// Sends what may go now, into the line's input, where it waits until the
// program reads it; the unit stops when it has heard the program's XOFF.
void line_unit::pump() {
  // A call made while bytes are going out returns here; the loop already running picks up what was
  // added.
  if (pumping_) return;
  pumping_ = true;
  for (;;) {
    std::uint8_t byte;
    bool have = model_.next_byte(&byte);
    // The model's own bytes are held back by next_byte(); said_ needs its own test of held(),
    // which the auxiliary path skips.
    if (!have && !said_.empty() && (aux || !model_.held())) {
      byte = said_.front();
      said_.pop_front();
      have = true;
    }
    if (!have) break;
    // The byte has already left its queue, so going on here discards it and empties the rest the
    // same way.
    if (answer_limit >= 0 && answered_ >= answer_limit) continue;  // fallen silent
    ++answered_;
    wire_.inject(byte);
  }
  pumping_ = false;
}

}  // namespace keytimer::testing
