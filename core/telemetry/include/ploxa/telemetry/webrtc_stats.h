// `WebRtcStats`: one connection's statistics organised by report kind, and the mini
// data-logging stream that flattens one family of it into (stream, metric, value) items.
//
// Each record's per-stream table (`meta.stream_id_map`) maps a stream id to that stream's
// figures. A data store keeps two sets: the current read's figures and the last cumulative
// values (connection_datastore.h). Plain values; owned by their data store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ploxa/stats/report.h"
#include "ploxa/telemetry/records.h"

namespace ploxa::telemetry {

struct WebRtcStats {
  stats::CandidatePair candidate_pair;
  stats::InboundRtp inbound_rtp_audio =
      stats::InboundRtp::default_for_kind(stats::InboundRtpKind::Audio);
  stats::InboundRtp inbound_rtp_video =
      stats::InboundRtp::default_for_kind(stats::InboundRtpKind::Video);
  stats::OutboundAudioRtp outbound_rtp_audio;
  stats::OutboundVideoRtp outbound_rtp_video;
  stats::Transport transport;
  stats::Track track_audio_receiver = track_of(stats::TrackKind::Audio);
  stats::Track track_video_sender = track_of(stats::TrackKind::Video);
  stats::Track track_video_receiver = track_of(stats::TrackKind::Video);
  stats::MediaSourceAudio media_source_audio;
  stats::MediaSourceVideo media_source_video;
  stats::RemoteInboundRtp remote_inbound_rtp_video =
      stats::RemoteInboundRtp::default_for_kind(stats::InboundRtpKind::Video);
  stats::RemoteInboundRtp remote_inbound_rtp_audio =
      stats::RemoteInboundRtp::default_for_kind(stats::InboundRtpKind::Audio);
  stats::LocalCandidate local_candidate;
  stats::LocalCandidate remote_candidate;

 private:
  static stats::Track track_of(stats::TrackKind kind) {
    stats::Track track;
    track.kind = kind;
    return track;
  }
};

struct StreamBasedMiniLoggingDataStreamItem {
  std::optional<double> value;
  std::string stream_id;
  std::string_view metric;
};

// The ten families with per-stream figures, in the order the data store records them.
inline constexpr DataFamily kStreamFamilies[] = {
    DataFamily::InboundRtpAudio,       DataFamily::InboundRtpVideo,
    DataFamily::OutboundRtpVideo,      DataFamily::OutboundRtpAudio,
    DataFamily::AudioReceiverTrack,    DataFamily::VideoReceiverTrack,
    DataFamily::RemoteInboundRtpVideo, DataFamily::RemoteInboundRtpAudio,
    DataFamily::MediaSourceAudio,      DataFamily::MediaSourceVideo};

// One item per stream and metric of `family` (one of the ten above; any other is a broken
// invariant and aborts). Items of absent attributes carry no value.
std::vector<StreamBasedMiniLoggingDataStreamItem> get_stream_based_mini_data_logging_stream(
    const WebRtcStats& stats, DataFamily family);

}  // namespace ploxa::telemetry
