#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/common_utils/environment.h"
#include "ploxa/common_utils/log/console.h"
#include "ploxa/common_utils/log/filter.h"
#include "ploxa/common_utils/log/redact.h"
#include "ploxa/common_utils/log/subscriber.h"

namespace ploxa::common_utils::log {
namespace {

const auto kConsoleNow =
    std::chrono::system_clock::time_point(std::chrono::milliseconds(1765559000123));

ConsoleOptions at_now() {
  return ConsoleOptions{[] { return kConsoleNow; }};
}

TEST(ConsoleTest, OneJsonObjectWithTimeLevelFieldsTargetAndSpans) {
  const auto call = Span::create_with_parent("call", {{"call_id", "3"}}, {});
  const auto inner = Span::create_with_parent("join", {{"attempt", "2", false}}, call);
  const Event event{Level::Info,
                    "ploxa_core::soup",
                    "joined",
                    {{"PeerId", std::string("p-1")},
                     {"SendLog", true},
                     {"n", std::int64_t{-2}},
                     {"state", Formatted{"Joined"}}}};
  EXPECT_EQ(nlohmann::json::parse(format_console_line(event, inner, at_now())),
            nlohmann::json::parse(R"({
      "timestamp": "2025-12-12T17:03:20.123000Z", "level": "INFO",
      "fields": {"message": "joined", "PeerId": "p-1", "SendLog": true, "n": -2, "state": "Joined"},
      "target": "ploxa_core::soup",
      "span": {"attempt": "2", "name": "join"},
      "spans": [{"call_id": "3", "name": "call"}, {"attempt": "2", "name": "join"}]})"));

  const auto outside = nlohmann::json::parse(format_console_line(event, nullptr, at_now()));
  EXPECT_FALSE(outside.contains("span"));
  EXPECT_FALSE(outside.contains("spans"));
}

TEST(ConsoleTest, OneLinePerEventWhateverTheMessage) {
  const Event event{Level::Warn, "t", "a\nb\r\x1b[31m\xff", {{"f", std::string("x\ny")}}};
  const auto line = format_console_line(event, nullptr, at_now());
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  const auto parsed = nlohmann::json::parse(line);
  EXPECT_EQ(parsed["fields"]["message"], "a\nb\r\x1b[31m\uFFFD");
  EXPECT_EQ(parsed["fields"]["f"], "x\ny");
}

// The console printed coloured text lines, and info records with the filter variable unset.
TEST(ConsoleTest, ByDefaultOnlyErrorsAsPlainJson) {
  ::unsetenv("NO_COLOR");
  ::unsetenv(kLogFilterEnvVar);
  ploxa::common_utils::read_process_environment();
  auto options = LogSubscriberOptions::from_environment(LevelFilter::Trace);
  std::vector<std::string> lines;
  options.sink = [&](std::string_view line) { lines.emplace_back(line); };
  LogSubscriber subscriber(std::move(options));
  for (Level level : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
    subscriber.on_event(Event{level, "ploxa_core::soup", "m", {}}, nullptr);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos) << lines[0];
  EXPECT_EQ(nlohmann::json::parse(lines[0])["level"], "ERROR");
}

TEST(FilterTest, DirectivesTable) {
  const auto parsed = FilterDirectives::parse(
      "warn, ploxa_core::soup=debug,ploxa_core::soup::signalling=TRACE,ploxa_x,bad=loud,=info",
      LevelFilter::Info);
  EXPECT_EQ(parsed.invalid, (std::vector<std::string>{"bad=loud", "=info"}));
  struct Row {
    std::string label;
    Level level;
    std::string_view target;
    bool enabled;
  };
  const std::vector<Row> rows = {
      {"default warn passes warn", Level::Warn, "ploxa_core::call_manager", true},
      {"default warn stops info", Level::Info, "ploxa_core::call_manager", false},
      {"target debug", Level::Debug, "ploxa_core::soup::media", true},
      {"target debug stops trace", Level::Trace, "ploxa_core::soup::media", false},
      {"longest target wins", Level::Trace, "ploxa_core::soup::signalling", true},
      {"bare target means trace", Level::Trace, "ploxa_x::y", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(parsed.filter.enabled(row.level, row.target), row.enabled);
  }
}

TEST(FilterTest, LevelNamesAndOff) {
  EXPECT_EQ(parse_level_filter("Debug"), LevelFilter::Debug);
  EXPECT_EQ(parse_level_filter("verbose"), std::nullopt);
  const FilterDirectives off(LevelFilter::Off);
  EXPECT_FALSE(off.enabled(Level::Error, "t"));
  const FilterDirectives error(LevelFilter::Error);
  EXPECT_TRUE(error.enabled(Level::Error, "t"));
  EXPECT_FALSE(error.enabled(Level::Warn, "t"));
}

TEST(SubscriberConfigTest, SetLevelNarrowsWhatTheEnvironmentFilterLetsThrough) {
  LogSubscriberOptions options;
  options.filter_spec = "ploxa_core::soup=trace";
  options.sink = [](std::string_view) {};
  LogSubscriber subscriber(std::move(options));
  struct Row {
    std::string label;
    LevelFilter set;
    Level level;
    std::string_view target;
    bool enabled;
  };
  const std::vector<Row> rows = {
      {"no bare level: errors elsewhere", LevelFilter::Info, Level::Error, "ploxa_core::call",
       true},
      {"no bare level: no warnings elsewhere", LevelFilter::Info, Level::Warn, "ploxa_core::call",
       false},
      {"the level does not widen the filter", LevelFilter::Debug, Level::Debug, "ploxa_core::call",
       false},
      {"the level narrows a target directive", LevelFilter::Debug, Level::Trace,
       "ploxa_core::soup::x", false},
      {"both let it through", LevelFilter::Trace, Level::Trace, "ploxa_core::soup::x", true},
      {"off silences errors", LevelFilter::Off, Level::Error, "ploxa_core::soup::x", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    subscriber.set_level(row.set);
    EXPECT_EQ(subscriber.level(), row.set);
    EXPECT_EQ(subscriber.enabled(row.level, row.target), row.enabled);
  }
}

TEST(SubscriberConfigTest, EnvironmentChoosesTheFilter) {
  ::setenv(kLogFilterEnvVar, "ploxa_core=debug", 1);
  ploxa::common_utils::read_process_environment();
  auto options = LogSubscriberOptions::from_environment(LevelFilter::Warn);
  EXPECT_EQ(options.level, LevelFilter::Warn);
  EXPECT_EQ(options.filter_spec, "ploxa_core=debug");
  ::setenv(kLogFilterEnvVar, "", 1);
  ploxa::common_utils::read_process_environment();
  options = LogSubscriberOptions::from_environment(LevelFilter::Warn);
  EXPECT_EQ(options.filter_spec, std::nullopt);
  ::unsetenv(kLogFilterEnvVar);
  ploxa::common_utils::read_process_environment();
}

TEST(RedactTest, SecretsNeverAppearInClear) {
  struct Row {
    std::string label;
    std::string out;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"password", redact_secret("hunter2"), "<redacted>"},
      {"empty password", redact_secret(""), ""},
      {"long token", redact_token("eyJhbGciOiJIUzI1NiJ9.payload.sig"), "eyJh\u2026"},
      {"short token", redact_token("abc123"), "<redacted>"},
      {"proxy userinfo", redact_url_userinfo("https://bob:s3cret@proxy.example:8080/x?y=1"),
       "https://<redacted>@proxy.example:8080/x?y=1"},
      {"no userinfo", redact_url_userinfo("https://proxy.example/a@b"),
       "https://proxy.example/a@b"},
      {"stream key", redact_stream_url("rtmp://live.example/app/sk_live_123"),
       "rtmp://live.example/app/<redacted>"},
      {"stream key in query", redact_stream_url("rtmps://u:p@live.example/app/key?auth=x"),
       "rtmps://<redacted>@live.example/app/<redacted>?<redacted>"},
      {"stream host only", redact_stream_url("rtmp://live.example"), "rtmp://live.example"},
      {"not a URL", redact_stream_url("sk_live_123"), "<redacted>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.out, row.expected);
  }
}

}  // namespace
}  // namespace ploxa::common_utils::log
