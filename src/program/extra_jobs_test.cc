#include "program/extra_jobs.h"

#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "gtest/gtest.h"
#include "line/port.h"
#include "platform/signals.h"
#include "program/command_line.h"
#include "program/run_sequence.h"
#include "program/startup.h"
#include "settings/run_settings.h"
#include "testing/device_fixture.h"

namespace keytimer {
namespace {

const std::string PHRASE = "/XE Pondwinter FOB.";

// The long jobs against the in-process unit behind the fake line: the unit's
// time-outs take no real time on the fake clock.
class extra_jobs_test : public testing::device_fixture {
 protected:
  extra_jobs_test() {
    extra_settings = extra_settings_t{};
    dic = path("c2.dic");
  }
  ~extra_jobs_test() override {
    extra_settings = extra_settings_t{};
    platform::set_abort_status(0);
    delete[] code;
    code = nullptr;
  }
  int run(std::int16_t (*job)(const char*)) {
    settings_at_start_up().dicname = dic.c_str();
    return testing::status_of(job);
  }
  std::string dic;
};

TEST_F(extra_jobs_test, send_connects_as_a_run_does) {
  const std::string dic_line = "Crossam2 dictionary file = " + path("c2.dic") + "\n";
  struct {
    const char* name;
    const char* word;
    std::string answer;  // to each "/c"
    int status;
    std::string sent, out;
  } cases[] = {
      {"the unit answers", "12", "Ok\r\n", 0, "c\r/c\r" + PHRASE + "\r\r12\r\r", dic_line},
      {"a name", "Lights", "Ok\r\n", 0, "c\r/c\r" + PHRASE + "\r\r12\r\r", dic_line},
      // Two attempts, each ended by its time-out; nothing is fired.
      {"the unit does not answer", "12", "", 255, "c\r/c\rc\r/c\r",
       dic_line + "main: RS-232C initialise error!,\a\n"},
  };
  write("c2.dic", "12\\Lights\\\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line.sent.clear();
    console.out.clear();
    unit.answer_slash_c = c.answer;
    extra_settings.send = c.word;
    EXPECT_EQ(c.status, run(send_job));
    EXPECT_EQ(c.sent, line.sent);
    EXPECT_EQ(c.out, console.out);
  }
}

// The unit stops answering in the middle: the reading stops there, with
// status 1, and nothing was written to the unit.
TEST_F(extra_jobs_test, verify_stops_where_the_unit_stops) {
  write("keys.txt", testing::all_keys_file([](int k) -> std::string {
          return k == 0 ? "A1" : k == 2 ? "B2C3" : "";
        }));
  unit.keys["0,0"] = "A1";
  unit.keys["0,2"] = "B2C3";
  unit.config.stop_after = 3;  // the fourth read is not answered
  const std::string file = path("keys.txt");
  extra_settings.verify = file.c_str();
  EXPECT_EQ(1, run(verify_job));
  EXPECT_EQ(
      "Key 0,0 (data number = 1)\nkey 0,1 (Not used)\nKey 0,2 (data number = 2)\n"
      "verify_data_all: the unit stopped answering at key 0,3; 3 keys were compared\n",
      console.err);
  EXPECT_EQ("", console.out);
  EXPECT_EQ((std::vector<std::string>{"c", "/c", PHRASE, "c", "/c", PHRASE, "/r 0,0", "c", "/c",
                                      PHRASE, "/r 0,1", "c", "/c", PHRASE, "/r 0,2", "c", "/c",
                                      PHRASE, "/r 0,3"}),
            unit.lines);
}

// The job table gives --verify the policy of -save: a send the unit holds
// with XOFF for more than 10 seconds stops it, and the run ends with status
// 1 (it used to wait for ever). The unit holds the line for good once it has
// answered the read of key 0,0.
TEST_F(extra_jobs_test, verify_stops_at_a_send_the_unit_holds_as_a_save_does) {
  write("keys.txt", testing::all_keys_file([](int) { return std::string(); }));
  const std::string file = path("keys.txt");
  extra_settings.verify = file.c_str();
  settings_at_start_up().dicname = dic.c_str();
  auto hear = line.on_send;
  std::string sent;
  line.on_send = [&](std::uint8_t b) {
    hear(b);
    sent.push_back(static_cast<char>(b));
    if (sent.size() >= 7 && sent.compare(sent.size() - 7, 7, "/r 0,0\r") == 0) line.inject(XOFF);
  };
  clock.on_idle = [&] {
    if (clock.idles > 200) throw testing::process_ended{-2};  // it would wait for ever
  };
  EXPECT_EQ(1, testing::exit_status_of([] { end_run(run_sequence("keytimer")); }));
  EXPECT_NE(std::string::npos,
            console.err.find(
                "rs_send_byte: the unit has held the line with XOFF for more than 10 seconds\n"))
      << console.err;
  EXPECT_EQ(std::string::npos, line.sent.find("/r 0,1"));  // nothing more was asked
  line.on_send = hear;
}

// Through the auxiliary device there is no handshake before each key, as in
// a save.
TEST_F(extra_jobs_test, verify_through_the_auxiliary_device) {
  auto items = [](int k) -> std::string { return k % 50 == 7 ? "0A1B" : ""; };
  write("keys.txt", testing::all_keys_file(items));
  use_aux();
  for (int k = 0; k < 246; ++k)
    if (!items(k).empty())
      unit.keys[std::to_string(k / 41) + "," + std::to_string(k % 41)] = items(k);
  unit.keys["0,7"] = "0A1C";
  const std::string file = path("keys.txt");
  extra_settings.verify = file.c_str();
  EXPECT_EQ(1, run(verify_job));
  EXPECT_EQ(
      "key 0,7: file 020A1B, unit 020A1C\n"
      "verify_data_all_dos: 1 of 246 keys differ from " +
          file + "\n",
      console.out);
  std::vector<std::string> lines = {"c", "/c", PHRASE};  // the connection step
  for (int k = 0; k < 246; ++k)
    lines.push_back("/r " + std::to_string(k / 41) + "," + std::to_string(k % 41));
  EXPECT_EQ(lines, unit.lines);
}

}  // namespace
}  // namespace keytimer

