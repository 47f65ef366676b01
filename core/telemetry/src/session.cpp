// The telemetry session: routes each snapshot's records to its connection's store.
#include "ploxa/telemetry/session.h"

#include <type_traits>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/log/span.h"

namespace ploxa::telemetry {

// An empty clock falls back to the system clock, so clock_ can be called without a check; passing
// one in fixes the time used for reports.
TelemetrySession::TelemetrySession(MeetingString meeting, std::string user_session_id,
                                   std::string meeting_session_id, WallClock clock)
    : meeting_(std::move(meeting)),
      user_session_id_(std::move(user_session_id)),
      meeting_session_id_(std::move(meeting_session_id)),
      clock_(clock ? std::move(clock)
                   : WallClock([] { return std::chrono::system_clock::now(); })) {}

namespace {
using common_utils::log::Span;
using common_utils::log::SpanGuard;
}  // namespace

void TelemetrySession::ingest_webrtc_metrics_blob_for_multiple_peer_connections(
    std::vector<PeerConnectionSnapshot> snapshots, ReportsByFamily& reports) {
  SpanGuard span(Span::create("metrics: ingest_webrtc_metrics_blob_for_multiple_peer_connections"));
  // Counts the blob itself, and ingest_snapshot adds one per snapshot, so a blob with two
  // snapshots raises the counter by three.
  ++stats_read_count_;
  for (auto& snapshot : snapshots) ingest_snapshot(std::move(snapshot), reports);
  // Counting from a reset, blobs of one snapshot bring the counter to 2, 4 and 6, so the third is
  // the first to raise the period count, and later ones do so too.
  if (stats_read_count_ >= 5) ++period_count_;
}

void TelemetrySession::ingest_snapshot(PeerConnectionSnapshot snapshot, ReportsByFamily& reports) {
  const auto id = snapshot.datastore_id;
  ++stats_read_count_;
  // A store is created the first time its connection appears, and takes the connection kind and
  // period count of that moment. Later snapshots with the same id reuse it.
  auto found = data_stores_.find(id);
  if (found == data_stores_.end()) {
    found =
        data_stores_.emplace(id, ConnectionDataStore(id, snapshot.connection_kind, period_count_))
            .first;
  }
  auto& store = found->second;
  // The snapshot gives up its records and lists only once, so each getter is called a single time
  // here.
  auto entries = snapshot.get_stats();
  // The current stats are cleared before this snapshot's tracks and records go in; clearing later
  // would discard them.
  store.reset_current_stats();
  for (auto& consumer : snapshot.consumers()) store.update_connection_tracks(std::move(consumer));
  for (auto& producer : snapshot.producers()) store.update_connection_tracks(std::move(producer));
  for (auto& entry : entries) {
    std::visit(
        [&](auto& record) {
          using R = std::decay_t<decltype(record)>;
          if constexpr (std::is_same_v<R, stats::InboundRtp>) {
            // In these branches the store sees the record before it is moved into the reports; the
            // other order would hand the store an emptied record.
            store.ingest(record);
            if (record.kind == stats::InboundRtpKind::Video) {
              reports.insert_inbound_video_report(std::move(record));
            } else {
              reports.insert_inbound_audio_report(std::move(record));
            }
          } else if constexpr (std::is_same_v<R, stats::OutboundRtp>) {
            store.ingest(record);
            if (auto* video = std::get_if<stats::OutboundVideoRtp>(&record)) {
              reports.insert_outbound_video_report(std::move(*video));
            } else {
              reports.insert_outbound_audio_report(std::get<stats::OutboundAudioRtp>(record));
            }
          } else if constexpr (std::is_same_v<R, stats::RemoteInboundRtp>) {
            store.ingest(record);
            // Only audio goes on to the reports, where it supplies the send loss. Remote inbound
            // video stays with the store.
            if (record.kind == stats::InboundRtpKind::Audio) {
              reports.insert_remote_inbound_audio_report(std::move(record));
            }
          } else if constexpr (std::is_same_v<R, stats::CandidatePair>) {
            store.ingest(record, stats_read_count_);
            // Pairs of the receiving SFU connection are held back, so they do not enter the
            // average of available outgoing bitrate.
            if (!id.is_sfu_recv()) reports.insert_candidate_pair_report(std::move(record));
          } else if constexpr (std::is_same_v<R, stats::LocalCandidate> ||
                               std::is_same_v<R, stats::RemoteCandidate>) {
            store.ingest(TaggedCandidate{std::move(record)});
          } else if constexpr (std::is_same_v<R, stats::Transport>) {
            store.ingest(record);
            // The connection id becomes part of the key, which keeps equal transport ids of
            // different connections apart.
            reports.insert_transport_report(std::move(record), id);
          } else if constexpr (std::is_same_v<R, stats::Track> ||
                               std::is_same_v<R, stats::MediaSource>) {
            store.ingest(std::move(record), interner_);
          }
          // Codecs, certificates, the peer connection, streams, remote outbound streams and
          // playout carry nothing the telemetry reports.
        },
        entry.value);
  }
  // Runs after the last record, with the same read number the candidate pairs were given.
  store.final_update_after_stats_read(stats_read_count_);
}

// Takes the reports that the ingest calls filled and stamps the result with the session clock. The
// returned reference points into the saved history.
const CalculatedReport& TelemetrySession::get_calculated_stats(ReportsByFamily reports) {
  SpanGuard span(Span::create("metrics: get_calculated_stats"));
  return saved_stats_.update_stats_from_latest_reports(std::move(reports), clock_());
}

// Null until get_calculated_stats has run for the first time.
const CalculatedReport* TelemetrySession::latest_calculated_report() const {
  const auto& history = saved_stats_.calculated_reports();
  return history.empty() ? nullptr : &history.back();
}

// The stores and the read counter start over, while the period count, the interned strings and the
// saved reports carry on.
void TelemetrySession::reset() {
  data_stores_.clear();
  stats_read_count_ = 0;
}

}  // namespace ploxa::telemetry
