/*
 * Turns bytes from the program into answers, key store changes and log events. receive() puts each
 * byte through the failure modes first, then through the block check, flow control, the phrase or
 * the line buffer; a CR hands the buffered text to line() or item(), as state_ says. Answers wait
 * in two queues until the caller takes them with next_byte(): out_ stops while the program holds
 * XOFF, urgent_ does not. Timed events happen in tick(), so the caller must call it when
 * next_timer() falls due.
 */
#include "unit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace unitsim {

const std::uint8_t INIT_IMAGE[115] = {
    0xA2, 0x10, 0xBD, 0x23, 0x10, 0x9D, 0x00, 0x01, 0xCA, 0x10, 0xF7, 0xA2, 0x40, 0xBD, 0x33,
    0x10, 0x9D, 0x00, 0x0B, 0xCA, 0x10, 0xF7, 0x3C, 0x00, 0x2B, 0x3C, 0x00, 0x2C, 0x3C, 0x32,
    0x06, 0x58, 0x4C, 0x00, 0x0B, 0x7F, 0xD7, 0x3C, 0x80, 0xDF, 0x8F, 0xDE, 0x42, 0xEA, 0x20,
    0x58, 0xC4, 0x4C, 0x15, 0x0B, 0x00, 0x4F, 0xFE, 0x6F, 0xFF, 0x8F, 0xFE, 0x3C, 0x00, 0xDA,
    0xCF, 0xDA, 0x64, 0x06, 0xD0, 0x05, 0x6F, 0xFE, 0x4C, 0x00, 0x01, 0xC2, 0x9F, 0xFE, 0x7F,
    0xFF, 0x20, 0xEE, 0xC0, 0x20, 0xC8, 0xC5, 0x9F, 0xFC, 0x20, 0x2A, 0x0B, 0xA5, 0x25, 0xD0,
    0xED, 0x80, 0xD6, 0xA7, 0x23, 0x01, 0x60, 0xBF, 0x23, 0x3C, 0x00, 0x2A, 0xA2, 0x00, 0x20,
    0x44, 0xCD, 0xC9, 0x2F, 0xD0, 0xF1, 0xE8, 0x4C, 0x9E, 0xC9,
};

namespace {

constexpr std::uint8_t XOFF = 0x13;
constexpr std::uint8_t XON = 0x11;
constexpr size_t LINE_LIMIT = 1024;  // a line longer than this without CR is junk

// Garbage lines of the garbage mode: neither begins with "Ok".
const char GARBAGE_C[] = "\x00\xfe\x80garbage\r\n";
// line() compares case-sensitively with "Ok", so this answer leaves the unit reading commands and
// no phrase is awaited.
const char GARBAGE_SLASH_C[] = "OK\r\n";

std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v & 0xFFu);
  return b;
}

}  // namespace

std::string init_block() {
  std::string b(reinterpret_cast<const char*>(INIT_IMAGE), sizeof INIT_IMAGE);
  b.append(INIT_BLOCK_SIZE - sizeof INIT_IMAGE, '\xff');
  return b;
}

// Each line is 8 bytes and whole lines are added until the length is reached, then the excess is
// cut: 20 bytes take three lines, 24 bytes, cut back to 20. The 8 spare bytes reserved cover that
// overshoot. The modulo keeps the number at six digits. Zero or less gives an empty text.
std::string burst_text(long bytes) {
  std::string s;
  if (bytes <= 0) return s;
  s.reserve(static_cast<size_t>(bytes) + 8);
  char b[16];
  for (long i = 0; static_cast<long>(s.size()) < bytes; ++i) {
    std::snprintf(b, sizeof b, "%06ld\r\n", i % 1000000);
    s += b;
  }
  s.resize(static_cast<size_t>(bytes));
  return s;
}

std::string escaped(const std::string& text) {
  std::string out;
  // Unsigned, so that a byte such as 0x82 compares as 130 and is escaped, whatever the sign of
  // plain char.
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x" + hex2(c);
    }
  }
  return out;
}

// The configuration is copied, but the key store is held by reference: it must outlive the unit,
// and completed writes show up in the caller's store.
unit::unit(const unit_config& config, key_store& keys, log_fn log)
    : config_(config),
      keys_(keys),
      log_(std::move(log)),
      state_(config.init ? state::init_wait : state::lines) {}

