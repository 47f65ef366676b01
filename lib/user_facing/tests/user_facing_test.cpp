/*
 * Checks the JSON renderings mostly through their dumped text, which shows differences such as 1
 * against 1.0. Scalars run from a table, while times, UUIDs, lists and raw JSON have their own
 * cases. A record type in a separate namespace shows that lists find a rendering function declared
 * outside the library.
 */
#include "ploxa/user_facing/user_facing.h"

#include <gtest/gtest.h>

#include <limits>

namespace other {
// A record rendering itself from its own namespace, as the engine's records do.
struct Device {
  std::string id;
  bool is_default = false;
};
// Found by argument-dependent lookup, because Device lives in this namespace. Each inner pair
// starts with a string, so the braces build an object rather than an array.
inline nlohmann::json as_user_facing(const Device& d) {
  return {{"deviceId", d.id}, {"isDefault", d.is_default}};
}
}  // namespace other

namespace ploxa::user_facing {
namespace {

using namespace std::chrono;

TEST(UserFacing, Scalars) {
  struct Row {
    const char* label;
    nlohmann::json rendered;
    const char* text;
  };
  // The 64-bit extremes would expose a detour through double, which rounds 18446744073709551615 up
  // to 18446744073709551616.
  const Row rows[] = {
      {"u64 max", as_user_facing(std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551615"},
      {"u8", as_user_facing(std::uint8_t{255}), "255"},
      {"u16", as_user_facing(std::uint16_t{65535}), "65535"},
      {"u32", as_user_facing(std::uint32_t{4294967295u}), "4294967295"},
      {"i64 -1", as_user_facing(std::int64_t{-1}), "-1"},
      {"i64 min", as_user_facing(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"bool", as_user_facing(true), "true"},
      {"text", as_user_facing(std::string("a\"é")), R"("a\"é")"},
      {"literal stays a text", as_user_facing("x"), R"("x")"},
      {"f64", as_user_facing(1.5), "1.5"},
      {"f64 NaN", as_user_facing(std::numeric_limits<double>::quiet_NaN()), "null"},
      {"f64 infinity", as_user_facing(-std::numeric_limits<double>::infinity()), "null"},
      {"f32 widened", as_user_facing(0.1f), "0.10000000149011612"},
      {"f32 NaN", as_user_facing(std::numeric_limits<float>::quiet_NaN()), "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.rendered.dump(), row.text);
  }
  // The digits alone don't show the stored type, so this checks that the value is held as an
  // unsigned integer.
  EXPECT_TRUE(as_user_facing(std::numeric_limits<std::uint64_t>::max()).is_number_unsigned());
}

TEST(UserFacing, TimesAreWholeSecondsSinceTheEpoch) {
  // 999 ms is still inside second 0; rounding to nearest would give 1.
  sys_time<milliseconds> just_before_one(milliseconds(999));
  EXPECT_EQ(as_user_facing(just_before_one).dump(), "0");
  // The same instant written at +02:00 is the same point in time.
  sys_time<milliseconds> with_offset =
      sys_days(January / 1 / 1970) + hours(2) - hours(2) + milliseconds(999);
  EXPECT_EQ(as_user_facing(with_offset).dump(), "0");
  EXPECT_EQ(as_user_facing(sys_seconds(seconds(1700000000))).dump(), "1700000000");
  // One millisecond before the epoch lies in the second that starts at -1; plain integer division
  // would truncate it to 0.
  EXPECT_EQ(as_user_facing(sys_time<milliseconds>(milliseconds(-1))).dump(), "-1");
}

TEST(UserFacing, UuidListsAndRawJson) {
  std::array<std::uint8_t, 16> bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                     0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF};
  // Bytes with a high digit of zero, such as 0x01 and 0x00, check that leading zeros are kept.
  EXPECT_EQ(uuid_as_user_facing(bytes), "01234567-89ab-cdef-0011-2233445566ff");
  EXPECT_EQ(as_user_facing(std::vector<std::string>{}).dump(), "[]");
  // The null rule applies to each element, so a NaN leaves its neighbours and the array's length
  // alone.
  EXPECT_EQ(as_user_facing(std::vector<double>{1.0, std::nan("")}).dump(), "[1.0,null]");
  // Lists nest by recursion, and an empty inner list stays [] instead of vanishing.
  EXPECT_EQ(as_user_facing(std::vector<std::vector<bool>>{{true}, {}}).dump(), "[[true],[]]");
  std::vector<other::Device> devices{{"mic", true}, {"cam", false}};
  // The devices keep their list order; only the keys inside each object are sorted.
  EXPECT_EQ(as_user_facing(devices).dump(),
            R"([{"deviceId":"mic","isDefault":true},{"deviceId":"cam","isDefault":false}])");
  nlohmann::json raw = {{"b", {1, 2}}, {"a", nullptr}};
  // Compared as values, so the order in which the keys were written doesn't matter.
  EXPECT_EQ(as_user_facing(raw), raw);
}

}  // namespace
}  // namespace ploxa::user_facing