namespace keytimer {
namespace {

// A reply that a save would not keep (a byte a file cannot hold) stops the
// comparison with its own message, not as a silent unit.
TEST_F(extra_jobs_test, verify_stops_at_a_reply_a_save_would_not_keep) {
  write("one.txt", "/r 0,0\n01A1\n");
  unit.raw_reads["0,0"] =
      "01\r\n\r\n\x07"
      "A\r\n";
  const std::string file = path("one.txt");
  extra_settings.verify = file.c_str();
  settings_at_start_up().key_number = "0,0";
  EXPECT_EQ(1, run(verify_job));
  EXPECT_EQ(
      "Key 0,0 (data number = 1)\n"
      "verify_data: the unit's reply for key 0,0 is not one a save keeps; 0 keys were "
      "compared\n",
      console.err);
  EXPECT_EQ("", console.out);
}

// Under the journal the errors of --send, --verify and --restore begin
// with "<3>" and their warnings with "<4>"; the progress lines have none,
// and elsewhere every line is as it always was. DIC stands for the
// dictionary.
TEST_F(extra_jobs_test, errors_and_warnings_carry_their_priority_in_the_journal) {
  struct {
    const char* what;
    std::function<void()> setting;
    std::int16_t (*job)(const char*);
    int status;
    std::string journal;  // the error stream there
  } cases[] = {
      {"--send of an empty code", [] { extra_settings.send = ""; }, send_job, 1,
       "<3>keytimer: --send: the key code is empty\n"},
      {"--send of a word too long", [] { extra_settings.send = "1234567"; }, send_job, 1,
       "<3>keytimer: --send 1234567: no name in DIC, and longer than a key code (6 bytes)\n"},
      {"--send of a control byte", [] { extra_settings.send = "1\t2"; }, send_job, 1,
       "<3>keytimer: --send: a key code holds no backslash and no control character\n"},
      {"--send of a mistyped name", [] { extra_settings.send = "Ligths"; }, send_job, 1,
       "<3>keytimer: --send Ligths: not a number, nor a key code or a name in DIC; nothing was "
       "sent (the nearest names: Lights (12), Two words (1 2))\n"},
      {"--send of a number the dictionary does not know", [] { extra_settings.send = "99"; },
       send_job, 0,
       "<4>keytimer: --send: 99 is neither a key code nor a name in DIC; it is sent as it "
       "stands\n"},
      {"--send of a code with a blank", [] { extra_settings.send = "Two words"; }, send_job, 0,
       "<4>keytimer: --send: the key code \"1 2\" has a blank in it; the unit receives it as it "
       "stands\n"},
      {"--restore of one key",
       [] {
         extra_settings.restore = "keys.txt";
         settings_at_start_up().key_number = "2,17";
       },
       restore_job, 1,
       "<3>keytimer: --restore writes every key of the unit; -key 2,17 is for -load and "
       "--verify\n"},
      {"--verify the unit stops answering",
       [this] {
         unit.keys["0,0"] = "A1";
         unit.raw_reads["0,1"] = "";  // silent from key 0,1 on
       },
       verify_job, 1,
       "Key 0,0 (data number = 1)\n<3>verify_data_all: the unit stopped answering at key 0,1; 1 "
       "keys were compared\n"},
      {"--verify a reply no save keeps",
       [this] {
         unit.raw_reads["0,0"] =
             "01\r\n\r\n\x07"
             "A\r\n";
         settings_at_start_up().key_number = "0,0";
       },
       verify_job, 1,
       "Key 0,0 (data number = 1)\n<3>verify_data: the unit's reply for key 0,0 is not one a "
       "save keeps; 0 keys were compared\n"},
  };
  write("c2.dic", "12\\Lights\\\n1 2\\Two words\\\n");
  write("keys.txt", testing::all_keys_file([](int k) { return std::string(k ? "" : "A1"); }));
  const std::string keys = path("keys.txt");
  for (const auto& c : cases) {
    for (bool journal : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (journal ? ", in the journal" : ", elsewhere"));
      extra_settings = extra_settings_t{};
      extra_settings.verify = keys.c_str();
      settings_at_start_up().key_number = nullptr;
      unit.keys.clear();
      unit.raw_reads.clear();
      delete[] code;
      code = nullptr;
      c.setting();
      if (extra_settings.restore) extra_settings.restore = keys.c_str();
      if (c.job != verify_job) extra_settings.verify = nullptr;
      console.err.clear();
      console.err_journal = journal;
      EXPECT_EQ(c.status, run(c.job));
      std::string want = c.journal;
      for (std::size_t at; (at = want.find("DIC")) != std::string::npos;) want.replace(at, 3, dic);
      EXPECT_EQ(journal ? want : e2e::without_priorities(want), console.err);
    }
  }
}

}  // namespace
}  // namespace keytimer
