// The RTP-stream records of a statistics report: inbound, outbound, remote inbound and remote
// outbound streams, media sources and playout, tracks and streams.
//
// Plain values: read and written only through the report envelope (report.h), copied freely,
// printed by `debug_string`. Counters are 64-bit floats as the report gives them; only SSRCs
// are integers. Members of the `attributes` groups are read from (and written to) the same
// JSON object as their record's own members; members marked "(no key)" are never read or
// written and stay absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ploxa/stats/meta_information.h"

namespace ploxa::stats {

using OptF64 = std::optional<double>;
using OptText = std::optional<std::string>;

struct InboundRtpOptionalAttributes {
  OptF64 maybe_inserted_samples_for_deceleration_per_sec;
  OptF64 maybe_removed_samples_for_acceleration_per_sec;
  OptF64 maybe_inserted_samples_for_deceleration;
  OptF64 maybe_removed_samples_for_acceleration;
  OptF64 maybe_total_audio_energy;
  OptF64 maybe_bytes_received;
  OptF64 maybe_packets_received;
  OptF64 maybe_header_bytes_received;
  OptF64 maybe_received_fec_packet_count;
  OptF64 maybe_discarded_fec_packet_count;
  OptF64 maybe_qp_sum_per_frame;
  OptF64 maybe_packets_lost;
  OptF64 maybe_frames_dropped;
  OptF64 maybe_frame_width;
  OptF64 maybe_frame_height;
  std::optional<std::int64_t> maybe_estimated_playout_timestamp;
  OptF64 maybe_jitter;
  OptF64 maybe_decode_time_per_frame;
  OptF64 maybe_key_frames_decoded_per_sec;
  OptF64 maybe_frames_decoded_per_sec;
  OptF64 maybe_packets_received_per_sec;       // (no key)
  OptF64 maybe_packets_lost_per_sec;           // (no key)
  OptF64 maybe_packets_lost_percentage;        // (no key)
  OptF64 maybe_bytes_received_per_sec;         // (no key)
  OptF64 maybe_bits_received_per_sec;          // (no key)
  OptF64 maybe_header_bytes_received_per_sec;  // (no key)
  OptF64 maybe_concealment_events;
  OptF64 maybe_jitter_buffer_emitted_count;
  OptF64 maybe_total_samples_received;
  OptF64 maybe_jitter_buffer_delay;
  OptF64 maybe_concealed_samples;
  OptF64 maybe_silent_concealed_samples;
  OptF64 maybe_audio_level;
  OptF64 maybe_jitter_buffer_delay_per_emitted_count;
  OptF64 maybe_qp_sum;
  OptF64 maybe_pli_count;
  OptF64 maybe_fir_count;
  OptF64 maybe_nack_count;
  OptF64 maybe_frames_decoded;
  OptF64 maybe_frames_received;
  OptF64 maybe_pause_count;
  OptF64 maybe_freeze_count;
  OptF64 maybe_total_pauses_duration;
  OptF64 maybe_total_freezes_duration;
  OptF64 maybe_key_frames_decoded;
  OptF64 maybe_last_packet_received_timestamp;
  OptF64 maybe_total_decode_time;
  OptF64 maybe_total_inter_frame_delay;
  OptF64 maybe_timestamp;

  friend bool operator==(const InboundRtpOptionalAttributes&,
                         const InboundRtpOptionalAttributes&) = default;
};

// "inbound-rtp": one received stream.
struct InboundRtp {
  OptText maybe_codec_id;
  OptF64 maybe_fraction_lost;
  std::string id;
  OptText local_id;
  OptF64 round_trip_time;
  OptF64 round_trip_time_measurements;
  std::uint64_t ssrc = 0;
  OptF64 maybe_total_round_trip_time;
  OptText maybe_transport_id;
  InboundRtpKind kind = InboundRtpKind::Audio;
  InboundRtpOptionalAttributes attributes;
  MetaInformation<InboundRtpOptionalAttributes> meta;

