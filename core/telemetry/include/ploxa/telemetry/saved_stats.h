// Saved reports and period rates: the raw records each collection iteration keeps, and the
// period's `CalculatedReport` computed against the previous iteration's records.
//
// `ReportsByFamily` holds one iteration's transport, candidate-pair and RTP records;
// `SavedStatsStore` (owned by the telemetry session) keeps the previous iteration's records,
// the history of calculated reports of the last ten minutes and the two worst video losses.
// Every rate divides by seconds between report timestamps (records.h); a period with no time
// between its two records gives no rate. No lock: the session's owner serialises calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ploxa/stats/report.h"
#include "ploxa/telemetry/records.h"

namespace ploxa::telemetry {

struct ReportsByFamily {
  std::map<std::string, stats::Transport> transport;
  std::map<std::string, stats::CandidatePair> candidate_pair;
  std::map<std::string, stats::InboundRtp> inbound_video;
  std::map<std::string, stats::OutboundVideoRtp> outbound_video;
  std::map<std::string, stats::InboundRtp> inbound_audio;
  std::map<std::string, stats::OutboundAudioRtp> outbound_audio;
  std::map<std::string, stats::RemoteInboundRtp> remote_inbound_audio;

  // Keyed by the connection's display form, "-" and the transport's id.
  void insert_transport_report(stats::Transport record, const ConnectionDataStoreId& id);
  void insert_candidate_pair_report(stats::CandidatePair record);
  void insert_inbound_audio_report(stats::InboundRtp record);
  void insert_inbound_video_report(stats::InboundRtp record);
  void insert_outbound_audio_report(stats::OutboundAudioRtp record);
  void insert_outbound_video_report(stats::OutboundVideoRtp record);
  void insert_remote_inbound_audio_report(stats::RemoteInboundRtp record);
};

// One RTP record's period against its predecessor.
struct ReportPeriodStats {
  bool has_previous = false;
  std::optional<double> byte_rate;  // bytes per second; none without a period
  std::uint64_t packets = 0;
  std::uint64_t lost = 0;
};

// The counters one computation reads of an RTP record (absent figures as 0).
struct PeriodFigures {
  double bytes = 0;
  double packets = 0;
  double lost = 0;
  std::optional<double> timestamp;
};
ReportPeriodStats calc_period_stats(const PeriodFigures& current,
                                    const std::optional<PeriodFigures>& previous);

// A float count as an unsigned one: truncated; NaN and negatives 0; too large saturates.
std::uint64_t to_count(double value);

class SavedStatsStore {
 public:
  // Computes the period's report, raises the worst video losses, appends it to the history
  // and drops reports older than the window. `now` is the current UTC time.
  const CalculatedReport& update_stats_from_latest_reports(
      ReportsByFamily reports, std::chrono::system_clock::time_point now);
  CalculatedReport compute_bitrate_and_video_packet_loss_and_update_last_period(
      const ReportsByFamily& reports, std::chrono::system_clock::time_point now);

  const std::vector<CalculatedReport>& calculated_reports() const { return calculated_reports_; }
  double worst_video_send_packet_loss() const { return worst_video_send_packet_loss_; }
  double worst_video_receive_packet_loss() const { return worst_video_receive_packet_loss_; }

 private:
  std::vector<CalculatedReport> calculated_reports_;
  std::chrono::seconds history_window_{600};
  std::optional<ReportsByFamily> last_period_reports_;
  double worst_video_send_packet_loss_ = 0;
  double worst_video_receive_packet_loss_ = 0;
};

}  // namespace ploxa::telemetry
