// The mini data-logging stream: which attribute each metric name reads, per family.
#include "ploxa/telemetry/webrtc_stats.h"

#include <utility>

#include "ploxa/common_utils/fatal.h"

namespace ploxa::telemetry {

namespace {

using stats::OptF64;

// Pairs a metric name with a pointer to the member that holds its value, so a family is described
// by a table and one flatten serves them all. Only OptF64 members fit. The names are views of
// string literals, which live as long as the program.
template <class Attr>
using Metric = std::pair<std::string_view, OptF64 Attr::*>;

using In = stats::InboundRtpOptionalAttributes;
// Row order is the order in which a stream's items come out. The name on the left is what the item
// carries and need not match the member: packetLossPct reads maybe_packets_lost_percentage.
constexpr Metric<In> kInboundAudio[] = {
    {"packetsLost", &In::maybe_packets_lost},
    {"packetsReceived", &In::maybe_packets_received},
    {"concealmentEvents", &In::maybe_concealment_events},
    {"totalSamplesReceived", &In::maybe_total_samples_received},
    {"bitsReceivedPerSec", &In::maybe_bits_received_per_sec},
    {"packetsReceivedPerSec", &In::maybe_packets_received_per_sec},
    {"packetsLostPerSec", &In::maybe_packets_lost_per_sec},
    {"packetLossPct", &In::maybe_packets_lost_percentage},
    {"jitter", &In::maybe_jitter},
    {"insertedSamplesForDeceleration", &In::maybe_inserted_samples_for_deceleration},
    {"removedSamplesForAcceleration", &In::maybe_removed_samples_for_acceleration},
    {"insertedSamplesForDecelerationPerSec", &In::maybe_inserted_samples_for_deceleration_per_sec},
    {"removedSamplesForAccelerationPerSec", &In::maybe_removed_samples_for_acceleration_per_sec},
    {"totalAudioEnergy", &In::maybe_total_audio_energy},
    {"silentConcealedSamples", &In::maybe_silent_concealed_samples},
    {"jitterBufferDelayPerEmittedCount", &In::maybe_jitter_buffer_delay_per_emitted_count},
};
// Uses the same attribute type as the audio table but adds frame, freeze and pause figures and
// leaves out the sample and concealment ones.
constexpr Metric<In> kInboundVideo[] = {
    {"packetsLost", &In::maybe_packets_lost},
    {"packetsReceived", &In::maybe_packets_received},
    {"framesDropped", &In::maybe_frames_dropped},
    {"frameHeight", &In::maybe_frame_height},
    {"frameWidth", &In::maybe_frame_width},
    {"keyFramesDecoded", &In::maybe_key_frames_decoded},
    {"pauseCount", &In::maybe_pause_count},
    {"freezeCount", &In::maybe_freeze_count},
    {"decodeTimePerFrame", &In::maybe_decode_time_per_frame},
    {"qpsumPerFrame", &In::maybe_qp_sum_per_frame},
    {"framesDecodedPerSec", &In::maybe_frames_decoded_per_sec},
    {"keyFramesDecodedPerSec", &In::maybe_key_frames_decoded_per_sec},
    {"bitsReceivedPerSec", &In::maybe_bits_received_per_sec},
    {"jitterBufferDelayPerEmittedCount", &In::maybe_jitter_buffer_delay_per_emitted_count},
    {"qpsumPerFrame", &In::maybe_qp_sum_per_frame},
    {"packetsReceivedPerSec", &In::maybe_packets_received_per_sec},
    {"packetsLostPerSec", &In::maybe_packets_lost_per_sec},
    {"packetLossPct", &In::maybe_packets_lost_percentage},
    {"jitter", &In::maybe_jitter},
    {"totalPausesDuration", &In::maybe_total_pauses_duration},
    {"totalFreezesDuration", &In::maybe_total_freezes_duration},
};
using OutA = stats::OutboundAudioRtpOptionalAttributes;
// Outbound audio and video have separate attribute types, so a row cannot be shared between the
// two tables even where the names agree, as with packetsSent.
constexpr Metric<OutA> kOutboundAudio[] = {
    {"packetsSent", &OutA::maybe_packets_sent},
    {"packetsLost", &OutA::maybe_packets_lost},
    {"nackCount", &OutA::maybe_nack_count},
    {"packetsSentPerSec", &OutA::maybe_packets_sent_per_sec},
    {"bitsSentPerSec", &OutA::maybe_bits_sent_per_sec},
};
using OutV = stats::OutboundVideoRtpOptionalAttributes;
constexpr Metric<OutV> kOutboundVideo[] = {
    {"packetsSent", &OutV::maybe_packets_sent},
    {"packetsLost", &OutV::maybe_packets_lost},
    {"nackCount", &OutV::maybe_nack_count},
    {"pliCount", &OutV::maybe_pli_count},
    {"firCount", &OutV::maybe_fir_count},
    {"frameHeight", &OutV::maybe_frame_height},
    {"frameWidth", &OutV::maybe_frame_width},
    {"hugeFramesSent", &OutV::maybe_huge_frames_sent},
    {"keyFramesEncoded", &OutV::maybe_key_frames_encoded},
    {"rtpStreamID", &OutV::maybe_rtp_stream_id},
    {"qpsumPerFrame", &OutV::maybe_qp_sum_per_frame},
    {"encodeTimePerFrame", &OutV::maybe_encode_time_per_frame},
    {"packetsSentPerSec", &OutV::maybe_packets_sent_per_sec},
    {"bitsSentPerSec", &OutV::maybe_bits_sent_per_sec},
    {"framesEncodedPerSec", &OutV::maybe_frames_encoded_per_sec},
};
using Tr = stats::TrackAttributes;
// Both receiver-track tables read TrackAttributes; the interruption figures are listed for audio
// only.
constexpr Metric<Tr> kAudioReceiverTrack[] = {
    {"interruptionCount", &Tr::maybe_interruption_count},
    {"totalInterruptionDuration", &Tr::maybe_interruption_duration},
    {"jitterBufferDelayPerEmittedCount", &Tr::maybe_jitter_buffer_delay_per_emitted_count},
};
// With a single row, this family gives one item per track.
constexpr Metric<Tr> kVideoReceiverTrack[] = {
    {"jitterBufferDelayPerEmittedCount", &Tr::maybe_jitter_buffer_delay_per_emitted_count},
};
using MsA = stats::MediaSourceAudioAttributes;
constexpr Metric<MsA> kMediaSourceAudio[] = {
    {"audioLevel", &MsA::maybe_audio_level},
    {"totalAudioEnergy", &MsA::maybe_total_audio_energy},
};
using MsV = stats::MediaSourceVideoAttributes;
// The names here are plain width and height, unlike frameWidth and frameHeight in the RTP video
// tables.
constexpr Metric<MsV> kMediaSourceVideo[] = {
    {"width", &MsV::maybe_width},
    {"height", &MsV::maybe_height},
    {"framesPerSecond", &MsV::maybe_frames_per_second},
};
using RIn = stats::RemoteInboundRtpOptionalAttributes;
// Serves both the audio and the video remote-inbound families. fractionLost and packetLossPct are
// read from separate members; neither is worked out from the other here.
constexpr Metric<RIn> kWebrtcRemoteInbound[] = {
    {"packetsLost", &RIn::maybe_packets_lost},
    {"roundTripTime", &RIn::maybe_round_trip_time},
    {"jitter", &RIn::maybe_jitter},
    {"fractionLost", &RIn::maybe_fraction_lost},
    {"packetLossPct", &RIn::maybe_packets_lost_percentage},
    {"packetsLostPerSec", &RIn::maybe_packets_lost_per_sec},
};

// Writes one item for each pairing of stream and table row, with all rows of one stream together.
// Two streams against the five rows of kOutboundAudio give ten items. N is deduced from the array,
// so a new row needs no count changed elsewhere. Streams come in the map's own iteration order,
// and an empty map gives an empty vector.
template <class Attr, std::size_t N>
std::vector<StreamBasedMiniLoggingDataStreamItem> flatten(const stats::MetaInformation<Attr>& meta,
                                                          const Metric<Attr> (&metrics)[N]) {
  std::vector<StreamBasedMiniLoggingDataStreamItem> items;
  // This is the exact final size, so the pushes below do not reallocate.
  items.reserve(meta.stream_id_map.size() * N);
  for (const auto& [stream_id, attributes] : meta.stream_id_map) {
    for (const auto& [name, member] : metrics) {
      // The value is added whether or not the member holds one, so a reader meets the same set of
      // names for each stream and has to handle absent values.
      items.push_back({attributes.*member, stream_id, name});
    }
  }
  return items;
}

}  // namespace

// Picks the stream map and the table that belong to the family. flatten deduces Attr from both
// arguments, so pairing a map with a table for another attribute type does not compile. A table
// for the wrong family with the same type, such as audio for video inbound, would compile, so
// check those by eye.
std::vector<StreamBasedMiniLoggingDataStreamItem> get_stream_based_mini_data_logging_stream(
    const WebRtcStats& s, DataFamily family) {
  switch (family) {
    case DataFamily::OutboundRtpAudio:
      return flatten(s.outbound_rtp_audio.meta, kOutboundAudio);
    case DataFamily::OutboundRtpVideo:
      return flatten(s.outbound_rtp_video.meta, kOutboundVideo);
    case DataFamily::InboundRtpAudio:
      return flatten(s.inbound_rtp_audio.meta, kInboundAudio);
    case DataFamily::InboundRtpVideo:
      return flatten(s.inbound_rtp_video.meta, kInboundVideo);
    case DataFamily::AudioReceiverTrack:
      return flatten(s.track_audio_receiver.meta, kAudioReceiverTrack);
    case DataFamily::VideoReceiverTrack:
      return flatten(s.track_video_receiver.meta, kVideoReceiverTrack);
    case DataFamily::MediaSourceAudio:
      return flatten(s.media_source_audio.meta, kMediaSourceAudio);
    case DataFamily::MediaSourceVideo:
      return flatten(s.media_source_video.meta, kMediaSourceVideo);
    case DataFamily::RemoteInboundRtpVideo:
      // Remote-inbound video and audio differ only in the map they read.
      return flatten(s.remote_inbound_rtp_video.meta, kWebrtcRemoteInbound);
    case DataFamily::RemoteInboundRtpAudio:
      return flatten(s.remote_inbound_rtp_audio.meta, kWebrtcRemoteInbound);
    // Nothing is returned on this path, so it relies on fatal not coming back. A new family with
    // meta information needs its own case above, or asking for it ends up here.
    default:
      common_utils::fatal("statistics stream family outside the ten that have meta information");
  }
}

}  // namespace ploxa::telemetry