  // The empty record of a kind: empty id, SSRC 0, nothing else present.
  static InboundRtp default_for_kind(InboundRtpKind kind);

  friend bool operator==(const InboundRtp&, const InboundRtp&) = default;
};

struct OutboundAudioRtpOptionalAttributes {
  OptF64 maybe_timestamp;  // (no key)
  OptF64 maybe_bytes_sent;
  OptF64 maybe_packets_sent;
  OptF64 maybe_packets_lost;
  OptF64 maybe_header_bytes_sent;
  OptF64 maybe_retransmitted_packets_sent;
  OptF64 maybe_retransmitted_bytes_sent;
  OptF64 maybe_nack_count;
  OptF64 maybe_bits_sent_per_sec;     // (no key)
  OptF64 maybe_bytes_sent_per_sec;    // (no key)
  OptF64 maybe_packets_sent_per_sec;  // (no key)

  friend bool operator==(const OutboundAudioRtpOptionalAttributes&,
                         const OutboundAudioRtpOptionalAttributes&) = default;
};

// "outbound-rtp" with "kind" "audio".
struct OutboundAudioRtp {
  std::string id;
  double timestamp = 0;
  std::uint64_t ssrc = 0;
  OptText track_id;
  OptText maybe_transport_id;
  OptText maybe_codec_id;
  std::string media_type;  // kept as given, whatever the text
  OptText media_source_id;
  OptText remote_id;
  OutboundAudioRtpOptionalAttributes attributes;
  MetaInformation<OutboundAudioRtpOptionalAttributes> meta;

  friend bool operator==(const OutboundAudioRtp&, const OutboundAudioRtp&) = default;
};

struct OutboundVideoRtpOptionalAttributes {
  OptF64 maybe_packets_lost;
  OptF64 maybe_timestamp;  // (no key)
  OptF64 maybe_bytes_sent;
  OptF64 maybe_packets_sent;
  OptF64 maybe_header_bytes_sent;  // its key is the record's own: never filled by reading
  OptF64 maybe_frames_encoded;
  OptF64 maybe_qp_sum;
  OptF64 maybe_key_frames_encoded;
  OptF64 maybe_total_encode_time;
  OptF64 maybe_total_encoded_bytes_target;
  OptF64 maybe_total_packets_send_delay;
  OptF64 maybe_fir_count;
  OptF64 maybe_pli_count;
  OptF64 maybe_nack_count;
  OptF64 maybe_retransmitted_packets_sent;
  OptF64 maybe_retransmitted_bytes_sent;
  OptF64 maybe_frame_height;
  OptF64 maybe_frame_width;
  OptF64 maybe_quality_limitation_resolution_changes;
  OptF64 maybe_huge_frames_sent;
  OptText maybe_rid;
  OptF64 maybe_bits_sent_per_sec;       // (no key)
  OptF64 maybe_bytes_sent_per_sec;      // (no key)
  OptF64 maybe_frames_encoded_per_sec;  // (no key)
  OptF64 maybe_packets_sent_per_sec;    // (no key)
  OptF64 maybe_qp_sum_per_frame;        // (no key)
  OptF64 maybe_encode_time_per_frame;   // (no key)
  OptF64 maybe_rtp_stream_id;           // (no key)

  friend bool operator==(const OutboundVideoRtpOptionalAttributes&,
                         const OutboundVideoRtpOptionalAttributes&) = default;
};

// "outbound-rtp" with "kind" "video". The default value is the telemetry's empty record.
struct OutboundVideoRtp {
  double timestamp = 0;
  OptText maybe_codec_id;
  OptText maybe_encoder_implementation;
  OptF64 maybe_frames_per_second;
  OptF64 maybe_frames_sent;
  OptF64 maybe_header_bytes_sent;
  std::string id;
  OptText media_source_id;
  RtpMediaType media_type = RtpMediaType::Video;
  OptText maybe_quality_limitation_reason;
  OptF64 maybe_quality_limitation_resolution_changes;
  OptText maybe_remote_id;
  std::uint64_t ssrc = 0;
  OptText maybe_track_id;
  OptText maybe_transport_id;
  OutboundVideoRtpOptionalAttributes attributes;
  MetaInformation<OutboundVideoRtpOptionalAttributes> meta;

