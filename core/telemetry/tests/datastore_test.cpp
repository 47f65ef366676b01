/*
 * Feeds hand-built track snapshots and JSON statistics records to a ConnectionDataStore and checks
 * the state it carries from one read to the next. Registering tracks gives their SSRCs stream ids.
 * Candidate pair records then build up per-pair counters, period figures and active marks in the
 * vault. Closing a read with final_update_after_stats_read ages those marks and, from read 5 on,
 * appends a map of metrics to stats_list. Each test builds its own store, so nothing carries over
 * between tests.
 */
#include <gtest/gtest.h>

#include "builders.h"
#include "ploxa/telemetry/connection_datastore.h"

namespace ploxa::telemetry {
namespace {

using testing::consumer;
using testing::producer;
using testing::record;

ConnectionDataStore store_of(ConnectionDataStoreId id = ConnectionDataStoreId::sfu_recv()) {
  return ConnectionDataStore(id, ConnectionKind::SfuRecv, 0);
}

// Names are counted per base name and direction: the second consumed cam-audio gets "-2" ahead of
// "&P", while the produced cam-audio starts again without a suffix. Several SSRCs of one track
// count up in their order, and an empty tag still counts, giving "" and then "-2".
TEST(ConnectionDataStoreTest, StreamIdsPerBaseNameAndDirection) {
  auto store = store_of();
  store.update_connection_tracks(consumer("t1", "cam-audio", "P", {11}));
  store.update_connection_tracks(consumer("t2", "cam-audio", "P", {12}));
  store.update_connection_tracks(producer("t3", "cam-audio", {13}));
  store.update_connection_tracks(producer("t4", "cam-video", {21, 22, 23}));
  store.update_connection_tracks(producer("t5", "", {31, 32}));
  const std::map<std::uint64_t, std::string> expected = {
      {11, "cam-audio&P"}, {12, "cam-audio-2&P"}, {13, "cam-audio"}, {21, "cam-video"},
      {22, "cam-video-2"}, {23, "cam-video-3"},   {31, ""},          {32, "-2"}};
  EXPECT_EQ(store.ssrc_to_stream_id(), expected);
  // Only the first piece after "&" is carried over.
  store.add_new_ssrc(40, "A&B&C", false);
  // The suffix goes on the piece before the first "&", so the second SSRC under this name gives
  // A-2&B and not A&B-2.
  EXPECT_EQ(store.add_new_ssrc(41, "A&B&C", false), "A-2&B");
}

TEST(ConnectionDataStoreTest, TrackWithoutStreamsIsTriedAgainAndRegisteredOnlyOnce) {
  auto store = store_of();
  // An SSRC of 0 yields no stream id and leaves the track unregistered, so the next update with
  // the same track id gets another try.
  store.update_connection_tracks(consumer("t1", "cam-video", "P", {0}));
  EXPECT_TRUE(store.ssrc_to_stream_id().empty());
  store.update_connection_tracks(consumer("t1", "cam-video", "P", {7}));
  EXPECT_EQ(store.ssrc_to_stream_id().at(7), "cam-video&P");
  // Registered: its statistics are not taken again, no new stream.
  auto again = consumer("t1", "cam-video", "P", {8});
  store.update_connection_tracks(again);
  // A second registration of t1 would have added SSRC 8 under a suffixed name, as t2 got one in
  // the first test.
  EXPECT_FALSE(store.ssrc_to_stream_id().contains(8));
}

// The pieces are split at "-", not at "&": cam-audio&peer-x falls into cam, audio&peer and x,
// which gives cam-audio&peer. A stream id with a single piece, such as mic, has no media type, and
// neither has an unknown track.
TEST(ConnectionDataStoreTest, MediaTypeIsTheFirstTwoPiecesOfTheStreamId) {
  auto store = store_of();
  StringInterner interner;
  EXPECT_EQ(store.get_media_type(interner, "t1"), std::nullopt);
  store.update_connection_tracks(producer("t1", "cam-video", {1, 2}));
  store.update_connection_tracks(producer("t2", "mic", {3}));
  store.update_connection_tracks(consumer("t3", "cam-audio", "peer-x", {4}));
  EXPECT_EQ(store.get_media_type(interner, "t1"), "cam-video");
  EXPECT_EQ(store.get_media_type(interner, "t2"), std::nullopt);
  EXPECT_EQ(store.get_media_type(interner, "t3"), "cam-audio&peer");
  EXPECT_EQ(store.get_media_type(interner, "never"), std::nullopt);
}

// The first id seen for a key has nothing to differ from and returns false. Keys are independent,
// so "b" under another key is again a first id.
TEST(ConnectionDataStoreTest, ReportIdChangesOnlyWhenAnotherIdWasRecorded) {
  auto store = store_of();
  EXPECT_FALSE(store.update_stats_report_id("k", "a"));
  EXPECT_FALSE(store.update_stats_report_id("k", "a"));
  EXPECT_TRUE(store.update_stats_report_id("k", "b"));
  EXPECT_FALSE(store.update_stats_report_id("other", "b"));
}

TEST(ConnectionDataStoreTest, ReadsAreRecordedFromTheFifthOnWithTheCandidatePairFigures) {
  auto store = store_of();
  for (std::uint64_t read = 1; read <= 4; ++read) store.final_update_after_stats_read(read);
  EXPECT_TRUE(store.stats_list().empty());
  store.final_update_after_stats_read(5);
  ASSERT_EQ(store.stats_list().size(), 1U);
  const auto& read = store.stats_list()[0];
  EXPECT_EQ(read.size(), 5U);
  for (const char* metric : {"bytesSent", "bytesReceived", "bytesSentPerSec", "bytesReceivedPerSec",
                             "availableOutgoingBitrate"}) {
    // No pair was ever ingested, yet all five metrics are present with 0; a metric left out would
    // make at() throw.
    EXPECT_EQ(read.at(StatsListKey{std::nullopt, metric, DataFamily::CandidatePair}), 0) << metric;
  }
}

// Received bytes come before sent bytes in the arguments. The record's own id is the same for
// every pair, so two pairs differ only by their candidate ids; the defaults give the vault key
// L1R1.
nlohmann::json pair(double timestamp, double received, double sent, const char* local = "L1",
                    const char* remote = "R1") {
  return {{"type", "candidate-pair"},
          {"id", "RTCIceCandidatePair_x"},
          {"localCandidateId", local},
          {"remoteCandidateId", remote},
          {"bytesReceived", received},
          {"bytesSent", sent},
          {"timestamp", timestamp},
          {"nominated", true},
          {"priority", 1},
          {"state", "succeeded"},
          {"writable", true}};
}

TEST(CandidatePairVaultTest, PeriodFiguresAndActiveMarks) {
  auto store = store_of();
  store.ingest(record<stats::CandidatePair>(pair(1000, 100, 50)), 1);
  // The reference is held across the later ingests, so the checks below rely on the vault updating
  // this entry in place.
  const auto& entry = store.vault().candidate_pairs.at("L1R1");
  EXPECT_FALSE(entry.period_stats);
  EXPECT_TRUE(store.vault().active_candidate_pairs.empty());
  // The same timestamp changes nothing, whatever the counters say.
  store.ingest(record<stats::CandidatePair>(pair(1000, 900, 50)), 2);
  // The ignored record must not move the baseline either: with 900 stored, the next one at 600
  // would give -300 instead of 500.
  EXPECT_FALSE(entry.period_stats);
  EXPECT_TRUE(store.vault().active_candidate_pairs.empty());
  // Two seconds (2000 ms) later, 500 more bytes received.
  store.ingest(record<stats::CandidatePair>(pair(3000, 600, 50)), 3);
  ASSERT_TRUE(entry.period_stats);
  // 600 - 100 = 500 bytes over 2 s is 250 per second; the sent counter stayed at 50, so its
  // figures are 0.
  EXPECT_EQ(*entry.period_stats, (CandidatePairPeriodStats{0, 500, 0, 250, 0}));
  EXPECT_EQ(store.vault().active_candidate_pairs, std::vector<std::string>{"L1R1"});
  // Counters standing still: zero figures, not marked again.
  store.ingest(record<stats::CandidatePair>(pair(5000, 600, 50)), 4);
  EXPECT_EQ(*entry.period_stats, (CandidatePairPeriodStats{0, 0, 0, 0, 0}));
  // Read 4 brought no traffic, so the last activity stays at read 3.
  EXPECT_EQ(store.vault().last_active_at.at("L1R1"), 3U);
  // A mark outlives its last activity by two reads: from read 3 it is still there after read 5 and
  // gone after read 6.
  store.final_update_after_stats_read(5);
  EXPECT_EQ(store.vault().active_candidate_pairs.size(), 1U);
  store.final_update_after_stats_read(6);
  EXPECT_TRUE(store.vault().active_candidate_pairs.empty());
}

// The key joins both candidate ids without their RTCIceCandidate prefix. If the local id is empty,
// the pair's own id is used, shortened the same way: RTCIceCandidatePair_x becomes Pair_x.
TEST(CandidatePairVaultTest, PairKeys) {
  auto store = store_of();
  store.ingest(
      record<stats::CandidatePair>(pair(1, 0, 0, "RTCIceCandidate_a1", "RTCIceCandidate_b2")), 1);
  EXPECT_TRUE(store.vault().candidate_pairs.contains("_a1_b2"));
  // This index is keyed by the full candidate id, while its value is the shortened pair key.
  EXPECT_EQ(store.vault().local_candidate_pairs.at("RTCIceCandidate_a1"), "_a1_b2");
  store.ingest(record<stats::CandidatePair>(pair(1, 0, 0, "", "R")), 1);
  EXPECT_TRUE(store.vault().candidate_pairs.contains("Pair_x"));
}

TEST(CandidateIngestionTest, OnlyCandidatesOfActivePairsOncePerTimestamp) {
  auto store = store_of();
  // The protocol is copied to the pair when a candidate is accepted, so the checks below use it to
  // tell accepted from dropped.
  const auto candidate = [](const char* type, const char* id, double timestamp) {
    return nlohmann::json{
        {"type", type},  {"id", id},          {"timestamp", timestamp}, {"port", 1},
        {"priority", 1}, {"protocol", "udp"}, {"candidateType", "host"}};
  };
  const auto local = [&](const char* id, double ts) {
    return TaggedCandidate{record<stats::LocalCandidate>(candidate("local-candidate", id, ts))};
  };
  // Unknown and inactive pairs: dropped.
  store.ingest(local("L1", 10));
  store.ingest(record<stats::CandidatePair>(pair(1000, 0, 0)), 1);
  store.ingest(local("L1", 10));
  EXPECT_FALSE(store.vault().candidate_pairs.at("L1R1").protocol);
  // Bytes received rise from 0 to 10, which makes the pair active. The candidate that follows is
  // accepted although timestamp 10 was offered twice before, so dropped candidates do not count
  // for the timestamp check.
  store.ingest(record<stats::CandidatePair>(pair(2000, 10, 0)), 2);
  store.ingest(local("L1", 10));
  EXPECT_EQ(store.vault().candidate_pairs.at("L1R1").protocol, "udp");
  // It takes two records to make L2R2 active: the first sets the baseline, the second shows
  // traffic.
  store.ingest(record<stats::CandidatePair>(pair(1000, 0, 0, "L2", "R2")), 2);
  store.ingest(record<stats::CandidatePair>(pair(2000, 10, 0, "L2", "R2")), 2);
  // Same timestamp as the last accepted local candidate: dropped; a remote one is not.
  store.ingest(local("L2", 10));
  // The timestamp is remembered per side and not per candidate: L1 was accepted at 10, which shuts
  // out L2 at 10 although its pair is active.
  EXPECT_FALSE(store.vault().candidate_pairs.at("L2R2").protocol);
  store.ingest(
      TaggedCandidate{record<stats::RemoteCandidate>(candidate("remote-candidate", "R2", 10))});
  EXPECT_EQ(store.vault().candidate_pairs.at("L2R2").protocol, "udp");
}

// After an ICE restart the new pair's first report only set its baseline, so the read missed
// its traffic; and a pair no longer reported kept adding its last figures to every read.
TEST(CandidatePairVaultTest, APairFormedByAnIceRestartCountsFromItsFirstReport) {
  struct Row {
    const char* label;
    bool old_pair_still_reported;  // with its counters frozen
  };
  for (const Row& row : {Row{"old pair gone", false}, Row{"old pair frozen", true}}) {
    SCOPED_TRACE(row.label);
    auto store = store_of();
    // Reads the latest recorded read, so it may be called only once read 5 has put an entry in
    // stats_list.
    const auto received = [&] {
      return store.stats_list().back().at(
          StatsListKey{std::nullopt, "bytesReceived", DataFamily::CandidatePair});
    };
    std::uint64_t read = 0;
    // Five reads 2 s apart on pair 1, 500 bytes received in each.
    for (; read < 5; ++read) {
      // Timestamps run from 0 to 8000 and the counter from 0 to 2000 while read numbers run from 1
      // to 5, so the restart falls on read 6 at 10000.
      store.ingest(record<stats::CandidatePair>(pair(2000.0 * read, 500.0 * read, 0)), read + 1);
      store.final_update_after_stats_read(read + 1);
    }
    ASSERT_EQ(received(), 500);
    // The restart: pair 2 carried 800 bytes since it formed.
    if (row.old_pair_still_reported) {
      // 2000 is what the counter showed at read 5, so this pair adds 0 to the read.
      store.ingest(record<stats::CandidatePair>(pair(10000, 2000, 0)), 6);
    }
    store.ingest(record<stats::CandidatePair>(pair(10000, 800, 0, "L2", "R2")), 6);
    store.final_update_after_stats_read(6);
    // 1300 here would mean that the old pair's last 500 was added again, and 0 that the new pair's
    // first report only set its baseline.
    EXPECT_EQ(received(), 800);
    // 800 bytes over 2 s: the new pair has no earlier record, so its period runs from the previous
    // read at 8000 to 10000.
    EXPECT_EQ(store.stats_list().back().at(
                  StatsListKey{std::nullopt, "bytesReceivedPerSec", DataFamily::CandidatePair}),
              400);
    EXPECT_EQ(store.vault().active_candidate_pairs.back(), "L2R2");
    store.ingest(record<stats::CandidatePair>(pair(12000, 1200, 0, "L2", "R2")), 7);
    store.final_update_after_stats_read(7);
    // From its second report on the pair is measured against its own counter: 1200 - 800 = 400.
    EXPECT_EQ(received(), 400);
  }
}

}  // namespace
}  // namespace ploxa::telemetry
