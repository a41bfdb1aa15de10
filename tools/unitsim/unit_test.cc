#include "unit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace unitsim {
namespace {

const std::string PHRASE = "/XE Pondwinter FOB.\r";

// A unit on an opened line, its log kept as "TIME EVENT" lines.
class UnitTest : public ::testing::Test {
 protected:
  void start(const unit_config& c = {}) {
    u_ = std::make_unique<unit>(c, keys_, [this](std::int64_t us, const std::string& e) {
      log_.push_back(std::to_string(us) + " " + e);
    });
    u_->line_opened(now_);
  }
  // Sends the bytes at the current time and gives what the unit answers.
  std::string say(const std::string& bytes) {
    u_->receive(bytes, now_);
    u_->tick(now_);
    return u_->take_all();
  }
  void connect() {
    ASSERT_EQ("?\r\nOk\r\n", say("c\r/c\r"));
    ASSERT_EQ("", say(PHRASE));
  }
  std::vector<std::string> events_since(size_t first) const {
    return std::vector<std::string>(log_.begin() + static_cast<long>(first), log_.end());
  }

  key_store keys_;
  std::unique_ptr<unit> u_;
  std::vector<std::string> log_;
  std::int64_t now_ = 1000;
};

TEST_F(UnitTest, ConnectionProbesPhraseAndKeyCodes) {
  start();
  EXPECT_EQ("?\r\n", say("c\r"));
  EXPECT_EQ("Ok\r\n", say("/c\r"));
  EXPECT_EQ("", say(PHRASE));
  now_ = 2000;
  EXPECT_EQ("", say("\r12\r"));
  now_ = 5000;
  EXPECT_EQ("", say("\r"));
  std::vector<std::string> want = {"1000 open", "1000 probe c", "1000 probe /c", "1000 phrase ok",
                                   "2000 cr",   "2000 key 12",  "5000 cr"};
  EXPECT_EQ(want, log_);
}

TEST_F(UnitTest, ReadAnswersNgOrTheStoredData) {
  std::string error;
  ASSERT_TRUE(keys_.load_text("/r 0,1\n03A1B23F\n/r 5,40\n0a0102030405060708090A\n", "k", &error));
  start();
  connect();
  EXPECT_EQ("Ng\r\n", say("/r 0,0\r"));
  EXPECT_EQ("03\r\n\r\nA1\r\nB2\r\n3F\r\n", say("/r 0,1\r"));
  EXPECT_EQ("0a\r\n\r\n01\r\n02\r\n03\r\n04\r\n05\r\n06\r\n07\r\n08\r\n09\r\n0A\r\n",
            say("/r 5,40\r"));
  EXPECT_EQ("Ng\r\n", say("/r 6,0\r"));
  std::vector<std::string> want = {"1000 read 0,0 ng", "1000 read 0,1 03", "1000 read 5,40 0a",
                                   "1000 read 6,0 ng"};
  EXPECT_EQ(want, events_since(4));
}

TEST_F(UnitTest, WriteStoresTheItemsBetweenTwoOks) {
  start();
  connect();
  EXPECT_EQ("Ok\r\n", say("/w 0,0 3\r"));
  EXPECT_EQ("", say("A1\rB2\r"));
  EXPECT_EQ("Ok\r\n", say("3f\r"));
  EXPECT_EQ("03\r\n\r\nA1\r\nB2\r\n3f\r\n", say("/r 0,0\r"));
  EXPECT_EQ("Ok\r\nOk\r\n", say("/w 1,2 0\r"));
  EXPECT_EQ("00\r\n\r\n", say("/r 1,2\r"));
  EXPECT_EQ("1000 write 0,0 3 A1B23f", log_[4]);
  EXPECT_EQ("1000 write 1,2 0", log_[6]);
}

}  // namespace
}  // namespace unitsim
