// The reports our engine wrote during a live call through the local SFU (six collection
// iterations a second apart, captured once by live_telemetry_e2e_test), fed through a
// telemetry session on an injected clock. The period reports, the metrics summary, the
// meeting rows, the network figures and what the stores learnt are pinned as golden JSON.
//
// PLOXA_UPDATE_GOLDEN=1 rewrites tests/fixtures/live_call_golden.json.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "fixture_snapshots.h"
#include "ploxa/telemetry/meeting_event.h"
#include "ploxa/telemetry/network_stats.h"
#include "ploxa/telemetry/session.h"

namespace ploxa::telemetry {
namespace {

using nlohmann::json;
using std::chrono::seconds;

const std::string kFixtures = PLOXA_TELEMETRY_FIXTURES;

// Every number of a JSON value, with its path.
void numbers(const json& j, const std::string& path,
             std::vector<std::pair<std::string, double>>& out) {
  if (j.is_number()) out.emplace_back(path, j.get<double>());
  if (j.is_structured()) {
    for (const auto& item : j.items()) numbers(item.value(), path + "/" + item.key(), out);
  }
}

json run_scenario() {
  const auto fixture = testing::read_json_file(kFixtures + "/live_call_periods.json");
  const std::chrono::system_clock::time_point start{seconds(1797111500)};
  int period = 0;
  TelemetrySession session({"example.test", "room"}, "user-session", "meeting-session",
                           [&] { return start + seconds(2 * period); });
  json out;
  for (const auto& p : fixture["periods"]) {
    ++period;
    ReportsByFamily reports;
    session.ingest_webrtc_metrics_blob_for_multiple_peer_connections(testing::snapshots_of(p),
                                                                     reports);
    out["reports"].push_back(to_json(session.get_calculated_stats(std::move(reports))));
  }
  for (const auto& [id, store] : session.data_stores()) {
    json streams = json::object();
    for (const auto& [ssrc, stream] : store.ssrc_to_stream_id()) streams[stream] = ssrc;
    out["stores"][id.display()] = {{"streams", streams}, {"callStates", store.call_states()}};
  }
  auto summary = session.get_metrics();
  const MeetingIdentity identity{"example.test", "room", "user-session", "meeting-session",
                                 *core_types::DateTime::from_unix_millis(1797111498250)};
  const MeetingEventMetricsData answer{"user-1", "Ann", 2, true, true, false};
  out["rows"].push_back(to_json(build_meeting_event(identity, answer, summary)));
  out["rows"].push_back(to_json(build_meeting_event_meta(
      identity, false, *core_types::DateTime::from_unix_millis(1797111514000))));
  const auto& saved = session.saved_stats();
  out["networkStats"] = json::parse(serialize(NetworkStatsRoot{
      NetworkStats{LatestStats::from_report(*session.latest_calculated_report()),
                   saved.worst_video_receive_packet_loss(), saved.worst_video_send_packet_loss()},
      network_quality(0), Threshold::Good}));
  return out;
}

TEST(LiveCallScenarioTest, RatesSummariesAndRowsMatchTheGoldenFile) {
  const auto out = run_scenario();
  const std::string golden_path = kFixtures + "/live_call_golden.json";
  if (std::getenv("PLOXA_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden_path) << out.dump(2) << "\n";
  }
  EXPECT_EQ(out, testing::read_json_file(golden_path)) << out.dump(2);
}

TEST(LiveCallScenarioTest, WhatTheGoldenFileShows) {
  const auto out = run_scenario();
  const auto& reports = out["reports"];
  ASSERT_EQ(reports.size(), 6U);
  // The first period has nothing to be rated against; every later one carries the call.
  EXPECT_EQ(reports[0]["send_bits_per_second"], 0.0);
  EXPECT_EQ(reports[0]["video_send_bits_per_second"], 0.0);
  for (std::size_t i = 1; i < reports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(reports[i]["send_bits_per_second"].get<double>(), 50000);
    EXPECT_GT(reports[i]["recv_bits_per_second"].get<double>(), 50000);
    // Video on the same time scale as the whole transport, and a part of it.
    EXPECT_GT(reports[i]["video_send_bits_per_second"].get<double>(),
              0.2 * reports[i]["send_bits_per_second"].get<double>());
    EXPECT_LT(reports[i]["video_send_bits_per_second"].get<double>(),
              reports[i]["send_bits_per_second"].get<double>());
    EXPECT_EQ(reports[i]["timestamp"], 1797111500000 + 2000 * (i + 1));
  }
  const auto& metrics = out["rows"][0]["metrics"];
  EXPECT_EQ(metrics["isSFU"], true);
  const auto& blobs = metrics["metrics"];
  for (const char* track : {"inbound-cam-audio&peer-1", "inbound-cam-video&peer-1"}) {
    EXPECT_TRUE(blobs["sfu-recv"].contains(track)) << track;
  }
  for (const char* track : {"outbound-cam-audio", "outbound-cam-video", "mediasource-cam-video"}) {
    EXPECT_TRUE(blobs["sfu-send"].contains(track)) << track;
  }
  // The received video's decoded frame rate is there.
  EXPECT_TRUE(blobs["sfu-recv"]["inbound-cam-video&peer-1"].contains("framesDecodedPerSecMax"));
  EXPECT_GT(metrics["userSentBitsPerSecAvg"].get<double>(), 50000);
  EXPECT_GT(metrics["userRecvBitsPerSecAvg"].get<double>(), 50000);
  // Nothing unmeasured goes out as a huge starting value.
  std::vector<std::pair<std::string, double>> all;
  numbers(metrics, "", all);
  for (const auto& [path, value] : all) EXPECT_LT(std::abs(value), 1e300) << path;
  EXPECT_EQ(out["stores"]["sfu-send"]["callStates"]["dtlsState"], "connected");
}

}  // namespace
}  // namespace ploxa::telemetry
