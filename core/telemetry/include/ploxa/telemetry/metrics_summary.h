// The metrics summary sent to the server in each meeting event row, and the per-user
// statistics in it.
//
// `SubMetricsBlob` is one connection's figures by track key ("transport", "outbound-<stream>",
// "inbound-<stream>", "mediasource-<stream>") and metric name. `MetricsSummary` renders as one
// flat JSON object, keys sorted, every member present (absent values and non-finite numbers
// as null). Plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/telemetry/records.h"

namespace ploxa::telemetry {

struct SubMetricsBlob {
  std::map<std::string, std::map<std::string, double>> tracks;
  friend bool operator==(const SubMetricsBlob&, const SubMetricsBlob&) = default;
};

struct CalcUserStatsResult {
  std::optional<double> maybe_user_recv_bits_per_sec_avg;
  std::optional<double> maybe_user_recv_bits_per_sec_max;
  std::optional<double> maybe_user_recv_bits_per_sec_min;
  std::optional<double> maybe_user_sent_bits_per_sec_avg;
  std::optional<double> maybe_user_sent_bits_per_sec_max;
  std::optional<double> maybe_user_sent_bits_per_sec_min;
  std::uint64_t sent_packets = 0;
  std::uint64_t sent_packets_lost = 0;
  double user_total_send_packet_loss = 0;
  std::uint64_t recv_packets = 0;
  std::uint64_t recv_packets_lost = 0;
  std::optional<double> maybe_user_sent_packet_loss_max;
  std::optional<double> maybe_user_recv_packet_loss_max;
  friend bool operator==(const CalcUserStatsResult&, const CalcUserStatsResult&) = default;
};

struct MetricsSummary {
  std::optional<bool> maybe_is_sfu;
  std::string domain_name;
  std::optional<std::map<ConnectionDataStoreId, SubMetricsBlob>> maybe_metrics;
  std::string meeting_session_id;
  std::string room_name;
  std::optional<std::int64_t> maybe_timestamp;
  std::string user_session_id;
  std::optional<double> maybe_video_recv_packet_loss;
  CalcUserStatsResult user_stats;
};

nlohmann::json to_json(const SubMetricsBlob& blob);
nlohmann::json to_json(const CalcUserStatsResult& stats);
nlohmann::json to_json(const MetricsSummary& summary);
std::string debug_string(const MetricsSummary& summary);

// Lost and total packets over the blob's outbound (or inbound) tracks.
std::pair<std::uint64_t, std::uint64_t> sum_packet_loss_across_tracks(const SubMetricsBlob& blob,
                                                                      bool outbound);

struct PacketLossTotals {
  std::optional<std::uint64_t> lost_total;
  std::optional<double> worst_loss_pct;
  std::uint64_t packet_total = 0;
};
PacketLossTotals calculate_total_packet_loss(
    const std::map<ConnectionDataStoreId, SubMetricsBlob>& blobs, bool sending);

}  // namespace ploxa::telemetry
