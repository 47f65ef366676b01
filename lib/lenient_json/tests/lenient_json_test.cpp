#include "ploxa/lenient_json/lenient_json.h"

#include <gtest/gtest.h>

namespace ploxa::lenient_json {
namespace {

using wire_json::Node;
using wire_json::ReadMode;

// Reads `json` (as a parsed value, so errors carry no position) with `reader` and renders
// the outcome: the value's text or "error: <message>".
template <class T>
std::string run(Result<T> (*reader)(Cursor), std::string_view json,
                ReadMode mode = ReadMode::Value) {
  Result<Node> node = wire_json::parse(json);
  if (!node) return "bad test input: " + node.error().to_string();
  Result<T> r = reader(Cursor(*node, mode));
  if (!r) return "error: " + r.error().to_string();
  if constexpr (std::is_same_v<T, std::string>) {
    return "\"" + *r + "\"";
  } else if constexpr (std::is_same_v<T, bool>) {
    return *r ? "true" : "false";
  } else {
    return std::to_string(*r);
  }
}

struct Case {
  const char* input;
  const char* expected;
};

void check(const char* label, const std::vector<Case>& cases, auto reader) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(label) + " " + c.input);
    EXPECT_EQ(run(reader, c.input), c.expected);
  }
}

TEST(LenientJson, U32) {
  check(
      "u32",
      {
          {R"("+42")", "42"},
          {"42", "42"},
          {R"("4294967295")", "4294967295"},
          {R"("007")", "7"},
          {R"("4294967296")",
           R"(error: invalid value: string "4294967296", expected a string containing a valid unsigned int32)"},
          {R"("-1")",
           R"(error: invalid value: string "-1", expected a string containing a valid unsigned int32)"},
          {R"("")",
           R"(error: invalid value: string "", expected a string containing a valid unsigned int32)"},
          {R"("+")",
           R"(error: invalid value: string "+", expected a string containing a valid unsigned int32)"},
          {R"(" 1")",
           R"(error: invalid value: string " 1", expected a string containing a valid unsigned int32)"},
          {R"("1e3")",
           R"(error: invalid value: string "1e3", expected a string containing a valid unsigned int32)"},
          {R"("0x10")",
           R"(error: invalid value: string "0x10", expected a string containing a valid unsigned int32)"},
          {"-1",
           "error: invalid type: integer `-1`, expected an integer, or a string containing an "
           "integer"},
          {"4294967296",
           "error: invalid type: integer `4294967296`, expected a unsigned 32-bit integer"},
          {"1.0",
           "error: invalid type: floating point `1.0`, expected an integer, or a string containing "
           "an integer"},
          {"true",
           "error: invalid type: boolean `true`, expected an integer, or a string containing an "
           "integer"},
          {"null",
           "error: invalid type: unit value, expected an integer, or a string containing an "
           "integer"},
          {"[]",
           "error: invalid type: sequence, expected an integer, or a string containing an integer"},
      },
      &u32);
}

TEST(LenientJson, Timestamp) {
  check(
      "timestamp",
      {
          {R"("-2147483648")", "-2147483648"},
          {"-2147483648", "-2147483648"},
          {R"("+2147483647")", "2147483647"},
          {R"("2147483648")",
           R"(error: invalid value: string "2147483648", expected a string containing a valid int32)"},
          {R"("12a")",
           R"(error: invalid value: string "12a", expected a string containing a valid int32)"},
          {R"("-")",
           R"(error: invalid value: string "-", expected a string containing a valid int32)"},
          {R"("+-1")",
           R"(error: invalid value: string "+-1", expected a string containing a valid int32)"},
          {"2147483648",
           "error: invalid type: integer `2147483648`, expected a signed 32-bit integer"},
          {"-2147483649",
           "error: invalid type: integer `-2147483649`, expected a signed 32-bit integer"},
          {"1.0",
           "error: invalid type: floating point `1.0`, expected an integer, or a string containing "
           "an integer"},
      },
      &timestamp);
}

TEST(LenientJson, TimestampI64) {
  check(
      "timestamp_i64",
      {
          {R"("1700000000000")", "1700000000000"},
          {"1700000000000", "1700000000000"},
          {"-9223372036854775808", "-9223372036854775808"},
          {R"("-9223372036854775808")", "-9223372036854775808"},
          {R"("9223372036854775807")", "9223372036854775807"},
          {R"("9223372036854775808")",
           R"(error: invalid value: string "9223372036854775808", expected a string containing a valid int64)"},
          {"9223372036854775808",
           "error: invalid type: integer `9223372036854775808`, expected a signed 64-bit integer"},
      },
      &timestamp_i64);
}

TEST(LenientJson, Boolean) {
  check(
      "bool",
      {
          {R"("1")", "true"},
          {R"("true")", "true"},
          {"true", "true"},
          {R"("0")", "false"},
          {R"("false")", "false"},
          {"false", "false"},
          {R"("TRUE")",
           R"(error: invalid value: string "TRUE", expected a string with '0' or '1')"},
          {R"("yes")", R"(error: invalid value: string "yes", expected a string with '0' or '1')"},
          {R"("")", R"(error: invalid value: string "", expected a string with '0' or '1')"},
          {"1",
           "error: invalid type: integer `1`, expected a boolean, or a boolean-y string ('0' or "
           "'1')"},
          {"null",
           "error: invalid type: unit value, expected a boolean, or a boolean-y string ('0' or "
           "'1')"},
      },
      &boolean);
}

TEST(LenientJson, String) {
  check("string",
        {
            {"123", R"("123")"},
            {"-7", R"("-7")"},
            {"18446744073709551615", R"("18446744073709551615")"},
            {R"("")", R"("")"},
            {R"("x")", R"("x")"},
            {"1.5", "error: invalid type: floating point `1.5`, expected a string or an integer"},
            {"true", "error: invalid type: boolean `true`, expected a string or an integer"},
            {"null", "error: invalid type: unit value, expected a string or an integer"},
            {"{}", "error: invalid type: map, expected a string or an integer"},
        },
        &string);
}

TEST(LenientJson, TextErrorsCarryThePositionWhereTheValueEnds) {
  EXPECT_EQ(
      run(&timestamp, "\n  \"12a\"", ReadMode::Text),
      R"(error: invalid value: string "12a", expected a string containing a valid int32 at line 2 column 7)");
}

// A lenient field inside a record, optional and absent, null, or given as a number.
struct Record {
  std::optional<std::string> user_id;
  std::uint32_t count = 0;
};
constexpr auto wire_record(wire_json::Tag<Record>) {
  using namespace wire_json;
  return record<Record>("Record", field<&Record::user_id, OptionalOf<String>>("user_id"),
                        field<&Record::count, U32>("count", kDefault));
}

TEST(LenientJson, AsFieldAdapters) {
  auto r = wire_json::from_text<Record>(R"({"user_id": 42, "count": "7"})");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->user_id, "42");
  EXPECT_EQ(r->count, 7u);
  r = wire_json::from_text<Record>(R"({"user_id": null})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->user_id, std::nullopt);
  r = wire_json::from_text<Record>("{}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->user_id, std::nullopt);
  r = wire_json::from_text<Record>(R"({"user_id": true})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(),
            "invalid type: boolean `true`, expected a string or an integer at line 1 column 16");
  EXPECT_EQ(wire_json::to_value(Record{std::nullopt, 3}).dump(), R"({"count":3,"user_id":null})");
}

}  // namespace
}  // namespace ploxa::lenient_json
