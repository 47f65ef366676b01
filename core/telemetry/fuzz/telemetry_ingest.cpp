// Statistics reports from outside through the whole telemetry session: each line of the
// input is one report, read and ingested as the next collection iteration of both SFU
// connections (its RTP streams registered as one consumer's and one producer's), then
// summarised and rendered.
#include <cstddef>
#include <cstdint>
#include <string_view>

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
    (void)telemetry::serialize(telemetry::NetworkStatsRoot{
        telemetry::NetworkStats{telemetry::LatestStats::from_report(calculated), 0, 0}, 100,
        telemetry::Threshold::Good});
  }
  if (auto summary = session.get_metrics()) (void)telemetry::to_json(*summary).dump();
  return 0;
}
