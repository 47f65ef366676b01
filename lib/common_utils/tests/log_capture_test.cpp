#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/common_utils/log/capture_layer.h"
#include "ploxa/common_utils/log/ploxa_logger.h"
#include "ploxa/common_utils/log/subscriber.h"

namespace ploxa::common_utils::log {
namespace {

const auto kNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(1765559000123));

Event event(Level level, std::string message, std::vector<Field> fields = {},
            std::string_view target = "ploxa_core::soup") {
  return Event{level, target, std::move(message), std::move(fields)};
}

SpanPtr call_span(std::string id) {
  return Span::create_with_parent("call", {{"call_id", id}}, {});
}

class CaptureTest : public ::testing::Test {
 protected:
  PloxaLoggingTracingLayer layer{[] { return kNow; }};
};

TEST_F(CaptureTest, TerseCodesReplaceExactMessagesOnly) {
  struct Row {
    std::string label;
    std::string message;
    std::optional<std::uint64_t> code;
  };
  const std::vector<Row> rows = {
      {"send connected", "send transport changed to connected", 5150},
      {"recv failed", "recv transport changed to failed", 5200},
      {"recv disconnected", "recv transport disconnected", 5220},
      {"video processor", "video processor stopped", 9828},
      {"sdk flavour", "call mode = python", 9051},
      {"other case", "Send transport changed to connected", std::nullopt},
      {"extra words", "send transport changed to connected again", std::nullopt},
      {"plain text", "joined", std::nullopt},
  };
  const auto span = call_span("1");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto captured = layer.capture(event(Level::Info, row.message), span);
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->second.code, row.code);
    EXPECT_EQ(captured->second.message,
              row.code ? std::nullopt : std::optional<std::string>(row.message));
  }
}

TEST_F(CaptureTest, SendFlagAndLevelMapping) {
  struct Row {
    std::string label;
    Level level;
    std::string_view target;
    std::optional<bool> send_log;
    std::optional<LogLineLevel> expected;  // none: not captured
  };
  const std::vector<Row> rows = {
      {"info", Level::Info, "ploxa_core::soup", {}, LogLineLevel::Info},
      {"warn is error level", Level::Warn, "ploxa_core::soup", {}, LogLineLevel::Error},
      {"error", Level::Error, "ploxa_core::soup", {}, LogLineLevel::Error},
      {"debug by default", Level::Debug, "ploxa_core::soup", {}, std::nullopt},
      {"debug lifted", Level::Debug, "ploxa_core::soup", true, LogLineLevel::Debug},
      {"trace lifted", Level::Trace, "ploxa_core::soup", true, LogLineLevel::Debug},
      {"info suppressed", Level::Info, "ploxa_core::soup", false, std::nullopt},
      {"telemetry info", Level::Info, "ploxa_telemetry::stats", {}, std::nullopt},
      {"telemetry lifted", Level::Info, "ploxa_telemetry::stats", true, LogLineLevel::Info},
  };
  const auto span = call_span("1");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<Field> fields;
    if (row.send_log) fields.push_back({"SendLog", *row.send_log});
    auto captured = layer.capture(event(row.level, "m", fields, row.target), span);
    ASSERT_EQ(captured.has_value(), row.expected.has_value());
    if (captured) {
      EXPECT_EQ(captured->second.level, *row.expected);
    }
  }
}

TEST_F(CaptureTest, FieldsFillTheLine) {
  auto captured = layer.capture(
      event(Level::Info, "joined",
            {{"PeerId", std::string("a-b")}, {"Terse", true}, {"Other", std::int64_t{3}}}),
      call_span("4"));
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->first, "4");
  EXPECT_EQ(captured->second,
            (LogLine{kNow, "joined", std::nullopt, "a-b", LogLineLevel::Info, true}));
  auto formatted_peer =
      layer.capture(event(Level::Info, "joined", {{"PeerId", Formatted{"a-b"}}}), call_span("4"));
  ASSERT_TRUE(formatted_peer);
  EXPECT_EQ(formatted_peer->second.peer_id, std::nullopt);
}

