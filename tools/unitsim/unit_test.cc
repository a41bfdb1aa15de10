/*
 * Drives a unit with made-up times and checks both the bytes it may send and the events it logs.
 * start() puts a fresh unit on an opened line, say() delivers bytes at the current time and
 * collects the answer, and at() moves the clock on to let timers fire. The store, the log and the
 * clock belong to the fixture and survive a second start(), so tests that make several units clear
 * or reload what they compare.
 */
#include "unit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace unitsim {
namespace {

// The same text as the default of unit_config, which connect() relies on; 20 bytes with its CR.
const std::string PHRASE = "/XE Pondwinter FOB.\r";
const std::string XOFF = "\x13", XON = "\x11";

// A unit on an opened line; its log kept as "TIME EVENT" lines.
class UnitTest : public ::testing::Test {
 protected:
  // Replaces any earlier unit and opens the line at now_, so "open" is the first event the new
  // unit logs. Neither log_ nor keys_ is cleared.
  void start(const unit_config& c = {}) {
    u_ = std::make_unique<unit>(c, keys_, [this](std::int64_t us, const std::string& e) {
      log_.push_back(std::to_string(us) + " " + e);
    });
    u_->line_opened(now_);
  }
  // Sends the bytes at the current time and gives what the unit may send.
  std::string say(const std::string& bytes) {
    // The whole string is received before anything is taken out. An XOFF anywhere in it therefore
    // holds the ordinary answers to the entire string, unless an XON follows.
    u_->receive(bytes, now_);
    u_->tick(now_);
    return u_->take_all();
  }
  std::string at(std::int64_t t) {
    now_ = t;
    u_->tick(now_);
    return u_->take_all();
  }
  // Goes through the probes and the phrase, then empties the log, so a test's expected events
  // start after the handshake. It suits units with the default answers.
  void connect() {
    ASSERT_EQ("?\r\nOk\r\n", say("c\r/c\r"));
    ASSERT_EQ("", say(PHRASE));
    log_.clear();
  }
  void load(const std::string& text) {
    std::string error;
    ASSERT_TRUE(keys_.load_text(text, "keys", &error)) << error;
  }

