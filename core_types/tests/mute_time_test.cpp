/*
 * Checks the letter codes of mute reasons, then the millisecond and ISO 8601 forms of time, mostly
 * at the edges where input is changed or refused. Tables compare either the text written back or
 * the exact error message. Expected times are built with civil(), so the range limits in the tests
 * follow from calendar dates and not from typed-in numbers.
 */
#include <gtest/gtest.h>

#include "ploxa/core_types/presence/presence_json.h"
#include "ploxa/core_types/time.h"
#include "test_util.h"

namespace ploxa::core_types::presence {
namespace {

using testing::error_of;
using testing::read_value;

// Letters keep the order of their first appearance and repeats are dropped. Unknown letters are
// ignored, lower case and non-ASCII ones included. `I` and `O` merge into one combined reason that
// takes the place of whichever comes second: "IBO" becomes "BIO" and "OUI" becomes "UIO".
TEST(MuteStateTest, ReadsLetterCodesAndWritesThemBack) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"UR", "UR"},   {"RU", "RU"},   {"UUR", "UR"},
      {"", ""},       {"xyz", ""},    {"\xC3\xA9\xE6\x97\xA5", ""},
      {"IBO", "BIO"}, {"IO", "IO"},   {"ur", ""},
      {"U r", "U"},   {"OUI", "UIO"}, {"NUDB", "NUDB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MuteState::from_wire(c.text).to_wire(), c.written);
  }
  // The pair is held as a single reason, not as two.
  EXPECT_EQ(MuteState::from_wire("IO").reasons(), std::vector{MuteReason::BandwidthBoth});
  // A default state is user-muted; a state with no reasons has to be asked for with empty().
  EXPECT_EQ(MuteState().to_wire(), "U");
  EXPECT_TRUE(MuteState::empty().is_empty());
}