TEST_F(CaptureTest, NeedsAMessageAndACallSpan) {
  EXPECT_FALSE(
      layer.capture(event(Level::Info, "", {{"PeerId", std::string("x")}}), call_span("1")));
  EXPECT_FALSE(layer.capture(event(Level::Info, "m"), nullptr));
  EXPECT_FALSE(layer.capture(event(Level::Info, "m"), Span::create_with_parent("work", {}, {})));
  // A formatted message field counts as the message.
  auto from_field =
      layer.capture(event(Level::Info, "", {{"message", Formatted{"x"}}}), call_span("1"));
  ASSERT_TRUE(from_field);
  EXPECT_EQ(from_field->second.message, "x");
}

TEST_F(CaptureTest, NestedCallSpansRouteToTheOuterOne) {
  const auto outer = call_span("outer");
  const auto middle = Span::create_with_parent("join", {}, outer);
  const auto inner = Span::create_with_parent("call", {{"call_id", "inner"}}, middle);
  auto captured = layer.capture(event(Level::Info, "m"), inner);
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->first, "outer");
}

TEST_F(CaptureTest, ReplacedChannelEndsForItsReceiver) {
  auto [first_sender, first_receiver] = make_log_line_channel();
  auto [second_sender, second_receiver] = make_log_line_channel();
  layer.subscribe_to_channel("1", std::move(first_sender));
  layer.subscribe_to_channel("1", std::move(second_sender));
  EXPECT_TRUE(std::holds_alternative<LogLineReceiver::Disconnected>(first_receiver.try_recv()));
  layer.on_event(event(Level::Info, "m"), call_span("1"));
  EXPECT_TRUE(std::holds_alternative<LogLine>(second_receiver.try_recv()));
}

TEST(LogChannelTest, BoundDropsOldestAndCounts) {
  auto [sender, receiver] = make_log_line_channel(3);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(sender.send(LogLine{kNow, std::to_string(i)}).ok());
  }
  EXPECT_EQ(receiver.take_dropped(), 2u);
  EXPECT_EQ(receiver.take_dropped(), 0u);
  for (std::string expected : {"2", "3", "4"}) {
    auto next = receiver.try_recv();
    ASSERT_TRUE(std::holds_alternative<LogLine>(next));
    EXPECT_EQ(std::get<LogLine>(next).message, expected);
  }
  EXPECT_TRUE(std::holds_alternative<LogLineReceiver::Empty>(receiver.try_recv()));
}

TEST(LogChannelTest, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_log_line_channel();
  { auto gone = std::move(receiver); }
  auto sent = sender.send(LogLine{});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text(), "channel closed");
}

// The process-wide subscriber with its console captured in memory.
class SubscriberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogSubscriberOptions options;
    options.filter_spec = "info";
    options.clock = [] { return kNow; };
    options.sink = [this](std::string_view line) { console_.emplace_back(line); };
    subscriber_ = std::make_shared<LogSubscriber>(std::move(options));
    set_subscriber(subscriber_);
  }
  void TearDown() override { set_subscriber(nullptr); }

  struct ConsoleRecord {
    std::string level, call_id, target, message;
    bool operator==(const ConsoleRecord&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const ConsoleRecord& r) {
      return os << r.level << " " << r.call_id << " " << r.target << ": " << r.message;
    }
  };
  ConsoleRecord console_record(std::size_t i) const {
    const auto line = nlohmann::json::parse(console_.at(i));
    return {line["level"], line["spans"][0].value("call_id", ""), line["target"],
            line["fields"]["message"]};
  }

  std::vector<std::string> console_;  // written under the writer's lock
  std::shared_ptr<LogSubscriber> subscriber_;
};

