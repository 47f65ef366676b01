// A live call through the local SFU (our engine on both ends): the telemetry session's period
// rates against what the engine counted as sent.
//
// With PLOXA_TELEMETRY_CAPTURE set to a file path, the iterations are also written there in
// the fixture form of fixture_snapshots.h (how tests/fixtures/live_call_periods.json was
// captured); certificate entries are left out to keep the file small.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <numeric>

#include "live_call.h"
#include "ploxa/telemetry/network_stats.h"
#include "ploxa/telemetry/session.h"

namespace ploxa::telemetry {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::LiveCall;
using testing::sent_in;
using webrtc::testing::wait_until;

using LiveTelemetryTest = LiveCall;

double mean(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

TEST_F(LiveTelemetryTest, PeriodBitRatesMatchWhatTheEngineSent) {
  ASSERT_NO_FATAL_FAILURE(start_call());
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 30; }, 8s));
  TelemetrySession session({"example.test", "room"}, "user-session", "meeting-session");
  json periods = json::array();
  std::vector<CalculatedReport> reports;
  constexpr int kPeriods = 6;
  for (int i = 0; i < kPeriods; ++i) {
    // About a second apart: 30 frames at 30 fps.
    const int frames = video_sink.frames();
    if (i > 0) {
      ASSERT_TRUE(wait_until([&] { return video_sink.frames() >= frames + 30; }, 5s));
    }
    periods.push_back(period());
    ASSERT_FALSE(HasFailure());
    ReportsByFamily saved;
    session.ingest_webrtc_metrics_blob_for_multiple_peer_connections(
        testing::snapshots_of(periods.back()), saved);
    reports.push_back(session.get_calculated_stats(std::move(saved)));
  }
  if (const char* path = std::getenv("PLOXA_TELEMETRY_CAPTURE")) {
    std::ofstream(path) << json{{"periods", periods}}.dump() << "\n";
  }

  const auto first = sent_in(periods.front()["send"]["stats"]);
  const auto last = sent_in(periods.back()["send"]["stats"]);
  const double seconds = (last.timestamp - first.timestamp) / 1000;
  ASSERT_GT(seconds, 3);
  const double sent_bps = 8 * (last.wire - first.wire) / seconds;
  const double video_bps = 8 * (last.video - first.video) / seconds;
  ASSERT_GT(video_bps, 20000) << "too little video to compare";
  // The user's send rate is what every connection sent: the publisher's media and the
  // subscriber's RTCP (its reports and its feedback on what arrives), which is no part of
  // what the publisher sent and grows with the rate received.
  const double subscriber_sent_bps = 8 *
                                     (sent_in(periods.back()["recv"]["stats"]).wire -
                                      sent_in(periods.front()["recv"]["stats"]).wire) /
                                     seconds;
  const double user_sent_bps = sent_bps + subscriber_sent_bps;

  // The first period has no predecessor and no rate; every later one does.
  EXPECT_EQ(reports.front().send_bits_per_second, 0);
  EXPECT_EQ(reports.front().video_send_bits_per_second, 0);
  std::vector<double> send, recv, video_send, video_recv;
  for (std::size_t i = 1; i < reports.size(); ++i) {
    send.push_back(reports[i].send_bits_per_second);
    recv.push_back(reports[i].recv_bits_per_second);
    video_send.push_back(reports[i].video_send_bits_per_second);
    video_recv.push_back(reports[i].video_recv_bits_per_second);
  }
  const auto near = [](double measured, double expected) {
    return measured > 0.8 * expected && measured < 1.2 * expected;
  };
  // The receiving end also gets the SFU's own header extensions and probing, within a fifth.
  EXPECT_PRED2(near, mean(send), user_sent_bps);
  EXPECT_PRED2(near, mean(recv), sent_bps);
  EXPECT_PRED2(near, mean(video_send), video_bps);
  EXPECT_PRED2(near, mean(video_recv), video_bps);

  // The send side's estimate, on an unlimited loopback at least about what was sent, reaches
  // the host's network statistics.
  const double estimate = reports.back().available_outgoing_bitrate;
  EXPECT_GT(estimate, 0.5 * sent_bps);
  const auto host = json::parse(
      serialize(NetworkStatsRoot{NetworkStats{LatestStats::from_report(reports.back()), {}, {}}}));
  EXPECT_EQ(host["stats"]["latest"]["availableOutgoingBitrate"], estimate);

  // The user figures of the report period, from the candidate pairs.
  auto summary = session.get_metrics();
  ASSERT_TRUE(summary.has_value());
  ASSERT_TRUE(summary->user_stats.maybe_user_sent_bits_per_sec_avg.has_value());
  EXPECT_PRED2(near, *summary->user_stats.maybe_user_sent_bits_per_sec_avg, user_sent_bps);
  ASSERT_TRUE(summary->user_stats.maybe_user_recv_bits_per_sec_avg.has_value());
  EXPECT_PRED2(near, *summary->user_stats.maybe_user_recv_bits_per_sec_avg, sent_bps);
  EXPECT_GT(summary->user_stats.sent_packets, 0U);
  EXPECT_GT(summary->user_stats.recv_packets, 0U);
}

// The metric rows of a call in which the video stopped for six seconds at the SFU: the pause
// and the quantizers of both ends reach the summary (they were never counted, so the rows
// carried nothing). Under load webrtcbin timed the silent sender out and dropped the stream
// from its statistics for good, and the pause went with the stream's record.
TEST_F(LiveTelemetryTest, MetricRowsCarryAPauseAndTheQuantizersOfBothEnds) {
  ASSERT_NO_FATAL_FAILURE(start_call());
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 30; }, 8s));
  TelemetrySession session({"example.test", "room"}, "user-session", "meeting-session");
  const auto read = [&] {
    ReportsByFamily saved;
    session.ingest_webrtc_metrics_blob_for_multiple_peer_connections(
        testing::snapshots_of(period()), saved);
    (void)session.get_calculated_stats(std::move(saved));
  };
  // The rows start with the fifth read.
  for (int i = 0; i < 5; ++i) {
    const int frames = video_sink.frames();
    ASSERT_TRUE(wait_until([&] { return video_sink.frames() >= frames + 15; }, 5s));
    read();
  }
  const json& video_consumer = consumers.at(1);
  ASSERT_EQ(video_consumer.value("kind", ""), "video");
  sfu->request("pauseConsumer", {{"consumerId", video_consumer["id"]}});
  const auto paused = std::chrono::steady_clock::now();
  // Six and a half seconds: a pause is a gap of five, and frames still on their way when the
  // SFU stopped shorten the gap the receiver sees.
  ASSERT_TRUE(wait_until([&] { return std::chrono::steady_clock::now() - paused >= 6500ms; }, 8s));
  sfu->request("resumeConsumer", {{"consumerId", video_consumer["id"]}});
  const int frames = video_sink.frames();
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() >= frames + 15; }, 5s));
  read();

  auto summary = session.get_metrics();
  ASSERT_TRUE(summary.has_value());
  const json rows = to_json(*summary);
  double pauses = 0;
  int tracks_with_qp = 0;
  for (const auto& [connection, tracks] : rows["metrics"].items()) {
    for (const auto& [track, metrics] : tracks.items()) {
      pauses += metrics.value("pauseCountTotal", 0.0);
      if (metrics.value("qpsumPerFrameMax", 0.0) > 0) ++tracks_with_qp;
    }
  }
  EXPECT_EQ(pauses, 1) << rows.dump();
  EXPECT_EQ(tracks_with_qp, 2) << "the sent and the received video" << rows.dump();
}

}  // namespace
}  // namespace ploxa::telemetry
