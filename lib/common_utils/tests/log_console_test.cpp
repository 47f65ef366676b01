#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ploxa/common_utils/log/console.h"
#include "ploxa/common_utils/log/filter.h"
#include "ploxa/common_utils/log/redact.h"
#include "ploxa/common_utils/log/subscriber.h"

namespace ploxa::common_utils::log {
namespace {

const auto kNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(1765559000123));

ConsoleOptions plain() {
  return ConsoleOptions{false, [] { return kNow; }};
}

TEST(ConsoleTest, PlainLineCarriesTimeLevelCallTargetMessageAndFields) {
  const auto call = Span::create_with_parent("call", {{"call_id", "3"}}, {});
  const auto inner = Span::create_with_parent("join", {}, call);
  const Event event{Level::Info,
                    "ploxa_core::soup",
                    "joined",
                    {{"PeerId", std::string("p-1")}, {"SendLog", true}, {"n", std::int64_t{-2}}}};
  EXPECT_EQ(format_console_line(event, inner, plain()),
            R"(2025-12-12T17:03:20.123000Z  INFO call{call_id=3}: ploxa_core::soup: joined )"
            R"(PeerId="p-1" SendLog=true n=-2)");
}

TEST(ConsoleTest, OneLinePerEventWhateverTheMessage) {
  const Event event{Level::Warn, "t", "a\nb\r\x1b[31m", {{"f", std::string("x\ny")}}};
  const auto line = format_console_line(event, nullptr, plain());
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_NE(line.find(R"(WARN t: a\nb\r\u{1b}[31m f="x\ny")"), std::string::npos) << line;
}

TEST(ConsoleTest, ColourOnlyWhenAsked) {
  const Event event{Level::Error, "t", "m", {}};
  ConsoleOptions colour = plain();
  colour.color = true;
  EXPECT_NE(format_console_line(event, nullptr, colour).find("\x1b[31mERROR\x1b[0m"),
            std::string::npos);
  EXPECT_EQ(format_console_line(event, nullptr, plain()).find('\x1b'), std::string::npos);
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

TEST(SubscriberConfigTest, SetLevelReloadsAndKeepsTargetDirectives) {
  LogSubscriberOptions options;
  options.filter_spec = "ploxa_core::soup=trace";
  options.sink = [](std::string_view) {};
  LogSubscriber subscriber(std::move(options));
  EXPECT_FALSE(subscriber.enabled(Level::Debug, "ploxa_core::call"));
  subscriber.set_level(LevelFilter::Debug);
  EXPECT_TRUE(subscriber.enabled(Level::Debug, "ploxa_core::call"));
  subscriber.set_level(LevelFilter::Off);
  EXPECT_FALSE(subscriber.enabled(Level::Error, "ploxa_core::call"));
  EXPECT_TRUE(subscriber.enabled(Level::Trace, "ploxa_core::soup::x"));
}

TEST(SubscriberConfigTest, EnvironmentChoosesColourAndFilter) {
  ::setenv("NO_COLOR", "1", 1);
  ::setenv(kLogFilterEnvVar, "ploxa_core=debug", 1);
  auto options = LogSubscriberOptions::from_environment(LevelFilter::Warn);
  EXPECT_FALSE(options.color);
  EXPECT_EQ(options.filter_spec, "ploxa_core=debug");
  ::setenv("NO_COLOR", "", 1);
  ::unsetenv(kLogFilterEnvVar);
  options = LogSubscriberOptions::from_environment(LevelFilter::Warn);
  EXPECT_TRUE(options.color);
  EXPECT_EQ(options.filter_spec, std::nullopt);
  ::unsetenv("NO_COLOR");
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
