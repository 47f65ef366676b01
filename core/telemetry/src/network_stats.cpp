// Network quality, thresholds and the host-facing forms of the network statistics.
#include "ploxa/telemetry/network_stats.h"

#include <algorithm>
#include <cmath>

namespace ploxa::telemetry {

namespace {

// Members in their declared order (the getter's text keeps it).
template <class Json>
Json latest_json(const LatestStats& s) {
  Json out = Json::object();
  // An absent value leaves its key out, while a NaN or infinity, which JSON cannot write as a
  // number, becomes null.
  const auto put = [&out](const char* key, const std::optional<double>& value) {
    if (!value) return;
    if (std::isfinite(*value)) {
      out[key] = *value;
    } else {
      out[key] = nullptr;
    }
  };
  put("receiveBitsPerSecond", s.maybe_receive_bits_per_second);
  put("sendBitsPerSecond", s.maybe_send_bits_per_second);
  put("availableOutgoingBitrate", s.maybe_available_outgoing_bitrate);
  put("timestamp", s.maybe_timestamp);
  put("videoRecvBitsPerSecond", s.maybe_video_receive_bits_per_second);
  put("videoSendBitsPerSecond", s.maybe_video_send_bits_per_second);
  put("videoRecvPacketLoss", s.maybe_video_receive_packet_loss);
  put("videoSendPacketLoss", s.maybe_video_send_packet_loss);
  put("totalSendPacketLoss", s.maybe_total_send_packet_loss);
  put("totalRecvPacketLoss", s.maybe_total_receive_packet_loss);
  return out;
}

// The Json type decides the key order: nlohmann::json sorts its keys, ordered_json keeps them as
// inserted here.
template <class Json>
Json stats_json(const NetworkStats& s) {
  Json out = Json::object();
  out["latest"] = latest_json<Json>(s.latest);
  const auto put = [&out](const char* key, const std::optional<double>& value) {
    if (!value) return;
    if (std::isfinite(*value)) {
      out[key] = *value;
    } else {
      out[key] = nullptr;
    }
  };
  put("worstVideoRecvPacketLoss", s.maybe_worst_video_receive_packet_loss);
  put("worstVideoSendPacketLoss", s.maybe_worst_video_send_packet_loss);
  return out;
}

}  // namespace

// The braces fill the members by position, so this list must follow the declaration order of
// LatestStats; two swapped doubles would still compile. Note that total loss goes send first,
// video loss receive first.
LatestStats LatestStats::from_report(const CalculatedReport& r) {
  return {r.recv_bits_per_second,       r.send_bits_per_second,
          r.available_outgoing_bitrate, static_cast<double>(r.timestamp),
          r.video_recv_bits_per_second, r.video_send_bits_per_second,
          r.video_recv_packet_loss,     r.video_send_packet_loss,
          r.total_send_packet_loss,     r.total_recv_packet_loss};
}

std::string_view threshold_text(Threshold threshold) {
  switch (threshold) {
    case Threshold::Good:
      return "good";
    case Threshold::Low:
      return "low";
    case Threshold::VeryLow:
      return "very-low";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast.
  return "good";
}

void NetworkPacketLossMovingAverage::observe_video_send_packet_loss_value(double value) {
  // Dropping the oldest value before the push keeps the window at ten. This method leaves the
  // average alone until the tenth value arrives.
  if (values.size() == 10) values.pop_front();
  values.push_back(value);
  if (values.size() == 10) {
    // Negative zero is the exact identity of floating-point addition. Summing afresh each time
    // also lets a NaN leave the average once it leaves the window.
    double sum = -0.0;
    for (double v : values) sum += v;
    average = sum / 10.0;
  }
}

std::optional<PacketLossLevel> classify_packet_loss(double average,
                                                    std::optional<PacketLossLevel> current) {
  // The current level matters only here: a NaN average keeps it, and a number is classified
  // without regard to it.
  if (std::isnan(average)) return current;
  // Both limits are exclusive: 0.35 is still Low, and 0.2 gives no level, which threshold_of turns
  // into Good.
  if (average > 0.35) return PacketLossLevel::VeryLow;
  if (average > 0.2) return PacketLossLevel::Low;
  return std::nullopt;
}

Threshold threshold_of(std::optional<PacketLossLevel> level) {
  if (!level) return Threshold::Good;
  return *level == PacketLossLevel::Low ? Threshold::Low : Threshold::VeryLow;
}

std::uint32_t network_quality(double average) {
  if (average == 0) return 100;
  const double q = std::round(0.2 - 21.6 * std::log(average));
  // A negative or NaN average ends up here. The test must precede the cast, since converting NaN
  // to an integer is undefined; the clamp does the same for values out of range.
  if (std::isnan(q)) return 100;
  return static_cast<std::uint32_t>(std::clamp(q, 0.0, 100.0));
}

nlohmann::json as_user_facing(const LatestStats& latest) {
  return latest_json<nlohmann::json>(latest);
}

nlohmann::json as_user_facing(const NetworkStats& stats) {
  return stats_json<nlohmann::json>(stats);
}

nlohmann::json as_user_facing(const NetworkStatsUpdatedEvent& event) {
  nlohmann::json out = {{"action", "network-stats-updated"},
                        {"stats", as_user_facing(event.stats)},
                        {"threshold", threshold_text(event.threshold)},
                        {"quality", event.quality}};
  // The key is present only when the event has a previous threshold.
  if (event.maybe_previous_threshold) {
    out["previousThreshold"] = threshold_text(*event.maybe_previous_threshold);
  }
  return out;
}

std::string serialize(const NetworkStatsRoot& root) {
  // The ordered type makes the text run stats, quality, threshold; plain json would sort them.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["stats"] = stats_json<nlohmann::ordered_json>(root.stats);
  out["quality"] = root.quality;
  out["threshold"] = threshold_text(root.threshold);
  return out.dump();
}

}  // namespace ploxa::telemetry
