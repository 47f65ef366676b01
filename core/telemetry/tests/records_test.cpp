/*
 * Checks the small record types the telemetry code passes around: the identifiers of connections
 * with their printed forms, the names of the data families, and the snapshot whose lists can be
 * taken out a single time.
 */
#include <gtest/gtest.h>

#include "ploxa/telemetry/records.h"

namespace ploxa::telemetry {
namespace {

TEST(ConnectionDataStoreIdTest, DisplayAndDebugForms) {
  struct Case {
    const char* label;
    ConnectionDataStoreId id;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {"send", ConnectionDataStoreId::sfu_send(), "sfu-send", "SfuSend"},
      {"recv", ConnectionDataStoreId::sfu_recv(), "sfu-recv", "SfuRecv"},
      {"peer", ConnectionDataStoreId::peer("abc"), "abc", "Peer(\"abc\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.id.display(), c.display);
    EXPECT_EQ(c.id.debug(), c.debug);
  }
  // A peer may carry an id that prints just like a fixed connection. Equality must look at the
  // kind as well, or the two would share one entry in maps keyed by this type.
  EXPECT_NE(ConnectionDataStoreId::peer("sfu-send"), ConnectionDataStoreId::sfu_send());
  EXPECT_EQ((MeetingString{"d", "r"}).display(), "d/r");
}

TEST(DataFamilyTest, NamesFollowTheCodes) {
  EXPECT_EQ(family_name(DataFamily::Codec), "codec");
  EXPECT_EQ(family_name(DataFamily::CandidatePair), "candidatePair");
  EXPECT_EQ(family_name(DataFamily::AudioReceiverTrack), "audioReceiverTrack");
  EXPECT_EQ(family_name(DataFamily::RemoteInboundRtpAudio), "remoteInboundRtpAudio");
  EXPECT_EQ(family_name(DataFamily::MediaPlayout), "mediaPlayout");
}

TEST(PeerConnectionSnapshotTest, ListsAreHandedOverOnce) {
  PeerConnectionSnapshot snapshot;
  snapshot.stats = stats::StatsReport(2);
  snapshot.producer_list = std::vector<ProducerSnapshot>(1);
  snapshot.consumer_list = std::vector<ConsumerSnapshot>(3);
  EXPECT_EQ(snapshot.get_stats().size(), 2U);
  // The first read moved the list out, so a second one yields an empty list rather than the same
  // two entries. Code needing the list twice must keep the result.
  EXPECT_TRUE(snapshot.get_stats().empty());
  // The other lists are still there once.
  EXPECT_EQ(snapshot.producers().size(), 1U);
  EXPECT_EQ(snapshot.consumers().size(), 3U);
  EXPECT_TRUE(snapshot.consumers().empty());
}

}  // namespace
}  // namespace ploxa::telemetry
