// Network statistics for the host: the "network-stats-updated" event and the getter's JSON.
//
// Built from the newest `CalculatedReport` of the call's session, the session's worst video
// losses, a moving average of the video send packet loss (last 10 periods), the packet-loss
// level derived from it, and a quality number between 0 and 100. The moving average, level
// and last conditions belong to the call client and carry over into its next call. Plain
// values; the collector (collector.h) keeps the shared ones behind its locks.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ploxa/telemetry/records.h"

namespace ploxa::telemetry {

struct LatestStats {
  std::optional<double> maybe_receive_bits_per_second;
  std::optional<double> maybe_send_bits_per_second;
  std::optional<double> maybe_available_outgoing_bitrate;
  std::optional<double> maybe_timestamp;
  std::optional<double> maybe_video_receive_bits_per_second;
  std::optional<double> maybe_video_send_bits_per_second;
  std::optional<double> maybe_video_receive_packet_loss;
  std::optional<double> maybe_video_send_packet_loss;
  std::optional<double> maybe_total_send_packet_loss;
  std::optional<double> maybe_total_receive_packet_loss;

  static LatestStats from_report(const CalculatedReport& report);
  friend bool operator==(const LatestStats&, const LatestStats&) = default;
};

struct NetworkStats {
  LatestStats latest;
  std::optional<double> maybe_worst_video_receive_packet_loss;
  std::optional<double> maybe_worst_video_send_packet_loss;
  friend bool operator==(const NetworkStats&, const NetworkStats&) = default;
};

enum class Threshold : std::uint8_t { Good = 0, Low = 1, VeryLow = 2 };
std::string_view threshold_text(Threshold threshold);  // "good", "low", "very-low"

struct NetworkStatsRoot {
  NetworkStats stats;
  std::uint32_t quality = 100;
  Threshold threshold = Threshold::Good;
};

struct NetworkConditions {
  std::uint32_t quality = 100;
  Threshold threshold = Threshold::Good;
  friend bool operator==(const NetworkConditions&, const NetworkConditions&) = default;
};

enum class PacketLossLevel : std::uint8_t { Low, VeryLow };

struct NetworkPacketLossMovingAverage {
  std::optional<double> average;
  std::deque<double> values;

  // Keeps the last 10 values; the average appears with the tenth.
  void observe_video_send_packet_loss_value(double value);
};

struct NetworkStatsUpdatedEvent {
  NetworkStats stats;
  std::uint32_t quality = 100;
  Threshold threshold = Threshold::Good;
  std::optional<Threshold> maybe_previous_threshold;
};

// The level of an average (nothing: not elevated); a NaN average keeps `current`.
std::optional<PacketLossLevel> classify_packet_loss(double average,
                                                    std::optional<PacketLossLevel> current);
Threshold threshold_of(std::optional<PacketLossLevel> level);
std::uint32_t network_quality(double average);

// Host-facing values: absent figures left out, non-finite numbers as null.
nlohmann::json as_user_facing(const LatestStats& latest);
nlohmann::json as_user_facing(const NetworkStats& stats);
// {"action": "network-stats-updated", "stats", "threshold", "quality", ["previousThreshold"]}
nlohmann::json as_user_facing(const NetworkStatsUpdatedEvent& event);
// The getter's text: {"stats": {...}, "quality": n, "threshold": "..."}, in that order.
std::string serialize(const NetworkStatsRoot& root);

}  // namespace ploxa::telemetry