// Resets what belongs to one opening. dead_, hangup_, reads_answered_ and first_reply_done_ are
// left alone and so carry over from one opening to the next, as does state_, which line_closed()
// has already put back to a resting state.
void unit::line_opened(std::int64_t now) {
  open_ = true;
  first_seen_ = false;
  phrase_taken_ = false;
  late_flood_done_ = false;
  held_ = false;
  buffer_.clear();
  log(now, "open");
  if (state_ == state::init_wait) go_at_ = now + config_.init_delay_us;
}

void unit::line_closed(std::int64_t now) {
  log(now, "close");
  switch (state_) {
    case state::items:
      log(now, "write " + key_name(write_key_) + " " + std::to_string(write_count_) +
                   " aborted after " + std::to_string(write_items_) + " items");
      // The key still has its old contents, because the store is changed in finish_write() after
      // the last item.
      state_ = state::lines;
      break;
    case state::phrase:
      log(now, "phrase incomplete");
      state_ = state::lines;
      break;
    case state::init_block:
      log(now,
          "init short " + std::to_string(block_.size()) + " of " + std::to_string(INIT_BLOCK_SIZE));
      // Back to waiting: the next opening sets a new delay, and tick() empties the partial block
      // when it sends GO again.
      state_ = state::init_wait;
      break;
    default:
      break;
  }
  open_ = false;
  held_ = false;
  buffer_.clear();
  out_.clear();
  urgent_.clear();
  go_at_ = -1;
  xon_at_ = -1;
}

bool unit::answering() const {
  return !config_.silent && !dead_ && state_ != state::init_wait;
}

