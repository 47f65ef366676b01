// Statistics reports from outside through the whole telemetry session: each line of the
// input is one report, read and ingested as the next collection iteration of both SFU
// connections (its RTP streams registered as one consumer's and one producer's), then
// summarised and rendered. The texts sent on are JSON that reads back to what was written, and
// the summary names the session it was made for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ploxa/fuzz/fuzz.h"
#include "ploxa/stats/report.h"
#include "ploxa/telemetry/meeting_event.h"
#include "ploxa/telemetry/network_stats.h"
#include "ploxa/telemetry/session.h"

namespace {

using namespace ploxa;

telemetry::PeerConnectionSnapshot snapshot_of(const stats::StatsReport& report, bool send) {
  telemetry::PeerConnectionSnapshot snapshot;
  snapshot.stats = report;
  snapshot.connection_kind =
      send ? telemetry::ConnectionKind::SfuSend : telemetry::ConnectionKind::SfuRecv;
  snapshot.datastore_id = send ? telemetry::ConnectionDataStoreId::sfu_send()
                               : telemetry::ConnectionDataStoreId::sfu_recv();
  snapshot.consumer_list.emplace();
  snapshot.producer_list.emplace();
  if (send) {
    telemetry::ProducerSnapshot producer;
    producer.track_id = "track";
    producer.media_tag = "cam-video";
    producer.stats = report;
    snapshot.producer_list->push_back(std::move(producer));
  } else {
    telemetry::ConsumerSnapshot consumer;
    consumer.track_id = "track";
    consumer.media_tag = "cam-audio";
    consumer.peer_id = "peer";
    consumer.stats = report;
    snapshot.consumer_list->push_back(std::move(consumer));
  }
  return snapshot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  telemetry::TelemetrySession session({"domain", "room"}, "user", "meeting",
                                      [] { return std::chrono::system_clock::time_point{}; });
  int lines = 0;
  while (!input.empty() && lines < 16) {
    const auto end = input.find('\n');
    const auto line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    ++lines;
    auto report = stats::read_report(line);
    if (!report) continue;
    std::vector<telemetry::PeerConnectionSnapshot> snapshots;
    snapshots.push_back(snapshot_of(*report, false));
    snapshots.push_back(snapshot_of(*report, true));
    telemetry::ReportsByFamily reports;
    session.ingest_webrtc_metrics_blob_for_multiple_peer_connections(std::move(snapshots), reports);
    const auto& calculated = session.get_calculated_stats(std::move(reports));
    const std::string text = telemetry::serialize(telemetry::NetworkStatsRoot{
        telemetry::NetworkStats{telemetry::LatestStats::from_report(calculated), 0, 0}, 100,
        telemetry::Threshold::Good});
    const auto shown = nlohmann::ordered_json::parse(text, nullptr, false);
    PLOXA_FUZZ_CHECK(shown.is_object() && shown.size() == 3);
    PLOXA_FUZZ_CHECK(shown.begin().key() == "stats" && shown["stats"].is_object());
    PLOXA_FUZZ_CHECK(shown["quality"] == 100 && shown["threshold"] == "good");
  }
  if (auto summary = session.get_metrics()) {
    PLOXA_FUZZ_CHECK(summary->domain_name == "domain" && summary->room_name == "room");
    PLOXA_FUZZ_CHECK(summary->user_session_id == "user" &&
                     summary->meeting_session_id == "meeting");
    const auto written = telemetry::to_json(*summary);
    PLOXA_FUZZ_CHECK(nlohmann::json::parse(written.dump()) == written);
  }
  return 0;
}