// Each row is tested against the whole set of predicates, so a letter that also sets off a second
// one fails the test.
TEST(MuteStateTest, PredicatesByLetter) {
  const struct {
    const char* text;
    bool not_present, user, remote, bandwidth, blocked, in_use;
  } cases[] = {
      {"N", true, false, false, false, false, false},
      {"U", false, true, false, false, false, false},
      {"R", false, false, true, false, false, false},
      {"I", false, false, false, true, false, false},
      {"O", false, false, false, true, false, false},
      {"IO", false, false, false, false, false, false},  // the combined reason does not count
      {"B", false, false, false, false, true, false},
      {"D", false, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const MuteState s = MuteState::from_wire(c.text);
    EXPECT_EQ(s.not_present(), c.not_present);
    EXPECT_EQ(s.is_user_muted(), c.user);
    EXPECT_EQ(s.is_remote_muted(), c.remote);
    EXPECT_EQ(s.is_bandwidth_muted(), c.bandwidth);
    EXPECT_EQ(s.blocked(), c.blocked);
    EXPECT_EQ(s.device_in_use(), c.in_use);
    EXPECT_EQ(s.is_user_or_remote_muted(), c.user || c.remote);
  }
  EXPECT_TRUE(MuteState::with_reason(MuteReason::BandwidthIncomingMuted).is_bandwidth_muted());
}

// Removing `U` from "NUB" leaves the rest in order. Adding a reason that is already there neither
// repeats it nor moves it: "UN" stays "UN".
TEST(MuteStateTest, AddingAndRemovingKeepOrder) {
  MuteState s = MuteState::from_wire("NUB");
  s.unmute_for_reasons({MuteReason::UserMuted});
  EXPECT_EQ(s.to_wire(), "NB");
  MuteState t = MuteState::from_wire("UN");
  t.mute_for_reason(MuteReason::NotPresent);
  EXPECT_EQ(t.to_wire(), "UN");
  EXPECT_EQ(mute_reason_from_str("IO"), MuteReason::BandwidthBoth);
  EXPECT_FALSE(mute_reason_from_str("X").has_value());
}

TEST(MuteStateTest, JsonReaderWantsAString) {
  for (const char* json : {"null", "5"}) {
    SCOPED_TRACE(json);
    // The first 13 characters are exactly "invalid type:". What follows depends on the value
    // found, so only this start and the list of expected letters are compared.
    EXPECT_EQ(error_of(read_value<MuteState>(json)).substr(0, 13), "invalid type:");
    EXPECT_NE(error_of(read_value<MuteState>(json))
                  .find("expected a string with one or more of: N, U, R, I, O, B, D"),
              std::string::npos);
  }
}

// The result is dereferenced without a check, so callers must pass a date and nanoseconds that
// from_civil_utc accepts.
DateTime civil(std::int64_t y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0,
               unsigned s = 0, std::uint32_t ns = 0) {
  return *DateTime::from_civil_utc(y, mo, d, h, mi, s, ns);
}

TEST(TimeTest, JoinedAtReader) {
  // The last accepted millisecond is 999 ms into the final second; one more falls into the next
  // second and is refused. At the lower end, one millisecond less is floored to the second before
  // the limit.
  const auto last_ms = civil(9999, 12, 31, 23, 59, 59).unix_seconds * 1000 + 999;
  const auto first_ms = civil(-9999, 1, 1).unix_seconds * 1000;
  const struct {
    std::string json;
    std::string error;
    std::int64_t written;
  } cases[] = {
      {"1000", "<ok>", 1000},
      {"-1", "<ok>", -1},
      {"false", "<ok>", 0},
      {"true", "<ok>", 0},
      {std::to_string(last_ms), "<ok>", last_ms},
      {std::to_string(last_ms + 1),
       "invalid value: integer `" + std::to_string(last_ms + 1) + "`, expected an in-range value",
       0},
      {std::to_string(first_ms), "<ok>", first_ms},
      {std::to_string(first_ms - 1),
       "invalid value: integer `" + std::to_string(first_ms - 1) + "`, expected an in-range value",
       0},
      {"\"123\"", "invalid value: \"123\", expected false or timestamp", 0},
      {"null", "invalid value: null, expected false or timestamp", 0},
      {"1.5", "", 0},
      {"18446744073709551615", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto joined = read_value<JoinedAt>(c.json);
    // An empty `error` in the table marks a row that must fail with any message, so the comparison
    // of wording is skipped.
    if (c.error.empty()) {
      EXPECT_FALSE(joined);  // the wording is ours; failing is what matters
      continue;
    }
    EXPECT_EQ(error_of(joined), c.error);
    if (joined) {
      EXPECT_EQ(joined->unix_millis(), c.written);
    }
  }
  const auto minus_one = read_value<JoinedAt>("-1");
  // A negative count is floored: -1 ms is the last second of 1969 plus 999 ms, not second 0 with a
  // negative fraction.
  EXPECT_EQ(*minus_one->time, civil(1969, 12, 31, 23, 59, 59, 999'000'000));
  EXPECT_FALSE(read_value<JoinedAt>("false")->is_time());
}

// Unlike the joined-at reader, this one refuses `true`. A value of the wrong kind is an invalid
// type, but an integer too large for i64 is an invalid value.
TEST(TimeTest, MillisecondTimestampReader) {
  const struct {
    const char* json;
    std::string error;
  } cases[] = {
      {"0", "<ok>"},
      {"-1", "<ok>"},
      {"\"5\"", "invalid type: string \"5\", expected i64"},
      {"1.5", "invalid type: floating point `1.5`, expected i64"},
      {"true", "invalid type: boolean `true`, expected i64"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    PresenceData p;
    // The value is placed in a small presence object, so the reader is tested through the
    // `willEjectAt` field that uses it.
    const std::string json =
        std::string(R"({"id": "67e55044-10b1-11ef-8b2c-0242ac120002", "willEjectAt": )") + c.json +
        "}";
    EXPECT_EQ(error_of(read_value<PresenceData>(json)), c.error);
  }
}

TEST(TimeTest, Iso8601Text) {
  DateTime shifted = civil(2024, 3, 1, 0, 30, 0);  // 2024-02-29T23:30:00-01:00
  // The offset is set after the time is built and doesn't alter the text, which stays in UTC and
  // ends in Z.
  shifted.utc_offset_seconds = -3600;
  EXPECT_EQ(shifted.to_iso8601(), "2024-03-01T00:30:00.0Z");
  EXPECT_EQ(civil(2024, 1, 1, 12, 0, 0).to_iso8601(), "2024-01-01T12:00:00.0Z");
  // Trailing zeros of the fraction are cut, down to one digit: 500'000'000 ns is ".5", a whole
  // second is ".0", and 123'456'789 ns keeps its nine digits.
  EXPECT_EQ(civil(2024, 1, 1, 12, 0, 0, 500'000'000).to_iso8601(), "2024-01-01T12:00:00.5Z");
  EXPECT_EQ(civil(2024, 1, 1, 12, 0, 0, 100'000'000).to_iso8601(), "2024-01-01T12:00:00.1Z");
  EXPECT_EQ(civil(2024, 1, 1, 12, 0, 0, 123'456'789).to_iso8601(),
            "2024-01-01T12:00:00.123456789Z");
  // Years below 1000 are padded to four digits.
  EXPECT_EQ(civil(5, 6, 7).to_iso8601(), "0005-06-07T00:00:00.0Z");
}

}  // namespace
}  // namespace ploxa::core_types::presence