// The check is made when bytes are queued, not when they are taken, so bytes queued before dead_
// was set still go out.
void unit::send(const std::string& bytes) {
  if (config_.silent || dead_) return;
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void unit::send_urgent(const std::string& bytes) {
  if (config_.silent || dead_) return;
  urgent_.insert(urgent_.end(), bytes.begin(), bytes.end());
}

// A reply to a read or write. In midline mode the first one stops in the
// middle of its first line, and the unit sends nothing more.
void unit::reply(const std::string& bytes, std::int64_t now) {
  if (config_.midline && !first_reply_done_) {
    first_reply_done_ = true;
    size_t end = bytes.find('\n');
    // Half of the first line, its line end included: "Ok\r\n" is 4 bytes and gives "Ok", "Ng\n" is
    // 3 and gives "N". The minimum of 1 covers a first line of one byte.
    size_t cut = (end == std::string::npos ? bytes.size() : end + 1) / 2;
    send(bytes.substr(0, std::max<size_t>(cut, 1)));
    // Set after send(), which would otherwise drop the half line too.
    dead_ = true;
    log(now, "midline");
    return;
  }
  if (config_.whole_reply)
    send_urgent(bytes);
  else
    send(bytes);
}

// Runs before the first byte itself is interpreted, so what is queued here precedes the answer to
// that byte. A hold time of 0 leaves xon_at_ at -1 and no XON follows.
void unit::first_byte(std::int64_t now) {
  if (config_.xoff_hold) {
    send_urgent(std::string(1, static_cast<char>(XOFF)));
    log(now, "xoff-out");
    if (config_.xoff_hold_us > 0) xon_at_ = now + config_.xoff_hold_us;
  }
  if (config_.flood_bytes > 0) {
    send_urgent(burst_text(config_.flood_bytes));
    log(now, "flood " + std::to_string(config_.flood_bytes));
  }
  if (config_.burst_bytes > 0) {
    send(burst_text(config_.burst_bytes));
    log(now, "burst " + std::to_string(config_.burst_bytes));
  }
}

void unit::receive(const std::string& bytes, std::int64_t now) {
  for (char c : bytes) receive(static_cast<std::uint8_t>(c), now);
}

// The order of the checks matters. The failure modes look at phrase_taken_ before the phrase state
// can set it, so they act on the byte after the phrase and not on its last one. A byte that
// triggers the hangup is dropped, as are those after it.
void unit::receive(std::uint8_t byte, std::int64_t now) {
  if (hangup_) return;  // the line is gone
  if (!first_seen_) {
    first_seen_ = true;
    first_byte(now);
  }
  if (config_.late_flood_bytes > 0 && phrase_taken_ && !late_flood_done_) {
    late_flood_done_ = true;
    send_urgent(burst_text(config_.late_flood_bytes));
    log(now, "flood " + std::to_string(config_.late_flood_bytes));
  }
  if (config_.hangup_after >= 0 && phrase_taken_ && reads_answered_ >= config_.hangup_after) {
    hangup_ = true;
    log(now, "hangup");
    return;
  }
  // Comes before the XOFF and XON checks because every byte value is data inside the block.
  if (state_ == state::init_block) {
    block_byte(byte, now);
    return;
  }
  if (byte == XOFF) {
    held_ = true;
    log(now, "xoff-in");
    return;
  }
  if (byte == XON) {
    held_ = false;
    log(now, "xon-in");
    return;
  }
  // Each such byte restarts the delay: opened at 1000 with a delay of 300000, GO is due at 301000,
  // and a byte at 200000 moves it to 500000.
  if (state_ == state::init_wait && open_) go_at_ = std::max(go_at_, now + config_.init_delay_us);

  if (state_ == state::phrase) {
    buffer_ += static_cast<char>(byte);
    // The length limit ends a phrase that has no CR, so a wrong one cannot swallow the commands
    // after it. A bad phrase also counts as taken and the unit goes on to commands.
    if (byte == '\r' || buffer_.size() >= config_.phrase.size()) {
      log(now, buffer_ == config_.phrase ? "phrase ok" : "phrase bad");
      phrase_taken_ = true;
      buffer_.clear();
      state_ = state::lines;
    }
    return;
  }
  if (byte != '\r') {
    buffer_ += static_cast<char>(byte);
    if (buffer_.size() >= LINE_LIMIT) {
      log(now, "junk " + escaped(buffer_.substr(0, 32)) + "... " + std::to_string(buffer_.size()) +
                   " bytes without CR");
      // The rest of an overlong line is collected as a new one, so memory stays bounded.
      buffer_.clear();
    }
    return;
  }
  std::string text;
  // Empties buffer_ before the handler runs, so that a phrase started by line() begins with
  // nothing in it.
  text.swap(buffer_);
  if (state_ == state::items)
    item(text, now);
  else
    line(text, now);
}

void unit::line(const std::string& text, std::int64_t now) {
  const std::string no = answering() ? "" : " unanswered";
  if (text.empty()) {
    log(now, "cr");
  } else if (text == "c") {
    log(now, "probe c" + no);
    // The garbage text starts with a zero byte, so its length is given; built from the pointer
    // alone the string would be empty.
    if (answering())
      send(config_.garbage ? std::string(GARBAGE_C, sizeof GARBAGE_C - 1) : config_.c_answer);
  } else if (text == "/c") {
    log(now, "probe /c" + no);
    if (!answering()) return;
    const std::string answer = config_.garbage ? GARBAGE_SLASH_C : config_.slash_c_answer;
    send(answer);
    if (answer.compare(0, 2, "Ok") == 0) state_ = state::phrase;
  } else if (text.compare(0, 3, "/r ") == 0) {
    read_command(text.substr(3), now);
  } else if (text.compare(0, 3, "/w ") == 0) {
    write_command(text.substr(3), now);
  } else {
    log(now, "key " + escaped(text));
  }
}

void unit::read_command(const std::string& key_text, std::int64_t now) {
  const std::string what = "read " + escaped(key_text);
  if (!answering() || (config_.stop_after >= 0 && reads_answered_ >= config_.stop_after)) {
    log(now, what + " unanswered");
    return;
  }
  auto told = config_.read_replies.find(key_text);
  int index = key_index(key_text);
  // A prepared reply goes first and is looked up by the text as received, so it works for a key
  // that is unused or not valid at all.
  if (told != config_.read_replies.end()) {
    log(now, what + " told " + std::to_string(told->second.size()) + " bytes");
    reply(told->second, now);
  } else if (index < 0 || !keys_[index].used) {
    log(now, what + " ng");
    reply(config_.ng_bare ? "Ng\n" : "Ng\r\n", now);
  } else {
    const key_data& k = keys_[index];
    std::string length = k.length;
    if (config_.lower_case_length)
      for (char& c : length) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string r = length + "\r\n" + config_.read_second_line;
    // Takes the stored text two characters at a time: "A1B23F" gives A1, B2 and 3F, each followed
    // by item_end.
    for (size_t i = 0; i + 1 < k.data.size(); i += 2) r += k.data.substr(i, 2) + config_.item_end;
    log(now, what + " " + escaped(k.length));
    reply(r, now);
  }
  // Ng and prepared replies count as answered reads too; the early return above does not.
  ++reads_answered_;
}

void unit::write_command(const std::string& args, std::int64_t now) {
  const std::string what = "write " + escaped(args);
  if (!answering()) {
    log(now, what + " unanswered");
    return;
  }
  size_t space = args.rfind(' ');
  int index = space == std::string::npos ? -1 : key_index(args.substr(0, space));
  std::string count = space == std::string::npos ? "" : args.substr(space + 1);
  int n = count.empty() || count.size() > 3 ? -1 : 0;
  // Once n is -1 it stays there: "12x" goes 1, 12, -1. The limit of three characters keeps n at
  // 999 or less before the range check.
  for (char c : count) n = (n < 0 || c < '0' || c > '9') ? -1 : n * 10 + (c - '0');
  if (index < 0 || n < 0 || n > MAX_ITEMS) {
    log(now, what + " bad");
    reply("Ng\r\n", now);
    return;
  }
  reply(config_.before_ok + "Ok\r\n", now);
  // In midline mode the reply has just silenced the unit, so the write is given up before any item
  // is expected.
  if (dead_) return;
  write_key_ = index;
  write_count_ = n;
  write_items_ = 0;
  write_bad_ = false;
  write_data_.clear();
  if (n == 0) {
    finish_write(now);
  } else {
    state_ = state::items;
  }
}

// A bad item still counts, an empty one included, so the unit stays in step with the program and
// takes commands again after exactly the announced number.
void unit::item(const std::string& text, std::int64_t now) {
  if (text.size() == 2)
    write_data_ += text;
  else
    write_bad_ = true;
  if (++write_items_ == write_count_) {
    state_ = state::lines;
    finish_write(now);
  }
}

void unit::finish_write(std::int64_t now) {
  const std::string what = "write " + key_name(write_key_) + " " + std::to_string(write_count_);
  if (write_bad_) {
    log(now, what + " bad items");
    send("Ng\r\n");
    return;
  }
  key_data& k = keys_[write_key_];
  k.used = true;
  k.length = hex2(static_cast<unsigned>(write_count_));
  k.data = write_data_;
  log(now, write_count_ == 0 ? what : what + " " + escaped(write_data_));
  send(config_.before_ok + "Ok\r\n");
}

void unit::block_byte(std::uint8_t byte, std::int64_t now) {
  block_ += static_cast<char>(byte);
  if (block_.size() < static_cast<size_t>(INIT_BLOCK_SIZE)) return;
  const std::string want = init_block();
  int differ = 0;
  size_t first = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    // The count goes up only on a difference, and the first one also records its offset:
    // differences at 7 and 200 give differ 2 and first 7.
    if (block_[i] != want[i] && differ++ == 0) first = i;
  }
  if (differ == 0) {
    log(now, "init ok");
  } else {
    log(now, "init bad " + std::to_string(differ) + " bytes differ, first at " +
                 std::to_string(first) + ": got " +
                 hex2(static_cast<unsigned char>(block_[first])) + " want " +
                 hex2(static_cast<unsigned char>(want[first])));
  }
  block_.clear();
  state_ = state::lines;
}

