/*
 * Checks the path from a packet loss value to what the host application and the stored rows show.
 * Losses enter a ten-value moving average, and an average maps to a level, a threshold and a
 * quality score. The remaining tests pin the exact output: the getter's text, the host event and
 * the meeting rows. They build their inputs directly, so no test depends on another.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ploxa/telemetry/meeting_event.h"
#include "ploxa/telemetry/network_stats.h"

namespace ploxa::telemetry {
namespace {

TEST(NetworkStatsTest, MovingAverageOfTheLastTenValues) {
  NetworkPacketLossMovingAverage average;
  for (int i = 1; i <= 9; ++i) average.observe_video_send_packet_loss_value(0.1);
  // Nine values are not enough: the average stays unset until the window holds ten.
  EXPECT_FALSE(average.average);
  average.observe_video_send_packet_loss_value(0.2);
  // (9 * 0.1 + 0.2) / 10 = 0.11. The next value replaces a 0.1 with another 0.1, so the average
  // holds while the size stays at 10.
  EXPECT_DOUBLE_EQ(*average.average, 0.11);
  average.observe_video_send_packet_loss_value(0.1);  // the first value leaves
  EXPECT_DOUBLE_EQ(*average.average, 0.11);
  EXPECT_EQ(average.values.size(), 10U);
}

TEST(NetworkStatsTest, LevelsThresholdsAndQuality) {
  // The second argument is a level already in force. 0.35 is still Low and 0.36 is VeryLow;
  // exactly 0.2 clears the level even when Low is passed in, and just above it Low applies.
  EXPECT_EQ(classify_packet_loss(0.35, std::nullopt), PacketLossLevel::Low);
  EXPECT_EQ(classify_packet_loss(0.2, PacketLossLevel::Low), std::nullopt);
  EXPECT_EQ(classify_packet_loss(0.2000001, std::nullopt), PacketLossLevel::Low);
  EXPECT_EQ(classify_packet_loss(0.36, std::nullopt), PacketLossLevel::VeryLow);
  // NaN compares false with any bound, so it needs its own rule: the level passed in is kept.
  EXPECT_EQ(classify_packet_loss(NAN, PacketLossLevel::VeryLow), PacketLossLevel::VeryLow);
  EXPECT_EQ(threshold_of(std::nullopt), Threshold::Good);
  EXPECT_EQ(threshold_of(PacketLossLevel::VeryLow), Threshold::VeryLow);
  struct Case {
    double average;
    std::uint32_t quality;
  };
  // The cases sit around the edges: full quality holds up to 0.01 and drops to 99 just above it.
  // Averages over 1 stay at 0 instead of wrapping the unsigned result, and NaN counts as full
  // quality.
  const Case cases[] = {{0, 100},  {0.01, 100}, {0.0101, 99}, {0.1, 50}, {0.5, 15},
                        {0.99, 0}, {1.0, 0},    {2.0, 0},     {NAN, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.average);
    EXPECT_EQ(network_quality(c.average), c.quality);
  }
}

TEST(NetworkStatsTest, GetterTextAndHostEvent) {
  // The comparison is on text, so key order and number format matter too. Unset worst losses are
  // omitted, but "latest" remains as an empty object.
  EXPECT_EQ(serialize(NetworkStatsRoot{}),
            R"({"stats":{"latest":{}},"quality":100,"threshold":"good"})");
  CalculatedReport report;
  report.send_bits_per_second = 2000;
  report.video_send_bits_per_second = 1500;
  report.timestamp = 1000;
  report.total_recv_packet_loss = NAN;
  // Only the receive side has a worst loss, so just that key is written. The NaN in the report
  // becomes null, because JSON has no NaN.
  NetworkStatsRoot root{NetworkStats{LatestStats::from_report(report), 0.25, std::nullopt}, 50,
                        Threshold::Low};
  EXPECT_EQ(serialize(root),
            R"({"stats":{"latest":{"receiveBitsPerSecond":0.0,"sendBitsPerSecond":2000.0,)"
            R"("availableOutgoingBitrate":0.0,"timestamp":1000.0,"videoRecvBitsPerSecond":0.0,)"
            R"("videoSendBitsPerSecond":1500.0,"videoRecvPacketLoss":0.0,)"
            R"("videoSendPacketLoss":0.0,"totalSendPacketLoss":0.0,"totalRecvPacketLoss":null},)"
            R"("worstVideoRecvPacketLoss":0.25},"quality":50,"threshold":"low"})");
  NetworkStatsUpdatedEvent event{root.stats, 50, Threshold::VeryLow, std::nullopt};
  auto j = as_user_facing(event);
  EXPECT_EQ(j["action"], "network-stats-updated");
  EXPECT_EQ(j["threshold"], "very-low");
  EXPECT_FALSE(j.contains("previousThreshold"));
  event.maybe_previous_threshold = Threshold::Good;
  EXPECT_EQ(as_user_facing(event)["previousThreshold"], "good");
}

TEST(MeetingEventTest, RowsInTheirWireForm) {
  MeetingIdentity identity{
      "d", "r", "u", "m",
      *core_types::DateTime::from_civil_utc(2026, 12, 13, 13, 45, 59, 750000000)};
  MeetingEventMetricsData answer{"user-1", std::nullopt, 3, false, true, false};
  // joinedAt is in milliseconds but cut to the whole second: the .75 s of the identity does not
  // show. Parsing the expected text makes key order and line breaks irrelevant.
  const auto row = to_json(build_meeting_event(identity, answer, std::nullopt));
  EXPECT_EQ(row, nlohmann::json::parse(R"({"table":"mtgs_evts","createdAt":"createdAt",
      "updatedAt":"updatedAt","index":{"userSessionId":"u","mtgSessionId":"m",
      "joinedAt":1797169559000},"update":{"domain":"d","room":"r","userId":"user-1",
      "browser":"Ploxa X","userName":null,"maxPeers":3,"maxDialIns":null,"apiMode":true}})"));
  // The meta row keeps the fraction in lastModified and writes the audio-only flag as the number
  // 1.
  const auto meta = to_json(build_meeting_event_meta(identity, true, identity.joined_at));
  EXPECT_EQ(meta, nlohmann::json::parse(R"({"table":"mtgs_evts_meta","index":{"mtgSessionId":"m"},
      "update":{"lastModified":"2026-12-13T13:45:59.75Z","audioOnly":1}})"));
}

}  // namespace
}  // namespace ploxa::telemetry
