/*
 * Checks how packet loss is totalled and how a telemetry session condenses periodic WebRTC reports
 * into a summary. The loss tests pass hand-built track maps straight to the summing functions. The
 * session tests push cumulative byte counters through iterate(), which ingests a snapshot and then
 * has the calculated figures derived from it. get_metrics() then yields the averages of the
 * periods since the previous call and closes that window, so the position of a call within a test
 * matters. The JSON test skips the session and serializes a summary filled by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "builders.h"
#include "ploxa/telemetry/session.h"

namespace ploxa::telemetry {
namespace {

using nlohmann::json;

// The outer key is the track name, the inner one the metric name. Tests spell both exactly, since
// the summing functions select by them.
SubMetricsBlob blob(std::map<std::string, std::map<std::string, double>> tracks) {
  return SubMetricsBlob{std::move(tracks)};
}

TEST(PacketLossTest, SumsAcrossTracks) {
  const auto b = blob(
      {{"outbound-cam-video", {{"packetsSentTotal", 100}, {"packetsLostTotal", 3}}},
       {"outbound-cam-video-2", {{"packetsSentTotal", 50}, {"packetsLostTotal", 0}}},
       {"outbound-cam-AUDIO",
        {{"packetsSentTotal", 70}, {"packetsLostTotal", 9}, {"remoteInbound-packetsLostTotal", 1}}},
       {"inbound-x&p", {{"packetsReceivedTotal", 40}, {"packetsLostTotal", 2}}},
       {"mediasource-cam-video", {{"width", 320}}}});
  // The pair is lost first, then packets. Sent packets are 100 + 50 + 70 = 220. Lost is 3 + 0 + 1
  // = 4: the audio track contributes its remoteInbound figure of 1, not its own packetsLostTotal
  // of 9.
  EXPECT_EQ(sum_packet_loss_across_tracks(b, true),
            (std::pair<std::uint64_t, std::uint64_t>{4, 220}));
  // Only the inbound track counts in this direction, giving 2 lost of 40.
  EXPECT_EQ(sum_packet_loss_across_tracks(b, false),
            (std::pair<std::uint64_t, std::uint64_t>{2, 40}));
}

TEST(PacketLossTest, SentLossIsNotCountedTwice) {
  // Regression: lost packets were added to the packets sent, which already count them, so
  // 10 lost of 90 sent read as 10 of 100.
  std::map<ConnectionDataStoreId, SubMetricsBlob> blobs;
  blobs[ConnectionDataStoreId::sfu_send()] =
      blob({{"transport", {{"packetsSent", 90}, {"sendPacketsLost", 9}}}});
  // The percentage is 9 / 90 = 10. Adding the lost packets to the denominator would give 9 / 99,
  // about 9.09.
  const auto send = calculate_total_packet_loss(blobs, true);
  EXPECT_EQ(send.packet_total, 90U);
  EXPECT_EQ(send.lost_total, 9U);
  EXPECT_DOUBLE_EQ(*send.worst_loss_pct, 10);
  // Received packets do not include the lost ones.
  blobs[ConnectionDataStoreId::sfu_recv()] =
      blob({{"transport", {{"packetsReceived", 90}, {"recvPacketsLost", 10}}}});
  // Here the denominator is received plus lost: 10 / (90 + 10) = 10 %. The send blob is still in
  // the map but holds no receive figures.
  EXPECT_DOUBLE_EQ(*calculate_total_packet_loss(blobs, false).worst_loss_pct, 10);
  // No transport map anywhere: no totals.
  const auto none =
      calculate_total_packet_loss({{ConnectionDataStoreId::sfu_send(), blob({})}}, true);
  EXPECT_EQ(none.packet_total, 0U);
  // Without a transport map the packet total is a plain 0, while the lost total and the percentage
  // stay unset, so "no data" differs from "no loss".
  EXPECT_FALSE(none.lost_total);
  EXPECT_FALSE(none.worst_loss_pct);
}

// A session fed with figures straight into its stores' reads.
PeerConnectionSnapshot empty_snapshot(bool send) {
  PeerConnectionSnapshot s;
  // The three lists are optionals; emplace makes them present but empty, and iterate() relies on
  // that when it dereferences stats to append.
  s.stats.emplace();
  s.consumer_list.emplace();
  s.producer_list.emplace();
  s.connection_kind = send ? ConnectionKind::SfuSend : ConnectionKind::SfuRecv;
  s.datastore_id = send ? ConnectionDataStoreId::sfu_send() : ConnectionDataStoreId::sfu_recv();
  return s;
}

// bytesSent is a running total, not an amount per period, so callers must pass growing values for
// a rate to appear.
json pair(double timestamp, double sent) {
  return {{"type", "candidate-pair"}, {"id", "p"},          {"localCandidateId", "L"},
          {"remoteCandidateId", "R"}, {"bytesReceived", 0}, {"bytesSent", sent},
          {"timestamp", timestamp},   {"nominated", true},  {"priority", 1},
          {"state", "succeeded"},     {"writable", true}};
}

void iterate(TelemetrySession& session, double timestamp, double sent) {
  auto send = empty_snapshot(true);
  send.stats->push_back(testing::entry(pair(timestamp, sent)));
  std::vector<PeerConnectionSnapshot> snapshots;
  snapshots.push_back(std::move(send));
  ReportsByFamily reports;
  // Ingesting fills the reports by reference, so it has to come before they are moved into the
  // calculation.
  session.ingest_webrtc_metrics_blob_for_multiple_peer_connections(std::move(snapshots), reports);
  session.get_calculated_stats(std::move(reports));
}

TEST(MetricsSummaryTest, UserBitRatesAverageThePeriodsOfTheWindow) {
  // Regression: the averages divided by every period since the session started, so from the
  // second report on they shrank with the call's length and their minima read 0.
  TelemetrySession session({"d", "r"}, "u", "m");
  double sent = 0;
  double timestamp = 0;
  const auto run = [&](int iterations) {
    for (int i = 0; i < iterations; ++i) {
      timestamp += 1000;
      sent += 125000;  // 1 Mbit/s
      iterate(session, timestamp, sent);
    }
  };
  // Eight reports span seven intervals of 125000 bytes. If the first report, which has no
  // predecessor, were counted as a rate of 0, the average would be 875000 instead of 1e6.
  run(8);
  auto first = session.get_metrics();
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(*first->user_stats.maybe_user_sent_bits_per_sec_avg, 1e6);
  // The counters are captured by reference and go on rising from the first run, so this second
  // window continues the same call.
  run(3);
  auto second = session.get_metrics();
  ASSERT_TRUE(second);
  EXPECT_DOUBLE_EQ(*second->user_stats.maybe_user_sent_bits_per_sec_avg, 1e6);
  EXPECT_DOUBLE_EQ(*second->user_stats.maybe_user_sent_bits_per_sec_min, 1e6);
  EXPECT_DOUBLE_EQ(*second->user_stats.maybe_user_sent_bits_per_sec_max, 1e6);
  // Nothing recorded since: no summary at all.
  EXPECT_FALSE(session.get_metrics());
}

// A single report has nothing to be compared with, so no period is recorded and there is no
// summary.
TEST(MetricsSummaryTest, NothingBeforeTheFirstRecordedRead) {
  TelemetrySession session({"d", "r"}, "u", "m");
  iterate(session, 1000, 0);
  EXPECT_FALSE(session.get_metrics());
}

TEST(MetricsSummaryTest, JsonHasEveryKeySortedWithNullsForAbsentValues) {
  MetricsSummary summary;
  summary.domain_name = "d";
  summary.room_name = "r";
  summary.user_session_id = "u";
  summary.meeting_session_id = "m";
  summary.user_stats.user_total_send_packet_loss = NAN;
  const auto j = to_json(summary);
  EXPECT_EQ(j.size(), 21U);
  EXPECT_EQ(j.begin().key(), "domainName");
  EXPECT_EQ((--j.end()).key(), "videoRecvPacketLoss");
  // j is const, so operator[] cannot insert a missing key as null: the nulls found here were
  // written by to_json. NaN ends up as null just like an unset value.
  for (const char* key : {"isSFU", "metrics", "timestamp", "videoRecvPacketLoss",
                          "userRecvBitsPerSecAvg", "userTotalSendPacketLoss"}) {
    EXPECT_TRUE(j[key].is_null()) << key;
  }
  EXPECT_EQ(j["sentPackets"], 0);
}

TEST(MetricsSummaryTest, TransportFiguresOfEachConnection) {
  TelemetrySession session({"d", "r"}, "u", "m");
  for (int i = 1; i <= 3; ++i) iterate(session, 1000.0 * i, 1000.0 * i);
  auto summary = session.get_metrics();
  ASSERT_TRUE(summary && summary->maybe_metrics);
  const auto& transport =
      summary->maybe_metrics->at(ConnectionDataStoreId::sfu_send()).tracks.at("transport");
  // 1000 more bytes per 1000 ms is 8000 bits per second.
  EXPECT_EQ(transport.at("bitsSentPerSecAvg"), 8000);
  // The candidate pair carries neither an available bitrate nor packet counts; both read as 0
  // rather than being left out. The receive-side key, by contrast, is missing on a send
  // connection.
  EXPECT_EQ(transport.at("availableOutgoingBitrateAvg"), 0);
  EXPECT_EQ(transport.at("packetsSent"), 0);
  EXPECT_FALSE(transport.contains("packetsReceived"));
  EXPECT_EQ(summary->maybe_is_sfu, true);
}

}  // namespace
}  // namespace ploxa::telemetry
