// `TelemetrySession`: the per-call telemetry engine.
//
// Created once the signalling server has acknowledged the call's presence, dropped when the
// call ends. Owns one `ConnectionDataStore` per peer connection, the saved reports and the
// history of calculated periods (`SavedStatsStore`), and the string interner of all stores.
//
// Driven by the periodic tasks (collector.h): every collection period
// `ingest_webrtc_metrics_blob_for_multiple_peer_connections` then `get_calculated_stats`;
// every report period `get_metrics` (metrics_summary.h). No lock of its own: its owner keeps
// it behind a read-write lock and holds the write side for each call. Wall-clock time (the
// calculated reports' timestamps and the history window) comes from the injected clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ploxa/telemetry/connection_datastore.h"
#include "ploxa/telemetry/metrics_summary.h"
#include "ploxa/telemetry/records.h"
#include "ploxa/telemetry/saved_stats.h"

namespace ploxa::telemetry {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

class TelemetrySession {
 public:
  TelemetrySession(MeetingString meeting, std::string user_session_id,
                   std::string meeting_session_id, WallClock clock = {});

  // Feeds one iteration's snapshots (in list order) into their stores; the records the
  // period rates are computed from are added to `reports`.
  void ingest_webrtc_metrics_blob_for_multiple_peer_connections(
      std::vector<PeerConnectionSnapshot> snapshots, ReportsByFamily& reports);
  // The period's report, appended to the history; valid until the next call on the session.
  const CalculatedReport& get_calculated_stats(ReportsByFamily reports);
  // The report period's summary; nothing when no store recorded a read since the last one.
  std::optional<MetricsSummary> get_metrics();
  // Drops every data store and restarts the read count.
  void reset();

  void set_meeting_session_id(std::string id) { meeting_session_id_ = std::move(id); }
  const std::string& meeting_session_id() const { return meeting_session_id_; }
  const MeetingString& meeting() const { return meeting_; }
  const std::string& user_session_id() const { return user_session_id_; }
  const SavedStatsStore& saved_stats() const { return saved_stats_; }
  const std::map<ConnectionDataStoreId, ConnectionDataStore>& data_stores() const {
    return data_stores_;
  }
  std::uint64_t stats_read_count() const { return stats_read_count_; }
  std::uint64_t period_count() const { return period_count_; }
  // The newest calculated report, if any.
  const CalculatedReport* latest_calculated_report() const;

  // Per-connection blobs and the user statistics over all of them; empties every store's
  // recorded reads.
  std::pair<CalcUserStatsResult, std::map<ConnectionDataStoreId, SubMetricsBlob>>
  generate_metrics_blob_and_calc_user_stats();

 private:
  void ingest_snapshot(PeerConnectionSnapshot snapshot, ReportsByFamily& reports);

  MeetingString meeting_;
  std::string user_session_id_;
  std::string meeting_session_id_;
  WallClock clock_;
  SavedStatsStore saved_stats_;
  StringInterner interner_;
  std::map<ConnectionDataStoreId, ConnectionDataStore> data_stores_;
  std::uint64_t stats_read_count_ = 0;
  std::uint64_t period_count_ = 0;
};

}  // namespace ploxa::telemetry