void unit::tick(std::int64_t now) {
  if (go_at_ >= 0 && now >= go_at_ && state_ == state::init_wait) {
    go_at_ = -1;
    log(now, "init go");
    if (!config_.silent) out_.push_back('G'), out_.push_back('O');
    // From here on receive() hands bytes to block_byte(), whether or not GO has already been taken
    // from the queue.
    state_ = state::init_block;
    block_.clear();
  }
  if (xon_at_ >= 0 && now >= xon_at_) {
    xon_at_ = -1;
    send_urgent(std::string(1, static_cast<char>(XON)));
    log(now, "xon-out");
  }
}

// The earlier of the two timers, where a negative value means not set: with 501000 and -1 the
// result is 501000.
std::int64_t unit::next_timer() const {
  std::int64_t t = -1;
  for (std::int64_t c : {go_at_, xon_at_})
    if (c >= 0 && (t < 0 || c < t)) t = c;
  return t;
}

// Has to agree with next_byte(): true exactly when that would give a byte.
bool unit::has_output() const {
  return !urgent_.empty() || (!held_ && !out_.empty());
}

// The urgent queue goes first, so an XOFF or a flood overtakes answers that were queued before it.
bool unit::next_byte(std::uint8_t* byte) {
  if (!urgent_.empty()) {
    *byte = urgent_.front();
    urgent_.pop_front();
    return true;
  }
  if (held_ || out_.empty()) return false;
  *byte = out_.front();
  out_.pop_front();
  return true;
}

std::string unit::take_all() {
  std::string s;
  std::uint8_t b;
  while (next_byte(&b)) s += static_cast<char>(b);
  return s;
}

}  // namespace unitsim