  friend bool operator==(const OutboundVideoRtp&, const OutboundVideoRtp&) = default;
};

// An "outbound-rtp" entry: its "kind" chooses the record and is not kept.
using OutboundRtp = std::variant<OutboundAudioRtp, OutboundVideoRtp>;

struct RemoteInboundRtpOptionalAttributes {
  OptF64 maybe_timestamp;  // (no key)
  OptF64 maybe_jitter_buffer_delay;
  OptF64 maybe_jitter_buffer_delay_emitted_count;
  OptF64 maybe_key_frames_decoded;
  OptF64 maybe_last_packet_received_timestamp;
  std::optional<RtpMediaType> maybe_media_type;
  OptF64 maybe_nack_count;
  OptF64 maybe_packets_received;
  OptF64 maybe_pli_count;
  OptF64 maybe_qp_sum;
  OptF64 maybe_total_decode_time;
  OptF64 maybe_total_inter_frame_delay;
  OptF64 maybe_total_squared_inter_frame_delay;
  OptText maybe_track_id;
  OptF64 maybe_frame_height;
  OptF64 maybe_frame_width;
  OptF64 maybe_frames_decoded;
  OptF64 maybe_frames_dropped;
  OptF64 maybe_frames_per_second;
  OptF64 maybe_frames_received;
  OptF64 maybe_header_bytes_received;
  OptF64 maybe_fir_count;
  OptF64 maybe_bytes_received;
  OptText maybe_decoder_implementation;
  OptF64 maybe_packets_lost;
  OptF64 maybe_jitter;
  OptF64 maybe_round_trip_time;
  OptF64 maybe_fraction_lost;
  OptF64 maybe_packets_lost_percentage;  // (no key)
  OptF64 maybe_packets_lost_per_sec;     // (no key)

  friend bool operator==(const RemoteInboundRtpOptionalAttributes&,
                         const RemoteInboundRtpOptionalAttributes&) = default;
};

// "remote-inbound-rtp": the remote receiver's reports on a stream we send.
struct RemoteInboundRtp {
  std::string id;
  double timestamp = 0;
  std::uint64_t ssrc = 0;
  InboundRtpKind kind = InboundRtpKind::Audio;
  OptText maybe_transport_id;
  OptText maybe_codec_id;
  std::string local_id;
  OptF64 maybe_total_round_trip_time;
  OptF64 maybe_round_trip_time_measurements;
  RemoteInboundRtpOptionalAttributes attributes;
  MetaInformation<RemoteInboundRtpOptionalAttributes> meta;

  static RemoteInboundRtp default_for_kind(InboundRtpKind kind);

  friend bool operator==(const RemoteInboundRtp&, const RemoteInboundRtp&) = default;
};

// "remote-outbound-rtp": the remote sender's reports on a stream we receive.
struct RemoteOutboundRtp {
  OptF64 maybe_bytes_sent;
  OptText maybe_codec_id;
  OptText maybe_id;
  OptText maybe_kind;  // kept as given, whatever the text
  OptText maybe_local_id;
  OptF64 maybe_packets_sent;
  OptF64 maybe_remote_timestamp;
  OptF64 maybe_reports_sent;
  OptF64 maybe_round_trip_time_measurements;
  std::optional<std::uint64_t> maybe_ssrc;
  OptF64 maybe_timestamp;
  OptF64 maybe_total_round_trip_time;
  OptText maybe_transport_id;

  friend bool operator==(const RemoteOutboundRtp&, const RemoteOutboundRtp&) = default;
};

struct MediaSourceAudioAttributes {
  OptF64 maybe_timestamp;  // (no key)
  OptF64 maybe_total_audio_energy;
  OptF64 maybe_audio_level;

