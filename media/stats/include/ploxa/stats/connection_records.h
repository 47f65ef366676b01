// The connection records of a statistics report: transport, candidate pair, local and remote
// candidates, codec, peer connection and certificate.
//
// Plain values, read and written only through the report envelope (report.h), printed by
// `debug_string`.
// Every number is a 64-bit float as the report gives it (ports, priorities and counters too).
// Each record also reads from an array of its keyed members in declaration order.
#pragma once

#include <optional>
#include <string>

#include "ploxa/stats/meta_information.h"

namespace ploxa::stats {

// "transport": one DTLS transport.
struct Transport {
  std::optional<std::string> tls_version;
  double timestamp = 0;
  std::optional<std::string> maybe_srtp_cipher;
  std::optional<std::string> maybe_selected_candidate_pair_id;
  std::optional<double> maybe_selected_candidate_pair_changes;
  std::optional<std::string> maybe_remote_certificate_id;
  std::optional<std::string> maybe_local_certificate_id;
  std::optional<double> maybe_packets_sent;
  std::optional<double> maybe_packets_received;
  std::string id;
  std::string dtls_state;  // any text, as given
  std::optional<std::string> maybe_dtls_cipher;
  double bytes_sent = 0;
  double bytes_received = 0;
  MetaInformation<double> meta;
  std::optional<std::string> maybe_lookup_id;

  friend bool operator==(const Transport&, const Transport&) = default;
};

// "candidate-pair": one checked pair of a local and a remote candidate.
struct CandidatePair {
  std::optional<double> available_outgoing_bitrate;
  double bytes_received = 0;
  double bytes_sent = 0;
  std::optional<double> consent_requests_sent;
  std::optional<double> current_round_trip_time;
  std::string id;
  std::string local_candidate_id;
  bool nominated = false;
  double priority = 0;
  std::string remote_candidate_id;
  std::optional<double> maybe_requests_received;
  std::optional<double> maybe_requests_sent;
  std::optional<double> maybe_responses_received;
  std::optional<double> maybe_responses_sent;
  std::string state;  // any text, as given
  double timestamp = 0;
  std::optional<double> maybe_total_round_trip_time;
  std::optional<std::string> maybe_transport_id;
  bool writable = false;
  MetaInformation<double> meta;

  friend bool operator==(const CandidatePair&, const CandidatePair&) = default;
};

// "local-candidate" and "remote-candidate": the same members under two names. "isRemote" is
// kept as given, never checked against the entry's type.
enum class CandidateSide { Local, Remote };
template <CandidateSide Side>
struct Candidate {
  std::optional<std::string> maybe_address;
  std::optional<std::string> maybe_candidate_type;
  std::string id;
  std::optional<std::string> maybe_ip;
  std::optional<bool> maybe_is_remote;
  std::optional<std::string> maybe_network_type;
  double port = 0;
  double priority = 0;
  std::optional<std::string> maybe_protocol;
  double timestamp = 0;
  std::optional<std::string> maybe_transport_id;
  MetaInformation<double> meta;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};
using LocalCandidate = Candidate<CandidateSide::Local>;
using RemoteCandidate = Candidate<CandidateSide::Remote>;

// "codec": a codec one of the transports uses.
struct Codec {
  std::optional<double> channels;
  double clock_rate = 0;
  std::string id;
  std::string mime_type;
  double payload_type = 0;
  double timestamp = 0;
  std::optional<std::string> sdp_fmtp_line;  // one text, unsplit
  std::optional<std::string> maybe_transport_id;
  MetaInformation<double> meta;

  friend bool operator==(const Codec&, const Codec&) = default;
};

// "peer-connection": the connection as a whole.
struct PeerConnection {
  double data_channels_closed = 0;
  double data_channels_opened = 0;
  std::string id;
  double timestamp = 0;
  MetaInformation<double> meta;

  friend bool operator==(const PeerConnection&, const PeerConnection&) = default;
};

// "certificate": keeps no id; the text and fingerprint are not decoded.
struct Certificate {
  std::string base_64_certificate;
  std::string fingerprint;
  double timestamp = 0;
  MetaInformation<double> meta;

  friend bool operator==(const Certificate&, const Certificate&) = default;
};

}  // namespace ploxa::stats
