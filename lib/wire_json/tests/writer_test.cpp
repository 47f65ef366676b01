/*
 * Writes test records as text and as nlohmann values and compares the exact output, then reads
 * some back to check that nothing is lost. The two forms order keys differently, so expectations
 * for one can't be reused for the other. The closing tests cover members whose reading and writing
 * differ: three-state, write-only and read-only ones.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "test_records.h"

namespace ploxa::wire_json::testing {
namespace {

// Text follows the order of the record's description, while the value's object sorts its keys, so
// f64 comes first there.
TEST(WireJsonWriter, ValueSortsKeysTextKeepsDeclarationOrder) {
  Numbers n{.u8 = 1, .i16 = -2, .u32 = 3, .i64 = -4, .f64 = 0.5, .maybe = std::nullopt};
  EXPECT_EQ(to_value(n).dump(),
            R"({"f64":0.5,"flag":false,"i16":-2,"i64":-4,"maybe":null,"u32":3,"u8":1})");
  EXPECT_EQ(to_text(n),
            R"({"u8":1,"i16":-2,"u32":3,"i64":-4,"f64":0.5,"maybe":null,"flag":false})");
}

TEST(WireJsonWriter, SkipIfNoneAndReadOnly) {
  Peer p{.name = "é\"", .emoji = std::nullopt, .tracks = {{"t", Kind::Video}}, .owner = true};
  // "owner" is never written; "emoji" only when present; UTF-8 stays unescaped.
  EXPECT_EQ(to_text(p), R"({"name":"é\"","tracks":[{"id":"t","kind":"video"}]})");
  p.emoji = "x";
  EXPECT_EQ(to_value(p).dump(),
            R"({"emoji":"x","name":"é\"","tracks":[{"id":"t","kind":"video"}]})");
}

TEST(WireJsonWriter, RoundTripThroughBothForms) {
  // owner is left at false because it is never written; with true, the copy read back would not
  // equal p.
  Peer p{.name = "a", .emoji = "e", .tracks = {{"1", Kind::Audio}, {"2", Kind::Video}}};
  Result<Peer> from_value_form = from_value<Peer>(to_value(p));
  ASSERT_TRUE(from_value_form.ok());
  EXPECT_EQ(*from_value_form, p);
  Result<Peer> from_text_form = from_text<Peer>(to_text(p));
  ASSERT_TRUE(from_text_form.ok());
  EXPECT_EQ(*from_text_form, p);
}

TEST(WireJsonWriter, NonFiniteFloatsAndInvalidUtf8NeverFail) {
  Numbers n;
  // JSON has no NaN, so it is written as null.
  n.f64 = std::nan("");
  EXPECT_NE(to_text(n).find(R"("f64":null)"), std::string::npos);
  // The lone byte FF is not valid UTF-8 and is replaced by U+FFFD, the bytes EF BF BD.
  Peer p{.name = "\xff"};
  EXPECT_EQ(to_text(p), "{\"name\":\"\xEF\xBF\xBD\",\"tracks\":[]}");
}

TEST(WireJsonWriter, RawJsonAndUntagged) {
  Result<nlohmann::json> raw = from_text<nlohmann::json>(R"({"b":1,"a":[true,null]})");
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(to_text(*raw), R"({"a":[true,null],"b":1})");
  EXPECT_EQ(to_text(Either{Track{"t", Kind::Audio}}), R"({"id":"t","kind":"audio"})");
  EXPECT_EQ(to_value(Either{std::string("s")}).dump(), R"("s")");
  EXPECT_EQ(variant_name(Kind::Video), "video");
}

}  // namespace
}  // namespace ploxa::wire_json::testing

namespace ploxa::wire_json::testing {
namespace {

// The skip option leaves out the absent state but not null.
TEST(WireJsonTristate, AbsentNullAndValueStayApart) {
  struct Row {
    const char* input;
    Tristate<std::string>::State state;
    const char* written;
  };
  const Row rows[] = {
      {"{}", Tristate<std::string>::State::Absent, "{}"},
      {R"({"label":null})", Tristate<std::string>::State::Null, R"({"label":null})"},
      {R"({"label":"x"})", Tristate<std::string>::State::Value, R"({"label":"x"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    Result<Update> r = from_text<Update>(row.input);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->label.state(), row.state);
    EXPECT_EQ(to_text(*r), row.written);
  }
  EXPECT_EQ(from_text<Update>(R"({"label":1})").error().message(),
            "invalid type: integer `1`, expected a string");
}

TEST(WireJsonRecord, WriteOnlyMembersAreNeitherReadNorCounted) {
  EXPECT_EQ(to_text(Stamped{"hi", 7}), R"({"text":"hi","sentAt":7})");
  // A string would be a type error for sentAt if it were read. It is skipped as an unknown key,
  // and sent_at stays 0.
  Result<Stamped> r = from_text<Stamped>(R"({"text":"hi","sentAt":"not a number"})");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(*r, (Stamped{"hi", 0}));
  // Just text has a position, so two elements are one too many.
  EXPECT_EQ(from_value<Stamped>(nlohmann::json::array({"a", 1})).error().message(),
            "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(field_keys<Stamped>(), (std::vector<std::string_view>{"text"}));
}

TEST(WireJsonRecord, FieldKeysInDeclarationOrder) {
  // owner is listed because it is read, though never written.
  EXPECT_EQ(field_keys<Peer>(),
            (std::vector<std::string_view>{"name", "emoji", "tracks", "owner"}));
}

}  // namespace
}  // namespace ploxa::wire_json::testing