TEST_F(SubscriberTest, TwoClientsInParallelEachReachTheirOwnUpload) {
  constexpr int kLines = 500;
  PloxaLogger first(subscriber_->setup_logging_channel("1"));
  PloxaLogger second(subscriber_->setup_logging_channel("2"));
  auto client = [](std::string id) {
    SpanGuard guard(call_span(id));
    for (int i = 0; i < kLines; ++i) PLOXA_INFO("ploxa_core::call_client", "{} {}", id, i);
  };
  std::thread a(client, "1");
  std::thread b(client, "2");
  a.join();
  b.join();
  for (auto* logger : {&first, &second}) logger->update_session_data("u", "m", "d", "r");
  for (auto [logger, id] : {std::pair{&first, "1"}, std::pair{&second, "2"}}) {
    SCOPED_TRACE(id);
    auto signal = logger->drain_logs_and_generate_msg();
    ASSERT_TRUE(signal);
    ASSERT_EQ(signal->logs.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
      EXPECT_EQ(signal->logs[i].message, std::string(id) + " " + std::to_string(i));
    }
  }
}

TEST_F(SubscriberTest, MissingSenderIsReportedOnceWithoutRecursion) {
  PloxaLogger registered(subscriber_->setup_logging_channel("1"));
  registered.update_session_data("u", "m", "d", "r");
  {
    SpanGuard guard(call_span("9"));
    PLOXA_INFO("ploxa_core::soup", "hello");
  }
  ASSERT_EQ(console_.size(), 2u);
  EXPECT_EQ(console_record(1),
            (ConsoleRecord{"WARN", "9", "ploxa_core::logging", "No sender for the call ID 9"}));
  EXPECT_FALSE(registered.drain_logs_and_generate_msg());
}

TEST_F(SubscriberTest, GoneReceiverIsReportedOnceWithoutRecursion) {
  { PloxaLogger gone(subscriber_->setup_logging_channel("1")); }
  {
    SpanGuard guard(call_span("1"));
    PLOXA_INFO("ploxa_core::soup", "hello");
  }
  ASSERT_EQ(console_.size(), 2u);
  EXPECT_EQ(console_record(1), (ConsoleRecord{"ERROR", "1", "ploxa_core::logging",
                                              "Failed to buffer log: channel closed"}));
}

TEST_F(SubscriberTest, DebugEventsAreCapturedWhenAskedButNotPrinted) {
  PloxaLogger logger(subscriber_->setup_logging_channel("1"));
  logger.update_session_data("u", "m", "d", "r");
  {
    SpanGuard guard(call_span("1"));
    PLOXA_LOG_WITH(Level::Debug, "ploxa_core::soup", (std::vector<Field>{{"SendLog", true}}),
                   "track state {}", "on");
    PLOXA_DEBUG("ploxa_core::soup", "not uploaded");
  }
  EXPECT_TRUE(console_.empty());
  auto signal = logger.drain_logs_and_generate_msg();
  ASSERT_TRUE(signal);
  ASSERT_EQ(signal->logs.size(), 1u);
  EXPECT_EQ(signal->logs[0].message, "track state on");
  EXPECT_EQ(signal->logs[0].level, LogLineLevel::Debug);
}

TEST_F(SubscriberTest, OverflowIsReportedWithTheNextUpload) {
  LogSubscriberOptions options;
  options.sink = [](std::string_view) {};
  options.log_queue_capacity = 2;
  auto small = std::make_shared<LogSubscriber>(std::move(options));
  set_subscriber(small);
  PloxaLogger logger(small->setup_logging_channel("1"));
  SpanGuard guard(call_span("1"));
  for (int i = 0; i < 5; ++i) PLOXA_INFO("ploxa_core::soup", "line {}", i);
  logger.update_session_data("u", "m", "d", "r");
  auto signal = logger.drain_logs_and_generate_msg();
  ASSERT_TRUE(signal);
  ASSERT_EQ(signal->logs.size(), 2u);
  EXPECT_EQ(signal->logs[0].message, "line 4");
  EXPECT_EQ(signal->logs[1].message, "Log queue full, dropped 3 oldest log lines");
}

}  // namespace
}  // namespace ploxa::common_utils::log
