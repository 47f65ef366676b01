/*
 * Sends log lines through a channel into a logger, drains them as upload signals, and pins the
 * exact JSON and diagnostic text of a line. The fixture keeps the sending half and moves the
 * receiving half into the logger, so a test queues lines, sets the session labels and drains, in
 * whatever order it wants to check. Lines stay queued while labels are missing, and a drain with
 * nothing to send yields no signal. The JSON and diagnostic tests build their values by hand and
 * need no logger.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ploxa/common_utils/log/log_signal_json.h"
#include "ploxa/common_utils/log/ploxa_logger.h"

namespace ploxa::common_utils::log {
namespace {

// The 123 ms part is non-zero on purpose of the exact texts below: it must survive as
// 1765559000123 in the JSON and as .123000 in the diagnostic form.
const auto kUploadNow =
    std::chrono::system_clock::time_point(std::chrono::milliseconds(1765559000123));

LogLine line(std::string message, bool terse = false) {
  return LogLine{kUploadNow,   std::move(message), std::nullopt,
                 std::nullopt, LogLineLevel::Info, terse};
}

class UploadTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so channel_ must stay declared before logger_, whose
  // constructor argument is moved out of it.
  UploadTest() : channel_(make_log_line_channel()), logger_(std::move(channel_.second)) {}

  void queue(LogLine l) { ASSERT_TRUE(channel_.first.send(std::move(l)).ok()); }
  void label() { logger_.update_session_data("user-1", "mtg-1", "acme", "standup"); }
  // Drains once. No signal and a signal without lines both give an empty vector, so tests that
  // must tell them apart call the logger directly.
  std::vector<std::string> drained_messages() {
    std::vector<std::string> out;
    if (auto signal = logger_.drain_logs_and_generate_msg()) {
      for (const auto& l : signal->logs) out.push_back(l.message.value_or("<code>"));
    }
    return out;
  }

  std::pair<LogLineSender, LogLineReceiver> channel_;
  PloxaLogger logger_;
};

TEST_F(UploadTest, LinesWaitUntilTheLabelsAreComplete) {
  queue(line("a"));
  // One missing label holds everything back: "a" is neither sent nor lost here, and leaves
  // together with "b" once the labels are complete.
  logger_.update_session_data("user-1", std::nullopt, "acme", "standup");
  EXPECT_FALSE(logger_.drain_logs_and_generate_msg());
  queue(line("b"));
  label();
  auto signal = logger_.drain_logs_and_generate_msg();
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->user_session_id, "user-1");
  EXPECT_EQ(signal->mtg_session_id, "mtg-1");
  EXPECT_EQ(signal->domain_name, "acme");
  EXPECT_EQ(signal->room_name, "standup");
  ASSERT_EQ(signal->logs.size(), 2u);
  EXPECT_EQ(signal->logs[0].message, "a");
  EXPECT_EQ(signal->logs[1].message, "b");
  EXPECT_FALSE(logger_.drain_logs_and_generate_msg());  // nothing new: no empty "logs"
}

TEST_F(UploadTest, TerseSwitchDropsTerseLines) {
  struct Row {
    std::string label;
    bool terse_switch;
    std::vector<LogLine> queued;
    std::vector<std::string> sent;
  };
  const std::vector<Row> rows = {
      {"switch off sends terse lines", false, {line("a", true), line("b")}, {"a", "b"}},
      {"switch on drops them", true, {line("a", true), line("b")}, {"b"}},
      {"only terse lines yield nothing", true, {line("a", true), line("c", true)}, {}},
  };
  // The rows share one logger and one channel, so a line left over from one row would show up in
  // the next.
  label();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    logger_.set_terse(row.terse_switch);
    for (const auto& l : row.queued) queue(l);
    EXPECT_EQ(drained_messages(), row.sent);
    EXPECT_EQ(drained_messages(), std::vector<std::string>{});  // dropped lines are gone
  }
}

TEST_F(UploadTest, AfterLeaveNothingUntilTheNextAcknowledgement) {
  label();
  // The user id alone is not enough to send. "late" is kept and goes out under the next meeting's
  // labels.
  logger_.update_session_data("user-1", std::nullopt, std::nullopt, std::nullopt);
  queue(line("late"));
  EXPECT_FALSE(logger_.drain_logs_and_generate_msg());
  logger_.update_session_data("user-2", "mtg-2", "acme", "standup");
  auto signal = logger_.drain_logs_and_generate_msg();
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->mtg_session_id, "mtg-2");
  EXPECT_EQ(signal->logs.size(), 1u);
}

TEST_F(UploadTest, EndedChannelStillDeliversWhatWasQueued) {
  label();
  queue(line("last"));
  { auto sender = std::move(channel_.first); }
  // The block above destroyed the only sender. The first drain still finds the queued line, the
  // second meets an ended, empty channel.
  EXPECT_EQ(drained_messages(), std::vector<std::string>{"last"});
  EXPECT_FALSE(logger_.drain_logs_and_generate_msg());
}

// Pins keys in alphabetical order, absent values written as null, and levels as numbers (Info 1,
// Error 0). The second timestamp is 7 ms on: 123 + 7 gives 130.
TEST(LogSignalJsonTest, SigLogsBodyGolden) {
  const LogSignal signal{
      "5f1c2b3a-0000-4000-8000-000000000001",
      "mtg-1",
      "acme",
      "standup",
      {LogLine{kUploadNow, std::nullopt, 5150, std::nullopt, LogLineLevel::Info, false},
       LogLine{kUploadNow + std::chrono::milliseconds(7), "Participant joined", std::nullopt,
               "5f1c2b3a-0000-4000-8000-000000000002", LogLineLevel::Error, true}}};
  EXPECT_EQ(
      log_signal_body(signal),
      R"({"domainName":"acme","logs":[{"code":5150,"level":1,"message":null,"peerId":null,)"
      R"("terse":false,"timestamp":1765559000123},{"code":null,"level":0,)"
      R"("message":"Participant joined","peerId":"5f1c2b3a-0000-4000-8000-000000000002",)"
      R"("terse":true,"timestamp":1765559000130}],"mtgSessionId":"mtg-1","roomName":"standup",)"
      R"("userSessionId":"5f1c2b3a-0000-4000-8000-000000000001"})");
}

TEST(LogSignalJsonTest, LineReadsBack) {
  const LogLine original{kUploadNow, "x", std::nullopt, "p", LogLineLevel::Debug, true};
  auto back = wire_json::from_value<LogLine>(wire_json::to_value(original));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, original);
}

// The peer id holds a real newline, while the raw string expects a backslash and an n, so the text
// must be escaped and stay on one line.
TEST(LogLineTest, DiagnosticForm) {
  const LogLine coded{kUploadNow, std::nullopt, 5150, "p\n1", LogLineLevel::Error, true};
  EXPECT_EQ(coded.diagnostic(),
            R"(LogLine { timestamp: 2025-12-12T17:03:20.123000Z, message: None, code: Some(5150), )"
            R"(peer_id: Some("p\n1"), level: Error, terse: true })");
}

}  // namespace
}  // namespace ploxa::common_utils::log