  friend bool operator==(const MediaSourceAudioAttributes&,
                         const MediaSourceAudioAttributes&) = default;
};

// "media-source" with "kind" "audio".
struct MediaSourceAudio {
  std::string id;
  double timestamp = 0;
  OptF64 total_samples_duration;
  std::string track_identifier;
  MediaSourceAudioAttributes attributes;
  MetaInformation<MediaSourceAudioAttributes> meta;

  friend bool operator==(const MediaSourceAudio&, const MediaSourceAudio&) = default;
};

struct MediaSourceVideoAttributes {
  OptF64 maybe_timestamp;  // (no key)
  OptF64 maybe_frames_per_second;
  OptF64 maybe_width;
  OptF64 maybe_height;

  friend bool operator==(const MediaSourceVideoAttributes&,
                         const MediaSourceVideoAttributes&) = default;
};

// "media-source" with "kind" "video".
struct MediaSourceVideo {
  OptF64 frames;
  std::string id;
  double timestamp = 0;
  std::string track_identifier;
  MediaSourceVideoAttributes attributes;
  MetaInformation<MediaSourceVideoAttributes> meta;

  friend bool operator==(const MediaSourceVideo&, const MediaSourceVideo&) = default;
};

// A "media-source" entry: its "kind" chooses the record and is not kept.
using MediaSource = std::variant<MediaSourceAudio, MediaSourceVideo>;

// "media-playout": the audio playout path.
struct MediaPlayout {
  OptText maybe_id;
  OptText maybe_kind;  // kept as given, whatever the text
  OptF64 maybe_synthesized_samples_duration;
  OptF64 maybe_synthesized_samples_events;
  OptF64 maybe_timestamp;
  OptF64 maybe_total_playout_delay;
  OptF64 maybe_total_playout_count;
  OptF64 maybe_total_samples_duration;

  friend bool operator==(const MediaPlayout&, const MediaPlayout&) = default;
};

struct TrackAttributes {
  OptF64 maybe_timestamp;  // (no key)
  OptF64 maybe_jitter_buffer_delay;
  OptF64 maybe_jitter_buffer_emitted_count;
  OptF64 maybe_frames_received;
  OptF64 maybe_frames_decoded;
  OptF64 maybe_frame_height;
  OptF64 maybe_frame_width;
  OptF64 maybe_frames_sent;
  OptF64 maybe_frames_dropped;
  OptF64 maybe_jitter_buffer_delay_per_emitted_count;
  OptF64 maybe_total_audio_energy;
  OptF64 maybe_total_samples_received;
  OptF64 maybe_concealed_samples;
  OptF64 maybe_interruption_count;
  OptF64 maybe_interruption_duration;
  OptF64 maybe_silent_concealed_samples;
  OptF64 maybe_inserted_samples_for_deceleration;
  OptF64 maybe_removed_samples_for_acceleration;
  OptF64 maybe_audio_level;
  OptF64 maybe_concealment_events;

  friend bool operator==(const TrackAttributes&, const TrackAttributes&) = default;
};

// "track": one local or remote media track.
struct Track {
  bool detached = false;
  bool ended = false;
  OptF64 huge_frames_sent;
  std::string id;
  std::optional<TrackKind> kind;
  OptText media_source_id;
  bool remote_source = false;
  double timestamp = 0;
  std::string track_identifier;
  TrackAttributes attributes;
  MetaInformation<TrackAttributes> meta;

  friend bool operator==(const Track&, const Track&) = default;
};

// "stream": a media stream and the report ids of its tracks' entries.
struct Stream {
  std::string id;
  std::string stream_identifier;
  double timestamp = 0;
  std::vector<std::string> track_ids;
  MetaInformation<double> meta;

  friend bool operator==(const Stream&, const Stream&) = default;
};

}  // namespace ploxa::stats
