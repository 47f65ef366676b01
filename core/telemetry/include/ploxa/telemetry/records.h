// The records on which the parts of the telemetry engine meet.
//
// What it is: the identifiers and kinds of the peer connections whose statistics are read,
// the data families every figure is filed under, the meeting identity, the snapshots through
// which the media session manager hands one collection iteration's statistics to the
// telemetry session, and `CalculatedReport`, the network figures of one collection period.
//
// Time: statistics timestamps are what our engine writes, milliseconds since the Unix epoch
// (as browsers give them); `kReportTimestampsPerSecond` is the one place that says so, and
// every rate of the engine divides by seconds obtained through it.
//
// Plain values, no locks. A snapshot's lists are handed over once (`get_stats`, `producers`,
// `consumers`); a second take answers an empty list and logs the error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/stats/report.h"

namespace ploxa::telemetry {

// Report timestamps per second: our engine's reports carry milliseconds.
inline constexpr double kReportTimestampsPerSecond = 1000.0;

// Seconds between two report timestamps.
inline double seconds_between(double earlier, double later) {
  return (later - earlier) / kReportTimestampsPerSecond;
}

enum class ConnectionKind : std::uint8_t { SfuSend = 0, SfuRecv = 1, PeerToPeer = 2 };
std::string_view debug_string(ConnectionKind kind);

// Names a data store and the connection it describes.
struct ConnectionDataStoreId {
  struct SfuSend {
    friend auto operator<=>(const SfuSend&, const SfuSend&) = default;
  };
  struct SfuRecv {
    friend auto operator<=>(const SfuRecv&, const SfuRecv&) = default;
  };
  struct Peer {
    std::string id;
    friend auto operator<=>(const Peer&, const Peer&) = default;
  };
  std::variant<SfuSend, SfuRecv, Peer> value;

  static ConnectionDataStoreId sfu_send() { return {SfuSend{}}; }
  static ConnectionDataStoreId sfu_recv() { return {SfuRecv{}}; }
  static ConnectionDataStoreId peer(std::string id) { return {Peer{std::move(id)}}; }
  bool is_sfu_send() const { return std::holds_alternative<SfuSend>(value); }
  bool is_sfu_recv() const { return std::holds_alternative<SfuRecv>(value); }

  // "sfu-send", "sfu-recv", or the peer's text; also the serialized (JSON string) form.
  std::string display() const;
  // "SfuSend", "SfuRecv", "Peer(\"text\")".
  std::string debug() const;

  friend auto operator<=>(const ConnectionDataStoreId&, const ConnectionDataStoreId&) = default;
  friend bool operator==(const ConnectionDataStoreId&, const ConnectionDataStoreId&) = default;
};

// The family of a statistics record or figure; the numbers are the wire codes.
enum class DataFamily : std::uint8_t {
  Codec = 0,
  Certificate = 1,
  PeerConnection = 2,
  Stream = 3,
  CandidatePair = 4,
  RemoteCandidate = 5,
  LocalCandidate = 6,
  OutboundRtpAudio = 7,
  OutboundRtpVideo = 8,
  InboundRtpAudio = 9,
  InboundRtpVideo = 10,
  Transport = 11,
  AudioReceiverTrack = 12,
  AudioSenderTrack = 13,
  VideoReceiverTrack = 14,
  VideoSenderTrack = 15,
  UnknownSenderTrack = 16,
  UnknownReceiverTrack = 17,
  UnknownTrack = 18,
  MediaSourceAudio = 19,
  MediaSourceVideo = 20,
  RemoteInboundRtpVideo = 21,
  RemoteInboundRtpAudio = 22,
  RemoteOutboundRtp = 23,
  MediaPlayout = 24,
};
// "codec", "candidatePair", "inboundRtpAudio", ...
std::string_view family_name(DataFamily family);

struct MeetingString {
  std::string domain_name;
  std::string room_name;
  std::string display() const { return domain_name + "/" + room_name; }
  friend bool operator==(const MeetingString&, const MeetingString&) = default;
};

// A local track being sent.
struct ProducerSnapshot {
  std::optional<std::string> id;
  std::optional<std::string> media_tag;
  std::optional<std::string> peer_id;
  std::optional<nlohmann::json> app_data;
  std::optional<stats::StatsReport> stats;
  std::optional<std::string> track_id;

  // Hands the statistics over once.
  stats::StatsReport get_stats();
};

// A remote track being received.
struct ConsumerSnapshot {
  std::optional<std::string> id;
  std::optional<std::string> media_tag;
  std::optional<std::string> peer_id;
  std::optional<nlohmann::json> app_data;
  std::optional<stats::StatsReport> stats;
  std::optional<std::string> producer_id;
  std::optional<std::string> kind;
  std::optional<std::string> track_id;

  stats::StatsReport get_stats();
};

// One peer connection's statistics for one collection iteration.
struct PeerConnectionSnapshot {
  std::optional<std::vector<ConsumerSnapshot>> consumer_list;
  std::optional<std::vector<ProducerSnapshot>> producer_list;
  std::optional<stats::StatsReport> stats;
  ConnectionKind connection_kind = ConnectionKind::SfuSend;
  ConnectionDataStoreId datastore_id;

  stats::StatsReport get_stats();
  std::vector<ProducerSnapshot> producers();
  std::vector<ConsumerSnapshot> consumers();
};

// The network figures of one collection period. Rates are bits per second; losses are
// fractions between 0 and 1; `timestamp` is Unix milliseconds (whole seconds).
struct CalculatedReport {
  double recv_bits_per_second = 0;
  double send_bits_per_second = 0;
  double available_outgoing_bitrate = 0;
  std::int64_t timestamp = 0;
  double total_recv_packet_loss = 0;
  double total_send_packet_loss = 0;
  double video_recv_bits_per_second = 0;
  double video_recv_packet_loss = 0;
  double video_send_bits_per_second = 0;
  double video_send_packet_loss = 0;

  friend bool operator==(const CalculatedReport&, const CalculatedReport&) = default;
};
std::string debug_string(const CalculatedReport& report);
// An object keyed by the field names (sorted); non-finite numbers as null.
nlohmann::json to_json(const CalculatedReport& report);

// A JSON number, or null when not finite.
nlohmann::json json_number(double value);

}  // namespace ploxa::telemetry