  key_store keys_;
  std::unique_ptr<unit> u_;
  std::vector<std::string> log_;
  // Not zero, so a time that was lost would show; events logged before a test moves the clock
  // begin with "1000 ".
  std::int64_t now_ = 1000;
};

using strings = std::vector<std::string>;

TEST_F(UnitTest, ConnectionProbesPhraseAndKeyCodes) {
  start();
  EXPECT_EQ("?\r\n", say("c\r"));
  EXPECT_EQ("Ok\r\n", say("/c\r"));
  EXPECT_EQ("", say(PHRASE));
  now_ = 2000;
  // The first CR ends an empty line and logs "cr"; the 12 and its CR make the key code. Neither is
  // answered.
  EXPECT_EQ("", say("\r12\r"));
  now_ = 5000;
  EXPECT_EQ("", say("\r"));
  strings want = {"1000 open", "1000 probe c", "1000 probe /c", "1000 phrase ok",
                  "2000 cr",   "2000 key 12",  "5000 cr"};
  EXPECT_EQ(want, log_);
}

TEST_F(UnitTest, PhraseIsCheckedButNeverLogged) {
  struct {
    std::string expected, sent, event;
  } cases[] = {
      {PHRASE, PHRASE, "phrase ok"},
      {PHRASE, "/XE Pondwinter FOX.\r", "phrase bad"},
      {PHRASE, "/short\r", "phrase bad"},              // ends at its CR
      {PHRASE, "/XE Pondwinter FOB.!", "phrase bad"},  // 20 bytes, no CR
      {"/AB Another Phrase.\r", "/AB Another Phrase.\r", "phrase ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    log_.clear();
    unit_config config;
    config.phrase = c.expected;
    start(config);
    ASSERT_EQ("?\r\nOk\r\n", say("c\r/c\r"));
    EXPECT_EQ("", say(c.sent));
    // The next line is a command again.
    EXPECT_EQ("Ng\r\n", say("\r/r 0,0\r"));
    // Makes sure index 3 exists: open, probe c and probe /c come before the phrase event.
    ASSERT_GE(log_.size(), 4u);
    EXPECT_EQ("1000 " + c.event, log_[3]);
    // Looks for a word of each long phrase, expected or sent, in all events, so a leak through the
    // key or junk events would be caught as well.
    for (const std::string& line : log_) {
      EXPECT_EQ(std::string::npos, line.find("Pondwinter")) << line;
      EXPECT_EQ(std::string::npos, line.find("Another")) << line;
    }
  }
}

TEST_F(UnitTest, ReadAnswersNgOrTheDataAsStored) {
  // The second key has its length in lower case, to show that the length field goes out as stored
  // and is not worked out again from the data.
  load("/r 0,1\n03A1B23F\n/r 5,40\n0a0102030405060708090A\n");
  start();
  connect();
  EXPECT_EQ("Ng\r\n", say("/r 0,0\r"));
  EXPECT_EQ("03\r\n\r\nA1\r\nB2\r\n3F\r\n", say("/r 0,1\r"));
  EXPECT_EQ("0a\r\n\r\n01\r\n02\r\n03\r\n04\r\n05\r\n06\r\n07\r\n08\r\n09\r\n0A\r\n",
            say("/r 5,40\r"));
  EXPECT_EQ("Ng\r\n", say("/r 6,0\r"));
  EXPECT_EQ("Ng\r\n", say("/r \r"));
  // The last event has two spaces because the key text between them is empty.
  strings want = {"1000 read 0,0 ng", "1000 read 0,1 03", "1000 read 5,40 0a", "1000 read 6,0 ng",
                  "1000 read  ng"};
  EXPECT_EQ(want, log_);
}

// The answers one unit may give otherwise than another are settings; they
// change what is said, not what the unit does with what it hears.
TEST_F(UnitTest, AnswersThatDifferFromUnitToUnit) {
  load("/r 0,1\n02A1B2\n/r 0,2\n0AA1A2A3A4A5A6A7A8A9AA\n");
  unit_config c;
  c.c_answer = "Ng\r\n";
  c.slash_c_answer = "Okay\r\n";  // begins with Ok: the phrase follows
  c.read_second_line = "second\r\n";
  // Two characters that are no line end, so the groups run together: A1 and B2 come out as
  // A100B200.
  c.item_end = "00";
  c.lower_case_length = true;
  c.before_ok = "ok\r\nOK\r\n";
  // Key 0,3 is not in the store, so the reply can come only from this table. Its 7 bytes are the
  // number in the "told" event.
  c.read_replies["0,3"] = "z9\r\n1\r\n";
  start(c);
  EXPECT_EQ("Ng\r\nOkay\r\n", say("c\r/c\r"));
  EXPECT_EQ("", say(PHRASE));
  EXPECT_EQ("02\r\nsecond\r\nA100B200", say("/r 0,1\r"));
  EXPECT_EQ("0a\r\nsecond\r\nA100A200A300A400A500A600A700A800A900AA00", say("/r 0,2\r"));
  EXPECT_EQ("z9\r\n1\r\n", say("/r 0,3\r"));
  EXPECT_EQ("ok\r\nOK\r\nOk\r\n", say("/w 0,4 1\r"));
  EXPECT_EQ("ok\r\nOK\r\nOk\r\n", say("C3\r"));
  EXPECT_EQ("C3", keys_[4].data);
  // Key 0,2 is logged as 0A though its reply said 0a: lower_case_length changes a copy for the
  // reply, while the log shows the stored field.
  strings want = {"1000 probe c",       "1000 probe /c",    "1000 phrase ok",
                  "1000 read 0,1 02",   "1000 read 0,2 0A", "1000 read 0,3 told 7 bytes",
                  "1000 write 0,4 1 C3"};
  log_.erase(log_.begin());  // open
  EXPECT_EQ(want, log_);

  // An answer to "/c" that does not begin with Ok is no handshake: the next
  // line is a command.
  unit_config no;
  no.slash_c_answer = "";
  start(no);
  EXPECT_EQ("?\r\n", say("c\r/c\r"));
  EXPECT_EQ("Ng\r\n", say("/r 0,0\r"));
}

TEST_F(UnitTest, WriteStoresTheItemsBetweenTwoOks) {
  start();
  connect();
  EXPECT_EQ("Ok\r\n", say("/w 0,0 3\r"));
  // Items are taken without an answer; the final Ok comes with the third. The 3f below is stored
  // in the case it was sent in.
  EXPECT_EQ("", say("A1\rB2\r"));
  EXPECT_EQ("Ok\r\n", say("3f\r"));
  EXPECT_EQ("03\r\n\r\nA1\r\nB2\r\n3f\r\n", say("/r 0,0\r"));
  // A count of 0: both Oks at once, the key in use with no items.
  EXPECT_EQ("Ok\r\nOk\r\n", say("/w 1,2 0\r"));
  // Length 00, the empty second line and no groups: the key is in use, so the answer is not Ng.
  EXPECT_EQ("00\r\n\r\n", say("/r 1,2\r"));
  // 255 items, the most a length field holds.
  std::string items, data;
  for (int i = 0; i < 255; ++i) {
    items += "5A\r";
    data += "5A";
  }
  EXPECT_EQ("Ok\r\n", say("/w 5,40 255\r"));
  EXPECT_EQ("Ok\r\n", say(items));
  // Index 245 is key 5,40, and 255 items give FF, the largest value two hex digits can show.
  EXPECT_EQ("FF", keys_[245].length);
  EXPECT_EQ(data, keys_[245].data);
  strings want = {"1000 write 0,0 3 A1B23f", "1000 read 0,0 03", "1000 write 1,2 0",
                  "1000 read 1,2 00", "1000 write 5,40 255 " + data};
  EXPECT_EQ(want, log_);
}

TEST_F(UnitTest, BadWritesAreAnsweredNgAndChangeNothing) {
  load("/r 0,0\n01AA\n");
  // The first five are refused at the command, so one Ng is the whole answer. The last two get the
  // first Ok, and their Ng comes once the announced number of items is in: after the bad "B" the
  // unit still waits for "CC".
  struct {
    std::string command, items, answer, event;
  } cases[] = {
      {"/w 0,0 256\r", "", "Ng\r\n", "write 0,0 256 bad"},
      {"/w 6,0 1\r", "", "Ng\r\n", "write 6,0 1 bad"},
      {"/w 0,0\r", "", "Ng\r\n", "write 0,0 bad"},
      {"/w 0,0 x\r", "", "Ng\r\n", "write 0,0 x bad"},
      {"/w 0,0 -48\r", "", "Ng\r\n", "write 0,0 -48 bad"},
      {"/w 0,0 2\r", "B\rCC\r", "Ok\r\nNg\r\n", "write 0,0 2 bad items"},
      {"/w 0,0 1\r", "ABC\r", "Ok\r\nNg\r\n", "write 0,0 1 bad items"},
  };
  // The key is loaded once, before the loop, so a case that changed it would fail its own checks
  // and those of the cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    start();
    connect();
    std::string answer = say(c.command);
    // For a refused command this sends nothing and adds nothing to the answer.
    answer += say(c.items);
    EXPECT_EQ(c.answer, answer);
    ASSERT_EQ(1u, log_.size()) << ::testing::PrintToString(log_);
    EXPECT_EQ("1000 " + c.event, log_[0]);
    EXPECT_EQ("01", keys_[0].length);
    EXPECT_EQ("AA", keys_[0].data);
    // The unit takes commands again.
    EXPECT_EQ("01\r\n\r\nAA\r\n", say("/r 0,0\r"));
  }
}

TEST_F(UnitTest, KeyCodesAreLoggedWithOddBytesEscaped) {
  start();
  connect();
  say("\r\x82\xa0\\x\r");
  // The length is given because of the zero byte in the middle, which would otherwise end the text
  // after the A.
  say(std::string("\rA\0B\r", 5));
  strings want = {"1000 cr", "1000 key \\x82\\xA0\\\\x", "1000 cr", "1000 key A\\x00B"};
  EXPECT_EQ(want, log_);
  // A line that never ends is cut, not kept for ever.
  say(std::string(1024, 'z'));
  ASSERT_EQ(5u, log_.size());
  EXPECT_EQ("1000 junk zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz... 1024 bytes without CR", log_[4]);
  // The cut emptied the buffer, so this CR ends an empty line and not the rest of the long one.
  say("\r");
  EXPECT_EQ("1000 cr", log_[5]);
}

TEST_F(UnitTest, XoffFromTheProgramHoldsTheReplyUntilXon) {
  load("/r 0,0\n02A1B2\n");
  start();
  connect();
  // XOFF and XON are flow control, not part of the line they arrive in.
  EXPECT_EQ("", say("/r 0" + XOFF + ",0\r"));
  EXPECT_TRUE(u_->has_output() == false && u_->held());
  EXPECT_EQ("02\r\n\r\nA1\r\nB2\r\n", say(XON));
  // XOFF in the middle of a reply stops the rest.
  u_->receive("/r 0,0\r", now_);
  std::uint8_t b;
  std::string got;
  for (int i = 0; i < 4 && u_->next_byte(&b); ++i) got += static_cast<char>(b);
  say(XOFF);
  EXPECT_EQ("02\r\n", got);
  EXPECT_EQ("", u_->take_all());
  EXPECT_EQ("\r\nA1\r\nB2\r\n", say(XON));
  strings want = {"1000 xoff-in",     "1000 read 0,0 02", "1000 xon-in",
                  "1000 read 0,0 02", "1000 xoff-in",     "1000 xon-in"};
  EXPECT_EQ(want, log_);
}

// The failure modes, each from a unit that has just been opened.
TEST_F(UnitTest, FailureModes) {
  // Each case sends all its bytes in one go and compares the joined answer, then the events
  // without their times.
  struct {
    const char* name;
    unit_config config;
    std::string sent, answer;
    strings events;
  } cases[] = {
      {"silent",
       [] {
         unit_config c;
         c.silent = true;
         return c;
       }(),
       "c\r/c\r/r 0,0\r",
       "",
       {"probe c unanswered", "probe /c unanswered", "read 0,0 unanswered"}},
      {"garbage",
       [] {
         unit_config c;
         c.garbage = true;
         return c;
       }(),
       "c\r/c\r",
       std::string("\x00\xfe\x80garbage\r\nOK\r\n", 16),
       {"probe c", "probe /c"}},
      {"midline read",
       [] {
         // The first line of the reply is 01 and CR LF, so half of it is 01. The second read and
         // the probe find the unit silent, but both are still logged.
         unit_config c;
         c.midline = true;
         return c;
       }(),
       "c\r/c\r" + PHRASE + "/r 0,0\r/r 0,0\rc\r",
       "?\r\nOk\r\n01",
       {"probe c", "probe /c", "phrase ok", "read 0,0 01", "midline", "read 0,0 unanswered",
        "probe c unanswered"}},
      {"midline write",
       [] {
         // The first Ok is cut in half and the write ends there, so there is no "write" event.
         unit_config c;
         c.midline = true;
         return c;
       }(),
       "c\r/c\r" + PHRASE + "/w 0,1 1\r",
       "?\r\nOk\r\nOk",
       {"probe c", "probe /c", "phrase ok", "midline"}},
      {"ng-bare",
       [] {
         // No handshake is needed here: a unit takes reads from its first line on.
         unit_config c;
         c.ng_bare = true;
         return c;
       }(),
       "/r 0,1\r/r 0,0\r",
       "Ng\n01\r\n\r\nAA\r\n",
       {"read 0,1 ng", "read 0,0 01"}},
      {"stop-after:1",
       [] {
         // The limit counts reads, so the probe after it is still answered.
         unit_config c;
         c.stop_after = 1;
         return c;
       }(),
       "/r 0,0\rc\r/r 0,1\r",
       "01\r\n\r\nAA\r\n?\r\n",
       {"read 0,0 01", "probe c", "read 0,1 unanswered"}},
      {"stop-after:0",
       [] {
         unit_config c;
         c.stop_after = 0;
         return c;
       }(),
       "/r 0,0\r",
       "",
       {"read 0,0 unanswered"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in place: the unit of the case before still refers to this same store until start()
    // replaces it.
    keys_ = key_store();
    load("/r 0,0\n01AA\n");
    start(c.config);
    log_.clear();
    EXPECT_EQ(c.answer, say(c.sent));
    strings events;
    for (const std::string& l : log_) events.push_back(l.substr(l.find(' ') + 1));
    EXPECT_EQ(c.events, events);
  }
}

TEST_F(UnitTest, HangupComesAtTheFirstByteAfterTheNthRead) {
  unit_config c;
  c.hangup_after = 1;
  load("/r 0,0\n01AA\n");
  start(c);
  connect();
  EXPECT_EQ("01\r\n\r\nAA\r\n", say("/r 0,0\r"));
  EXPECT_FALSE(u_->wants_hangup());
  // The first "c" sets the hangup and is itself dropped, as is the rest, so no probe appears in
  // the log.
  EXPECT_EQ("", say("c\r/c\r"));
  EXPECT_TRUE(u_->wants_hangup());
  strings want = {"1000 read 0,0 01", "1000 hangup"};
  EXPECT_EQ(want, log_);

  // hangup:0 (plain "hangup"): right after the device phrase.
  c.hangup_after = 0;
  start(c);
  ASSERT_EQ("?\r\nOk\r\n", say("c\r/c\r"));
  EXPECT_EQ("", say(PHRASE));
  EXPECT_FALSE(u_->wants_hangup());
  say("\r");
  EXPECT_TRUE(u_->wants_hangup());
}

TEST_F(UnitTest, XoffHoldAndFloodsStartAtTheFirstByte) {
  unit_config c;
  c.xoff_hold = true;
  c.xoff_hold_us = 500000;
  start(c);
  // The hold starts with the first byte and not with the opening, so no timer is set yet.
  EXPECT_EQ(-1, u_->next_timer());
  EXPECT_EQ(XOFF + "?\r\n", say("c\r"));
  // The byte came in at 1000 and the hold is 500000; one microsecond earlier nothing is sent.
  EXPECT_EQ(501000, u_->next_timer());
  EXPECT_EQ("", at(500999));
  EXPECT_EQ(XON, at(501000));
  EXPECT_EQ(-1, u_->next_timer());
  // Each opening of the line starts it again.
  u_->line_closed(now_);
  u_->line_opened(now_);
  // The "x" has no CR and so no answer; the XOFF shows that the new opening has forgotten the
  // first byte of the one before.
  EXPECT_EQ(XOFF, say("x"));

  // A flood ignores the program's XOFF, a burst honours it; the reply
  // follows the burst.
  c = unit_config();
  c.flood_bytes = 20;
  start(c);
  // The XOFF is itself the first byte: it sets off the flood and only then holds the line. Twenty
  // bytes are two lines of 8 and 4 digits of a third.
  EXPECT_EQ("000000\r\n000001\r\n0000", say(XOFF));
  EXPECT_EQ("", say("c\r"));
  EXPECT_EQ("?\r\n", say(XON));
  c = unit_config();
  c.burst_bytes = 20;
  start(c);
  // The burst is queued before this XOFF takes effect but waits in the held queue, with the answer
  // to the probe behind it.
  EXPECT_EQ("", say(XOFF));
  EXPECT_EQ("", say("c\r"));
  EXPECT_EQ("000000\r\n000001\r\n0000?\r\n", say(XON));
}

// whole-reply: a reply goes even while the program holds XOFF (the runner
// writes it at once); the probes' answers still wait.
TEST_F(UnitTest, WholeReplyIgnoresTheProgramsXoff) {
  load("/r 0,1\n03A1B23F\n");
  unit_config c;
  c.whole_reply = true;
  start(c);
  connect();
  EXPECT_EQ("03\r\n\r\nA1\r\nB2\r\n3F\r\n", say(XOFF + "/r 0,1\r"));
  // The XOFF of the line before is still in force, since no XON has come.
  EXPECT_EQ("", say("c\r"));
  EXPECT_EQ("?\r\n", say(XON));
}

TEST_F(UnitTest, LateFloodComesAtTheFirstByteAfterThePhrase) {
  unit_config c;
  c.late_flood_bytes = 12;
  start(c);
  connect();
  // The XOFF is the first byte after the phrase and sets off the flood of 12 bytes, 8 and 4, which
  // goes out in spite of it. The next CR brings none, as the flood comes once per opening.
  EXPECT_EQ("000000\r\n0000", say(XOFF + "\r"));
  EXPECT_EQ("", say("\r"));
}

TEST_F(UnitTest, ClosingTheLineDropsWhatWasUnsentAndHalfReceived) {
  start();
  connect();
  EXPECT_EQ("Ok\r\n", say("/w 0,0 2\rA1\r"));
  now_ = 2000;
  u_->line_closed(now_);
  // One of two items had arrived, and a key is stored only when its write is complete.
  EXPECT_FALSE(keys_[0].used);
  u_->line_opened(now_);
  EXPECT_EQ("", say(XOFF + "c\r"));  // held
  say("/r");
  now_ = 3000;
  u_->line_closed(now_);
  u_->line_opened(now_);
  // A fresh line: no XOFF, nothing left over, the half line gone.
  EXPECT_EQ("?\r\n", say("c\r"));
  // The close is logged before the write it aborted. The held probe is logged at 2000 though its
  // answer was dropped, and the half line "/r" leaves no event.
  strings want = {"2000 close",   "2000 write 0,0 2 aborted after 1 items",
                  "2000 open",    "2000 xoff-in",
                  "2000 probe c", "3000 close",
                  "3000 open",    "3000 probe c"};
  EXPECT_EQ(want, log_);
}

class InitTest : public UnitTest {
 protected:
  // The line is opened at 1000, so GO is due at 301000 unless bytes put it off.
  void SetUp() override {
    unit_config c;
    c.init = true;
    c.init_delay_us = 300000;
    start(c);
  }
};

TEST_F(InitTest, GoAfterTheDelayThenTheBlockIsChecked) {
  // Before the keys are pressed the unit answers nothing.
  EXPECT_EQ("", say("c\r/c\r"));
  EXPECT_EQ(301000, u_->next_timer());
  EXPECT_EQ("", at(300999));
  EXPECT_EQ("GO", at(301000));
  // The block: bytes 0x11 and 0x13 would be data here, not flow control.
  std::string block = init_block();
  ASSERT_EQ(256u, block.size());
  EXPECT_EQ(std::string("\xA2\x10\xBD\x23", 4), block.substr(0, 4));
  // Offsets 112 to 115 span the seam: the last three bytes of the image and the first fill byte.
  EXPECT_EQ(std::string("\x4C\x9E\xC9\xFF", 4), block.substr(112, 4));
  EXPECT_EQ(std::string(141, '\xff'), block.substr(115));
  EXPECT_EQ("", say(block));
  // Initialised: the unit now answers.
  EXPECT_EQ("?\r\n", say("c\r"));
  strings want = {"1000 open",      "1000 probe c unanswered", "1000 probe /c unanswered",
                  "301000 init go", "301000 init ok",          "301000 probe c"};
  EXPECT_EQ(want, log_);
}

TEST_F(InitTest, ADifferingBlockIsReported) {
  at(301000);
  std::string block = init_block();
  block[7] = 0x00;
  // This is the value of XON. Taken as flow control it would leave the block one byte short, with
  // no result logged; as data it is the second of the two differences.
  block[200] = 0x11;
  say(block);
  EXPECT_EQ("301000 init bad 2 bytes differ, first at 7: got 00 want 01", log_.back());
}

TEST_F(InitTest, BytesReceivedPutGoOffAndACloseMidBlockStartsOver) {
  now_ = 200000;
  say("c\r");
  // The probe came at 200000, so the delay of 300000 runs from there and not from the opening at
  // 1000.
  EXPECT_EQ(500000, u_->next_timer());
  EXPECT_EQ("GO", at(500000));
  say(std::string(10, '\xff'));
  u_->line_closed(600000);
  EXPECT_EQ("600000 init short 10 of 256", log_.back());
  // A closed line has no GO pending; the opening at 700000 below starts a full new delay, which
  // ends at 1000000.
  EXPECT_EQ(-1, u_->next_timer());
  now_ = 700000;
  u_->line_opened(now_);
  EXPECT_EQ("GO", at(1000000));
}

TEST(BurstText, NumberedLinesCutAtTheLength) {
  EXPECT_EQ("", burst_text(0));
  EXPECT_EQ("000000\r\n0", burst_text(9));
  std::string b = burst_text(100000);
  ASSERT_EQ(100000u, b.size());
  // 100000 bytes are 12500 lines of 8, numbered from 0, so the last is 012499 and starts at 99992.
  EXPECT_EQ("012499\r\n", b.substr(99992));
  // The text holds no XON or XOFF, so a program cannot mistake part of a flood for flow control.
  EXPECT_EQ(std::string::npos, b.find_first_of("\x11\x13"));
}

}  // namespace
}  // namespace unitsim
