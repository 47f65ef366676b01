// The client settings a join starts with: what is accepted and each refusal's message.
#include <gtest/gtest.h>

#include "ploxa/native/client_settings.h"

namespace ploxa::native {
namespace {

// Checks only which parts are present, not what they contain. A part counts as present both as the
// text "fromDefaults" and as an empty object, as in the last row.
TEST(ClientSettingsTest, ReadsAtMostInputsAndPublishing) {
  struct Row {
    const char* label;
    const char* json;
    bool inputs;
    bool publishing;
  };
  const std::vector<Row> rows = {
      {"empty object: neither part", "{}", false, false},
      {"inputs reset to defaults", R"({"inputs":"fromDefaults"})", true, false},
      {"publishing from defaults", R"({"publishing":"fromDefaults"})", false, true},
      {"both parts", R"({"inputs":{"camera":{"isEnabled":false}},"publishing":{}})", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto read = ClientSettings::try_from(nlohmann::json::parse(row.json));
    // Stops the test on a refusal, before value() is called, and prints the reason.
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read.value().inputs.has_value(), row.inputs);
    EXPECT_EQ(read.value().publishing.has_value(), row.publishing);
  }
}

// Compares whole messages, so wording and quote marks count. A wrong text for publishing gives "is
// not" with backticks, while null gives "was not" with single quotes.
TEST(ClientSettingsTest, RefusalsCarryTheFirstFailure) {
  struct Row {
    const char* label;
    const char* json;
    const char* message;
  };
  // The rows also fix the order of the checks. {"b":1,"a":2} lists its unknown keys as "a", "b",
  // and when both parts are invalid the inputs' message is the one returned, so the inputs are
  // judged first.
  const std::vector<Row> rows = {
      {"null", "null", "ClientSettings is not an object"},
      {"array", "[]", "ClientSettings is not an object"},
      {"text", R"("x")", "ClientSettings is not an object"},
      {"an unknown member beside the known ones", R"({"inputs":{},"publishing":{},"extra":1})",
       R"(Object contains unknown keys: ["extra"]. Allowed keys: ["inputs", "publishing"])"},
      {"unknown members in byte order", R"({"b":1,"a":2})",
       R"(Object contains unknown keys: ["a", "b"]. Allowed keys: ["inputs", "publishing"])"},
      {"inputs null", R"({"inputs":null})",
       "Input settings was not an object or the string 'fromDefaults'"},
      {"inputs another text", R"({"inputs":"defaults"})",
       "Input settings was not an object or the string 'fromDefaults'"},
      {"publishing another text", R"({"publishing":"defaults"})",
       "Publishing settings is not an object or the string `fromDefaults`"},
      {"publishing null", R"({"publishing":null})",
       "Publishing settings was not an object or the string 'fromDefaults'"},
      {"both invalid: the inputs' message", R"({"inputs":5,"publishing":5})",
       "Input settings was not an object or the string 'fromDefaults'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Each row is valid JSON, so the refusal comes from try_from and not from the parser.
    auto read = ClientSettings::try_from(nlohmann::json::parse(row.json));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, row.message);
  }
}

}  // namespace
}  // namespace ploxa::native
