/*
 * Checks the three-state field TOrDefault and the helpers that read, merge and print it. A field
 * is untouched, reset or holding a value; reading and merging keep the three apart, while equality
 * and user-facing rendering look at the effective value. The other tests cover the strict key
 * check, the ranged integer reader and the debug text that error messages of the settings readers
 * embed.
 */
#include <gtest/gtest.h>

#include "ploxa/api_settings/debug.h"
#include "ploxa/api_settings/helpers/t_or_default.h"

namespace ploxa::api_settings::helpers {
namespace {

using nlohmann::json;
using Field = TOrDefault<int>;

// Tells Default from Reset, which == does not. get() is followed only after both are ruled out.
std::string state(const Field& f) {
  if (f.is_default()) return "Default";
  if (f.is_reset()) return "Reset";
  return "Value(" + std::to_string(*f.get()) + ")";
}

// A value or a reset in the update wins, and an untouched update keeps a stored value. A stored
// reset does not last: merged with an untouched update it becomes Default.
TEST(TOrDefaultTest, MergeTable) {
  struct Case {
    Field stored;
    Field update;
    const char* merged;
  } cases[] = {
      {Field(), Field(), "Default"},
      {Field(), Field(2), "Value(2)"},
      {Field(), Field::reset(), "Reset"},
      {Field(1), Field(), "Value(1)"},
      {Field(1), Field(2), "Value(2)"},
      {Field(1), Field::reset(), "Reset"},
      {Field::reset(), Field(), "Default"},
      {Field::reset(), Field(2), "Value(2)"},
      {Field::reset(), Field::reset(), "Reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(state(c.stored) + " <- " + state(c.update));
    EXPECT_EQ(state(c.stored.merge_with(c.update)), c.merged);
  }
}

// Supplies the default through a static get(). Without such a type, TOrDefault<int> falls back to
// 0.
struct TrueByDefault {
  static bool get() { return true; }
};

TEST(TOrDefaultTest, EqualityAndRenderingUseTheEffectiveValue) {
  EXPECT_EQ(Field(), Field::reset());
  EXPECT_EQ(Field(0), Field());
  EXPECT_NE(Field(1), Field::reset());
  using Publishing = TOrDefault<bool, TrueByDefault>;
  EXPECT_EQ(Publishing(true), Publishing());
  EXPECT_NE(Publishing(false), Publishing());
  EXPECT_EQ(as_user_facing(Publishing::reset()), json(true));
}

// Absent and null both mean untouched. Only the exact text "fromDefaults" resets; with another
// case or a leading space it goes on to the value reader, whose error comes back.
TEST(TOrDefaultTest, ReadingTakesFromDefaultsBeforeTheValueReader) {
  auto reader = [](const json& v) { return read_bool(v, "isEnabled is not a boolean"); };
  struct Case {
    const char* input;  // null: the key is absent
    const char* outcome;
  } cases[] = {
      {nullptr, "Default"},
      {"null", "Default"},
      {R"("fromDefaults")", "Reset"},
      {"true", "Value"},
      {R"("FromDefaults")", "isEnabled is not a boolean"},
      {R"(" fromDefaults")", "isEnabled is not a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input ? c.input : "absent");
    json value = c.input ? json::parse(c.input) : json();
    auto r = read_field<bool>(c.input ? &value : nullptr, reader);
    std::string got = !r                ? r.error().message
                      : r->is_default() ? "Default"
                      : r->is_reset()   ? "Reset"
                                        : "Value";
    EXPECT_EQ(got, c.outcome);
  }
}

// `foo` comes before `Bar` in the input, yet "Bar" is listed first because capital letters sort
// before small ones in byte order.
TEST(StrictObjectTest, ListsUnknownKeysInByteOrderAndAllowedKeysInDeclarationOrder) {
  auto r =
      check_strict(json::parse(R"({"isEnabled":true,"foo":1,"Bar":2})"), {"isEnabled", "settings"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().message,
      R"(Object contains unknown keys: ["Bar", "foo"]. Allowed keys: ["isEnabled", "settings"])");
  EXPECT_EQ(
      r.error().debug_string(),
      R"(JsonApiError { message: "Object contains unknown keys: [\"Bar\", \"foo\"]. Allowed keys: [\"isEnabled\", \"settings\"]" })");
  EXPECT_TRUE(check_strict(json::parse(R"({"settings":1})"), {"isEnabled", "settings"}).ok());
}

// The result is the union of the keys: a, p1 and p2. A reset stays in the map as an entry in the
// Reset state, and an untouched entry for a new key is added too.
TEST(MapMergeTest, KeepsStoredEntriesAndNeverRemoves) {
  std::map<std::string, Field> stored{{"a", Field(1)}, {"p1", Field(2)}};
  std::map<std::string, Field> update{{"p1", Field::reset()}, {"p2", Field()}};
  auto merged = merge_maps(stored, update);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(state(merged["a"]), "Value(1)");
  EXPECT_EQ(state(merged["p1"]), "Reset");
  EXPECT_EQ(state(merged["p2"]), "Default");
  EXPECT_EQ(merge_maps(stored, {}), stored);
}

// Wrapped to 8 bits, 300 would pass as 44. A whole number written as 30.0 is refused because
// parsing makes it a float, and 9223372036854775808, one above the signed 64-bit maximum, gets the
// type message and not the range one.
TEST(ScalarReaderTest, OutOfRangeIntegersFailNamingTheFieldInsteadOfWrapping) {
  struct Case {
    const char* input;
    const char* outcome;
  } cases[] = {
      {"30", "30"},
      {"300", "`frameRate` is out of range: 300 is more than 255"},
      {"-1", "`frameRate` is out of range: -1 is negative"},
      {"30.0", "`frameRate` is not a number"},
      {R"("30")", "`frameRate` is not a number"},
      {"9223372036854775808", "`frameRate` is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_uint(json::parse(c.input), 255, "frameRate", "`frameRate` is not a number");
    EXPECT_EQ(r ? std::to_string(*r) : r.error().message, c.outcome);
  }
}

TEST(DebugJsonTest, RendersEachKind) {
  EXPECT_EQ(debug_json(json::parse(R"([null,true,5,"a\"b",{"k":[]}])")),
            R"(Array [Null, Bool(true), Number(5), String("a\"b"), Object {"k": Array []}])");
}

}  // namespace
}  // namespace ploxa::api_settings::helpers

namespace ploxa::api_settings {
namespace {

// The debug form shows the state and not the effective value, so an untouched field and a reset
// one print differently although they compare equal.
TEST(DebugFormTest, FieldsAndValues) {
  using Quality = TOrDefault<VideoQualitySetting, HighQuality>;
  EXPECT_EQ(debug_string(Quality()), "Default");
  EXPECT_EQ(debug_string(Quality::reset()), "Reset");
  EXPECT_EQ(debug_string(Quality(VideoQualitySetting::Low)), "Value(Low)");
  EXPECT_EQ(debug_string(VideoProcessor{VideoProcessorBackgroundBlur{0.5}}),
            "BackgroundBlur { strength: 0.5 }");
  EXPECT_EQ(debug_name(FacingMode::Environment), "Environment");
}

}  // namespace
}  // namespace ploxa::api_settings
