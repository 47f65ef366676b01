/*
 * Reads one Peer from text, checks its members and writes it back both ways. The unknown key x is
 * skipped and owner is read but not written, so both outputs lack those two.
 */
#include <gtest/gtest.h>

#include "test_records.h"

namespace ploxa::wire_json::testing {
namespace {

TEST(WireJsonSmoke, ExampleRoundTrip) {
  Result<Peer> peer = from_text<Peer>(
      R"({"name":"ann","tracks":[{"id":"t","kind":"video"}],"owner":true,"x":[1]})");
  ASSERT_TRUE(peer.ok()) << peer.error().to_string();
  EXPECT_EQ(peer->name, "ann");
  EXPECT_TRUE(peer->owner);
  ASSERT_EQ(peer->tracks.size(), 1u);
  EXPECT_EQ(peer->tracks[0].kind, Kind::Video);
  EXPECT_EQ(to_text(*peer), R"({"name":"ann","tracks":[{"id":"t","kind":"video"}]})");
  EXPECT_EQ(to_value(*peer).dump(), R"({"name":"ann","tracks":[{"id":"t","kind":"video"}]})");
}

}  // namespace
}  // namespace ploxa::wire_json::testing
