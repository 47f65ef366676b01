/*
 * Reads JSON into the test records and compares one resulting text per case: the value written
 * back, or the error. The tables go through run, which calls read_as with the row's mode, which
 * hands the result to outcome. Reading straight from text gives errors with a line and column,
 * while reading from a parsed value gives errors without them. Tests that need something a row
 * can't express, such as buffered reading from text or a value nested by code, call the reader
 * directly. Since success is judged by the written text, the tables also depend on the writer.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ploxa/wire_json/debug_json.h"
#include "test_records.h"

namespace ploxa::wire_json::testing {
namespace {

// The outcome of a read as one text: the value written back as text, or "error: " and the
// error's display form.
template <class T>
std::string outcome(const Result<T>& r) {
  // An error shows its position here when it has one, so the expected texts pin down both the
  // wording and the place.
  if (!r) return "error: " + r.error().to_string();
  // Members that are not written can't be seen in this text: a Peer with owner true and one with
  // owner false give the same outcome.
  return to_text(*r);
}

// Text mode reads the record directly from the characters. The other modes first build an nlohmann
// value, so repeated keys have already collapsed into one and positions are gone before the record
// is read. Buffered here therefore means a buffered read of a value; from_text with
// ReadMode::Buffered behaves differently and has its own tests below.
template <class T>
std::string read_as(ReadMode mode, std::string_view json) {
  if (mode == ReadMode::Text) return outcome(from_text<T>(json));
  Result<nlohmann::json> value = parse_json(json);
  // The different prefix keeps a row with malformed JSON in a value mode from matching an expected
  // "error: " text by accident.
  if (!value) return "bad test input: " + value.error().to_string();
  return outcome(from_value<T>(*value, mode));
}

// The input becomes a string_view through its terminating zero, so a row can't hold an embedded
// NUL character. The pointers are not owned; the rows use string literals, which outlive the
// table.
struct Case {
  const char* label;
  ReadMode mode;
  const char* input;
  const char* expected;
};

// T can't be deduced from the rows, so callers name it, as in run<Peer>. EXPECT_EQ rather than an
// assertion lets the rows after a failing one still run.
template <class T>
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The comparison below is one source line shared by the whole table, so without the label a
    // failure would not tell which row broke.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read_as<T>(c.mode, c.input), c.expected);
  }
}

constexpr ReadMode kText = ReadMode::Text;
constexpr ReadMode kValue = ReadMode::Value;
constexpr ReadMode kBuffered = ReadMode::Buffered;

// A column names the last character consumed. A wrong string is consumed first, so "x" fails at
// column 3, its closing quote; a wrong map is rejected before its brace, so {} for tracks, which
// opens at column 22, is reported at 21. A missing field is known once the object closes, hence
// column 13 for the 13 characters of {"emoji":"x"}. A repeated key fails at its own closing quote,
// before its value is read.
TEST(WireJsonReader, ObjectForm) {
  run<Peer>({
      {"all fields", kText,
       R"({"name":"a","emoji":"x","tracks":[{"id":"t","kind":"video"}],"owner":true})",
       R"({"name":"a","emoji":"x","tracks":[{"id":"t","kind":"video"}]})"},
      {"only required", kText, R"({"name":"a"})", R"({"name":"a","tracks":[]})"},
      {"unknown keys skipped, deep or not", kText,
       R"({"zz":{"a":[[[{"b":null}]]]},"name":"a","Name":5})", R"({"name":"a","tracks":[]})"},
      {"optional null", kValue, R"({"name":"a","emoji":null})", R"({"name":"a","tracks":[]})"},
      {"missing", kText, R"({"emoji":"x"})", "error: missing field `name` at line 1 column 13"},
      {"missing from value", kValue, "{}", "error: missing field `name`"},
      {"duplicate in text", kText, R"({"name":"a", "name":"b"})",
       "error: duplicate field `name` at line 1 column 19"},
      {"duplicate in value keeps the last", kValue, R"({"name":"a","name":"b"})",
       R"({"name":"b","tracks":[]})"},
      {"null where required", kText, R"({"name":null})",
       "error: invalid type: unit value, expected a string at line 1 column 12"},
      {"defaulted field still rejects null", kValue, R"({"name":"a","tracks":null})",
       "error: invalid type: unit value, expected a sequence"},
      {"list given a map", kText, R"({"name":"a","tracks":{}})",
       "error: invalid type: map, expected a sequence at line 1 column 21"},
      {"nested record error", kValue, R"({"name":"a","tracks":[{"id":1}]})",
       "error: invalid type: integer `1`, expected a string"},
      {"nested missing", kText, R"({"name":"a","tracks":[{"id":"t"}]})",
       "error: missing field `kind` at line 1 column 32"},
      {"record given a string", kText, R"("x")",
       "error: invalid type: string \"x\", expected struct Peer at line 1 column 3"},
      {"record given null", kValue, "null",
       "error: invalid type: unit value, expected struct Peer"},
      {"first error wins", kValue, R"({"name":1,"tracks":5})",
       "error: invalid type: integer `1`, expected a string"},
  });
}

// An array gives the fields by position, in the order of the record's description. Too many
// elements produce a different text in each of the three modes: from text the reader stops at the
// first extra element, here the 1 at column 15, while the value modes know the full length of 3.
TEST(WireJsonReader, ArrayForm) {
  run<Track>({
      {"in order", kText, R"(["t","video"])", R"({"id":"t","kind":"video"})"},
      {"too short", kText, R"(["t"])",
       "error: invalid length 1, expected struct Track with 2 elements at line 1 column 5"},
      {"empty", kValue, "[]", "error: invalid length 0, expected struct Track with 2 elements"},
      {"too long in text", kText, R"(["t","video", 1])",
       "error: trailing characters at line 1 column 15"},
      {"too long in value", kValue, R"(["t","video",1])",
       "error: invalid length 3, expected fewer elements in array"},
      {"too long buffered", kBuffered, R"(["t","video",1])",
       "error: invalid length 3, expected 2 elements in sequence"},
      {"element error", kValue, R"(["t",1])",
       "error: invalid type: integer `1`, expected string or map"},
  });
  // The expected length of 4 counts owner too, because it is read even though it is never written.
  // With ["a",null] the null fills emoji, and the two remaining positions take their defaults.
  run<Peer>({
      // An optional field without a default is a required position; defaulted ones are not.
      {"optional position required", kValue, R"(["a"])",
       "error: invalid length 1, expected struct Peer with 4 elements"},
      {"defaulted positions may be missing", kValue, R"(["a",null])",
       R"({"name":"a","tracks":[]})"},
      {"all four", kValue, R"(["a","e",[],true])", R"({"name":"a","emoji":"e","tracks":[]})"},
  });
}

// A variant may be given as a string or as an object with that name as its one key and null as the
// member value; both forms are written back as the plain string. Names match by exact case, so
// Video is unknown. An empty object and one with two members fail with the same text.
TEST(WireJsonReader, Enumerations) {
  run<Track>({
      {"string", kValue, R"({"id":"t","kind":"audio"})", R"({"id":"t","kind":"audio"})"},
      {"one-member object", kValue, R"({"id":"t","kind":{"video":null}})",
       R"({"id":"t","kind":"video"})"},
      {"unknown variant", kText, R"({"id":"t","kind":"Video"})",
       "error: unknown variant `Video`, expected `audio` or `video` at line 1 column 24"},
      {"unknown variant key", kValue, R"({"id":"t","kind":{"x":null}})",
       "error: unknown variant `x`, expected `audio` or `video`"},
      {"member value not null", kValue, R"({"id":"t","kind":{"video":{}}})",
       "error: invalid type: map, expected unit"},
      {"empty object", kValue, R"({"id":"t","kind":{}})",
       "error: invalid value: map, expected map with a single key"},
      {"two members", kValue, R"({"id":"t","kind":{"audio":null,"video":null}})",
       "error: invalid value: map, expected map with a single key"},
      {"number", kValue, R"({"id":"t","kind":0})",
       "error: invalid type: integer `0`, expected string or map"},
      {"null", kValue, R"({"id":"t","kind":null})",
       "error: invalid type: unit value, expected string or map"},
  });
}

// Plan has a fallback and Mode has none, so GOLD reads as FREE while x is an error. The fallback
// covers unknown names, not wrong types: 0 still fails. With the unit variant option the member
// value is checked first, so {"bogus":1} complains about the 1 and not about the name. For
// {"x":null} the name is judged after the inner brace closes, at column 18.
TEST(WireJsonReader, EnumerationsWithFallbackAndUnitVariant) {
  run<Account>({
      {"known names", kValue, R"({"plan":"PAID","mode":{"on":null}})",
       R"({"plan":"PAID","mode":"on"})"},
      {"unknown name reads as the fallback", kText, R"({"plan":"GOLD"})",
       R"({"plan":"FREE","mode":"off"})"},
      {"unknown key reads as the fallback", kValue, R"({"plan":{"GOLD":null}})",
       R"({"plan":"FREE","mode":"off"})"},
      {"member value checked before the name", kValue, R"({"mode":{"bogus":1}})",
       "error: invalid type: integer `1`, expected unit variant"},
      {"unknown without fallback, at the value's end", kText, R"({"mode":{"x":null}})",
       "error: unknown variant `x`, expected `on` or `off` at line 1 column 18"},
      {"still no number", kValue, R"({"plan":0})",
       "error: invalid type: integer `0`, expected string or map"},
  });
}

// A value outside the member's range is an error, never a reduced number: 256 would otherwise
// become 0 in a u8, and -1 would become 4294967295 in a u32. Failing rows may leave out later
// required fields, because the bad value is reported ahead of the missing ones. Whole floats such
// as 1.0 are refused for integers. 9223372036854775808 is still held as an integer and fails on
// range, but 18446744073709551616, one past the unsigned 64-bit maximum, has become a float and
// fails on type.
TEST(WireJsonReader, IntegersNeverWrap) {
  // The integer 5 is accepted for the double and comes back as 5.0. The null member is written as
  // null, and flag, absent here, takes its default.
  const char* base = R"({"u8":1,"i16":-2,"u32":3,"i64":-4,"f64":5,"maybe":null})";
  run<Numbers>({
      {"in range", kValue, base,
       R"({"u8":1,"i16":-2,"u32":3,"i64":-4,"f64":5.0,"maybe":null,"flag":false})"},
      {"u8 too large", kValue, R"({"u8":256})", "error: invalid value: integer `256`, expected u8"},
      {"i16 too small", kValue, R"({"u8":0,"i16":-32769})",
       "error: invalid value: integer `-32769`, expected i16"},
      {"u32 negative", kValue, R"({"u8":0,"i16":0,"u32":-1})",
       "error: invalid value: integer `-1`, expected u32"},
      {"u32 max", kValue,
       R"({"u8":255,"i16":32767,"u32":4294967295,"i64":9223372036854775807,"f64":-1.5,"maybe":4294967295})",
       R"({"u8":255,"i16":32767,"u32":4294967295,"i64":9223372036854775807,"f64":-1.5,"maybe":4294967295,"flag":false})"},
      {"u32 fraction", kValue, R"({"u8":0,"i16":0,"u32":1.5})",
       "error: invalid type: floating point `1.5`, expected u32"},
      {"u32 whole float", kValue, R"({"u8":0,"i16":0,"u32":1.0})",
       "error: invalid type: floating point `1.0`, expected u32"},
      {"u32 string", kValue, R"({"u8":0,"i16":0,"u32":"5"})",
       "error: invalid type: string \"5\", expected u32"},
      {"i64 too large", kValue, R"({"u8":0,"i16":0,"u32":0,"i64":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {"beyond 64 bits is a float", kValue,
       R"({"u8":0,"i16":0,"u32":0,"i64":18446744073709551616})",
       "error: invalid type: floating point `18446744073709552000.0`, expected i64"},
      {"f64 given a bool", kValue, R"({"u8":0,"i16":0,"u32":0,"i64":0,"f64":true})",
       "error: invalid type: boolean `true`, expected f64"},
      {"optional out of range", kValue, R"({"u8":0,"i16":0,"u32":0,"i64":0,"f64":0,"maybe":-1})",
       "error: invalid value: integer `-1`, expected u32"},
      {"optional missing in object is none", kValue, R"({"u8":0,"i16":0,"u32":0,"i64":0,"f64":0})",
       R"({"u8":0,"i16":0,"u32":0,"i64":0,"f64":0.0,"maybe":null,"flag":false})"},
  });
}

// The alternatives are tried in order, and when none fits, their own errors are replaced by one
// general text. The three-element array shows that a matching start is not enough: its first two
// elements form a valid Track, but the extra one makes that alternative fail. For " 5 " the
// position is the value's end, column 2, not the end of the text.
TEST(WireJsonReader, UntaggedAndStrict) {
  run<Either>({
      {"first alternative", kValue, R"({"id":"t","kind":"audio"})", R"({"id":"t","kind":"audio"})"},
      {"second alternative", kValue, R"("plain")", R"("plain")"},
      {"buffered array too long matches nothing", kValue, R"(["t","audio",1])",
       "error: data did not match any variant of untagged enum Either"},
      {"from text, at the value's end", kText, " 5 ",
       "error: data did not match any variant of untagged enum Either at line 1 column 2"},
  });
  // The unknown key is refused at its closing quote, column 10, before its value is read.
  run<Strict>({
      {"allowed", kValue, R"({"a":1})", R"({"a":1})"},
      {"unknown", kText, R"({"a":1,"b":2})",
       "error: unknown field `b`, expected `a` at line 1 column 10"},
  });
}

// The unknown keys are gathered from the whole object before a field is read. So name being 5 goes
// unreported, zz appears once, and the position is the closing brace at column 31. The sort is by
// character code, which puts Ab before zz. Fields are then read in the order of the description:
// name fails ahead of level although level comes first in the input.
TEST(WireJsonReader, StrictKeysInDeclarationOrder) {
  run<Settings>({
      {"all fields", kValue, R"({"track":{"id":"t","kind":"video"},"level":3,"name":"n"})",
       R"({"name":"n","level":3,"track":{"id":"t","kind":"video"}})"},
      {"unknown keys sorted, each once, before any field", kText,
       R"({"name":5,"zz":1,"Ab":2,"zz":3})",
       "error: unknown: Ab zz; allowed: name level track at line 1 column 31"},
      {"first failing field of the description wins", kValue, R"({"level":"x","name":5})",
       "error: invalid type: integer `5`, expected a string"},
      {"own missing text", kValue, R"({"level":1})", "error: a name is needed"},
      {"duplicate in text", kText, R"({"name":"a","name":"b"})",
       "error: duplicate field `name` at line 1 column 18"},
      {"not an object", kValue, R"(["n"])", "error: settings are no object"},
      {"wrapped field error keeps its position", kText, R"({"name":"n","track":{"id":1}})",
       "error: bad track (invalid type: integer `1`, expected a string) at line 1 column 27"},
  });
}

TEST(WireJsonReader, InternallyTagged) {
  run<Message>({
      {"by tag", kValue, R"({"id":"t","msgStr":"track","kind":"audio"})",
       R"({"id":"t","kind":"audio","msgStr":"track"})"},
      {"by index", kValue, R"({"msgStr":1,"name":"n"})",
       R"({"name":"n","tracks":[],"msgStr":"peer"})"},
      {"index past the end", kValue, R"({"msgStr":2})",
       "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"missing tag", kText, R"({"id":"t"})", "error: missing field `msgStr` at line 1 column 10"},
      {"repeated tag", kText, R"({"msgStr":"track","msgStr":"track"})",
       "error: duplicate field `msgStr` at line 1 column 26"},
      {"unknown tag", kText, R"({"msgStr":"Track"})",
       "error: unknown variant `Track`, expected `track` or `peer` at line 1 column 17"},
      {"tag not a string", kValue, R"({"msgStr":true})",
       "error: invalid type: boolean `true`, expected variant identifier"},
      {"not an object", kValue, "[]",
       "error: invalid type: sequence, expected internally tagged enum Message"},
      {"variant error from text, at the end", kText, "{\"msgStr\":\"track\",\"id\":1\n}",
       "error: invalid type: integer `1`, expected a string at line 2 column 1"},
  });
}

TEST(WireJsonReader, SyntaxErrors) {
  // A raw JSON target accepts a value of any type, so the errors in these rows come from syntax
  // and number range, not from a record's expectations.
  run<nlohmann::json>({
      {"empty", kText, "", "error: EOF while parsing a value at line 1 column 0"},
      {"open object", kText, "{", "error: EOF while parsing an object at line 1 column 1"},
      {"open list", kText, "[1", "error: EOF while parsing a list at line 1 column 2"},
      {"list after a comma", kText, "[1, ", "error: EOF while parsing a value at line 1 column 4"},
      {"object after a comma", kText, "{\"a\":1,",
       "error: EOF while parsing a value at line 1 column 7"},
      {"after a key", kText, "{\"a\"", "error: EOF while parsing an object at line 1 column 4"},
      {"open string", kText, "\"ab", "error: EOF while parsing a string at line 1 column 3"},
      {"trailing comma", kText, "[1,]", "error: trailing comma at line 1 column 4"},
      {"missing colon", kText, "{\"a\" 1}", "error: expected `:` at line 1 column 6"},
      {"key not a string", kText, "{1:2}", "error: key must be a string at line 1 column 2"},
      {"bad literal", kText, "tru ", "error: expected ident at line 1 column 4"},
      {"leading zero", kText, "01", "error: invalid number at line 1 column 2"},
      {"bare fraction", kText, "1.}", "error: invalid number at line 1 column 3"},
      {"bad escape", kText, R"("\x")", "error: invalid escape at line 1 column 3"},
      {"control character", kText, "\"a\tb\"",
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
       "3"},
      {"second value", kText, "{} x", "error: trailing characters at line 1 column 4"},
      {"not a value", kText, "\n  @", "error: expected value at line 2 column 3"},
      {"list separator", kText, "[1 2]", "error: expected `,` or `]` at line 1 column 4"},
      {"object separator", kText, "{\"a\":1 2}", "error: expected `,` or `}` at line 1 column 8"},
      {"too large", kText, "1e400", "error: number out of range at line 1 column 5"},
      {"invalid UTF-8", kText, "\"\xff\"", "error: invalid unicode code point at line 1 column 2"},
      {"escapes", kText, R"("\u00e9\ud83d\ude00\n")", "\"é😀\\n\""},
      {"tiny number is zero", kText, "1e-400", "0.0"},
  });
}

// Text mode checks data while it parses, so a type error or repeated key is reported even if the
// text after it is cut off or malformed. The reverse holds too: a missing field or short array
// can't be reported until the object or list has closed. Skipped members are still parsed, which
// is why the second comma in [1,,2] fails at column 10.
TEST(WireJsonReader, TheFirstErrorInTheTextWins) {
  run<Peer>({
      {"type error before truncation", kText, R"({"name": 5, "tracks": [)",
       "error: invalid type: integer `5`, expected a string at line 1 column 10"},
      {"type error inside a cut list", kText, R"({"name":"a","tracks":[{"id":7},)",
       "error: invalid type: integer `7`, expected a string at line 1 column 29"},
      {"duplicate before garbage", kText, R"({"name":"a","name" x)",
       "error: duplicate field `name` at line 1 column 18"},
      {"type error before a second value", kText, R"({"name":1} {})",
       "error: invalid type: integer `1`, expected a string at line 1 column 9"},
      {"truncation before any data error", kText, R"({"emoji":"x", "name")",
       "error: EOF while parsing an object at line 1 column 20"},
      {"missing field is not reported for a cut object", kText, R"({"emoji":"x",)",
       "error: EOF while parsing a value at line 1 column 13"},
      {"garbage inside a skipped member", kText, R"({"zz":[1,,2],"name":5})",
       "error: expected value at line 1 column 10"},
      {"short array cut off", kText, R"(["a")",
       "error: EOF while parsing a list at line 1 column 4"},
  });
}

TEST(WireJsonReader, BufferedTextReportsTheSyntaxErrorFirst) {
  // The same input fails at column 10 in text mode because of the 5. Buffering parses the whole
  // text first, so the missing end at column 23 comes up before the record is looked at.
  EXPECT_EQ(outcome(from_text<Peer>(R"({"name": 5, "tracks": [)", ReadMode::Buffered)),
            "error: EOF while parsing a list at line 1 column 23");
}

// The limit lies between 127 nested arrays, which are read, and 128, which are refused.
TEST(WireJsonReader, NestingDepthIsBounded) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(read_as<nlohmann::json>(kText, ok).substr(0, 3), "[[[");
  // The error comes at the 128th opening bracket, so the closing half is never reached.
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(read_as<nlohmann::json>(kText, deep),
            "error: recursion limit exceeded at line 1 column 128");

  nlohmann::json value = nullptr;
  // Each round wraps the previous value in a one-element array. Moving it avoids copying the
  // growing nest.
  for (int i = 0; i < 200; ++i) value = nlohmann::json::array({std::move(value)});
  // This value never went through the text parser, so the refusal shows that reading from a value
  // has a depth limit of its own. Having no source text, the error has no position.
  Result<nlohmann::json> r = from_value<nlohmann::json>(value);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "recursion limit exceeded");
}

// A float in an error text keeps a fractional part, so 1.0 can't be mistaken for the integer 1. It
// is written without an exponent, as 1.5e-7 shows, and negative zero keeps its sign.
TEST(WireJsonReader, FloatsInErrorTexts) {
  const std::pair<const char*, const char*> rows[] = {
      {"1.5", "1.5"},           {"1.0", "1.0"},
      {"-0.0", "-0.0"},         {"1e20", "100000000000000000000.0"},
      {"1.5e-7", "0.00000015"}, {"0.1", "0.1"},
      {"123.456", "123.456"},   {"-2.5e3", "-2500.0"},
  };
  for (const auto& [input, shown] : rows) {
    SCOPED_TRACE(input);
    // The phrase is taken from the parsed node itself, so no record or failing read is needed.
    Result<Node> node = parse(input);
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(node->unexpected(), std::string("floating point `") + shown + "`");
  }
}

TEST(WireJsonReader, ErrorForms) {
  Result<Peer> r = from_text<Peer>("{\n  \"name\": \"a\\\"b\",\n  \"name\": 1\n}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "duplicate field `name`");
  EXPECT_EQ(r.error().to_string(), "duplicate field `name` at line 3 column 8");
  EXPECT_EQ(r.error().debug_string(), "Error(\"duplicate field `name`\", line: 3, column: 8)");
  EXPECT_EQ(debug_quote("a\"b\\\n\t\x01é'"), R"("a\"b\\\n\t\u{1}é'")");
  // A combining acute accent and a zero-width space are shown as escapes.
  EXPECT_EQ(debug_quote("e\xCC\x81\xE2\x80\x8B"), R"("e\u{301}\u{200b}")");
}

TEST(WireJsonReader, DebugJsonRendersEachKind) {
  // The input lists b before a, but the expected text starts with a, because nlohmann's default
  // object keeps its keys sorted.
  const auto value = nlohmann::json::parse(R"({"b":[null,false,-3,1.5,"a\"b\n"],"a":{}})");
  EXPECT_EQ(debug_json(value),
            R"(Object {"a": Object {}, "b": Array [Null, Bool(false), Number(-3), Number(1.5), )"
            R"(String("a\"b\n")]})");
}

}  // namespace
}  // namespace ploxa::wire_json::testing

namespace ploxa::wire_json::testing {
namespace {

TEST(WireJsonReader, BufferedTextKeepsRepeatsAndReportsAtTheEnd) {
  struct Row {
    const char* label;
    const char* input;
    const char* expected;
  };
  const Row rows[] = {
      {"repeated key", "{\"id\":\"a\",\n\"id\":\"b\",\"kind\":\"audio\"}",
       "error: duplicate field `id` at line 2 column 24"},
      {"long array", R"(["t","audio",1])",
       "error: invalid length 3, expected 2 elements in sequence at line 1 column 15"},
      {"fine", R"(["t","audio"])", R"({"id":"t","kind":"audio"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Calls from_text directly, because read_as in buffered mode would go through a parsed value
    // and lose the repeated key.
    EXPECT_EQ(outcome(from_text<Track>(row.input, ReadMode::Buffered)), row.expected);
  }
}

}  // namespace
}  // namespace ploxa::wire_json::testing

// A double beyond single precision was narrowed with a plain cast (undefined behaviour).
TEST(WireJsonReader, SinglePrecisionSaturatesToInfinity) {
  // 1e300 fits a double but exceeds the largest float, about 3.4e38, so it reads successfully as
  // infinity with its sign. 0.5 is exact in binary, which makes the plain equality below valid.
  const struct {
    const char* text;
    float expected;
  } cases[] = {
      {"1e300", std::numeric_limits<float>::infinity()},
      {"-1e300", -std::numeric_limits<float>::infinity()},
      {"0.5", 0.5f},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    auto value = ploxa::wire_json::from_text<float>(row.text);
    // The streamed error text is evaluated on failure alone, so error() is not called on a
    // successful result.
    ASSERT_TRUE(value) << value.error().to_string();
    EXPECT_EQ(*value, row.expected);
  }
}
