// The RTP-stream records, each described once, with their readers, writers and debug forms.
#include "describe.h"

namespace ploxa::stats {
namespace detail {
namespace {

// The member name is the identifier itself, so it cannot drift from the struct.
#define KEY(m, key) keyed<&R::m>(#m, key)
// All three row macros reach the record through R, an alias that each table's lambda declares, so
// they work only where such a using line is in scope. The adapter here goes to keyed as a template
// argument beside the member pointer, so the value is converted by it; KEY passes none and leaves
// the choice to the default.
#define KEY_AS(m, adapter, key) keyed<&R::m, adapter>(#m, key)
// Gives the row a member name but no JSON key. The member stays listed in the table, which
// debug_string uses too, yet there is no name under which an object could supply it or receive it.
#define NO_KEY(m) unkeyed<&R::m>(#m)

using OptionalKind = wj::OptionalOf<KindReader>;
using OptionalMediaType = wj::OptionalOf<MediaTypeReader>;

// One half of an inbound record: read_inbound_rtp passes this table as the group beside
// kInboundRtp, so its keys sit in the same flat JSON object as id and ssrc. Check both tables
// before adding a key, because one named in both goes to the record's own member and not to the
// one here.
constexpr auto kInboundRtpAttributes = [] {
  using R = InboundRtpOptionalAttributes;
  // A per-second member name does not tell whether it has a key: maybe_frames_decoded_per_sec is
  // read from decodedFramesPerSec, while maybe_packets_received_per_sec has none. The timestamp is
  // keyed here, unlike in the other groups, because kInboundRtp has no timestamp row; without this
  // one the value would be lost.
  return table<R>(
      "InboundRtpOptionalAttributes", kObjectOnly,
      KEY(maybe_inserted_samples_for_deceleration_per_sec, "insertedSamplesForDecelerationPerSec"),
      KEY(maybe_removed_samples_for_acceleration_per_sec, "removedSamplesForAccelerationPerSec"),
      KEY(maybe_inserted_samples_for_deceleration, "insertedSamplesForDeceleration"),
      KEY(maybe_removed_samples_for_acceleration, "removedSamplesForAcceleration"),
      KEY(maybe_total_audio_energy, "totalAudioEnergy"), KEY(maybe_bytes_received, "bytesReceived"),
      KEY(maybe_packets_received, "packetsReceived"),
      KEY(maybe_header_bytes_received, "headerBytesReceived"),
      KEY(maybe_received_fec_packet_count, "fecPacketsReceived"),
      KEY(maybe_discarded_fec_packet_count, "fecPacketsDiscarded"),
      KEY(maybe_qp_sum_per_frame, "qpsumPerFrame"), KEY(maybe_packets_lost, "packetsLost"),
      KEY(maybe_frames_dropped, "framesDropped"),
      KEY_AS(maybe_frame_width, OptionalWhole, "frameWidth"),
      KEY_AS(maybe_frame_height, OptionalWhole, "frameHeight"),
      KEY(maybe_estimated_playout_timestamp, "estimatedPlayoutTimestamp"),
      KEY(maybe_jitter, "jitter"), KEY(maybe_decode_time_per_frame, "decodeTimePerFrame"),
      KEY(maybe_key_frames_decoded_per_sec, "keyFramesDecodedFramesPerSec"),
      KEY(maybe_frames_decoded_per_sec, "decodedFramesPerSec"),
      NO_KEY(maybe_packets_received_per_sec), NO_KEY(maybe_packets_lost_per_sec),
      NO_KEY(maybe_packets_lost_percentage), NO_KEY(maybe_bytes_received_per_sec),
      NO_KEY(maybe_bits_received_per_sec), NO_KEY(maybe_header_bytes_received_per_sec),
      KEY(maybe_concealment_events, "concealmentEvents"),
      KEY(maybe_jitter_buffer_emitted_count, "jitterBufferEmittedCount"),
      KEY(maybe_total_samples_received, "totalSamplesReceived"),
      KEY(maybe_jitter_buffer_delay, "jitterBufferDelay"),
      KEY(maybe_concealed_samples, "concealedSamples"),
      KEY(maybe_silent_concealed_samples, "silentConcealedSamples"),
      KEY(maybe_audio_level, "audioLevel"),
      KEY(maybe_jitter_buffer_delay_per_emitted_count, "jitterBufferDelayPerEmittedCount"),
      KEY(maybe_qp_sum, "qpSum"), KEY(maybe_pli_count, "pliCount"),
      KEY(maybe_fir_count, "firCount"), KEY(maybe_nack_count, "nackCount"),
      KEY(maybe_frames_decoded, "framesDecoded"), KEY(maybe_frames_received, "framesReceived"),
      KEY(maybe_pause_count, "pauseCount"), KEY(maybe_freeze_count, "freezeCount"),
      KEY(maybe_total_pauses_duration, "totalPausesDuration"),
      KEY(maybe_total_freezes_duration, "totalFreezesDuration"),
      KEY(maybe_key_frames_decoded, "keyFramesDecoded"),
      KEY(maybe_last_packet_received_timestamp, "lastPacketReceivedTimestamp"),
      KEY(maybe_total_decode_time, "totalDecodeTime"),
      KEY(maybe_total_inter_frame_delay, "totalInterFrameDelay"),
      KEY(maybe_timestamp, "timestamp"));
}();

// attributes has no key because its fields are not nested under one: the group table finds them in
// this same object. Each table that is paired with a group has this row.
constexpr auto kInboundRtp = [] {
  using R = InboundRtp;
  return table<R>("InboundRtp", kObjectOnly, KEY(maybe_codec_id, "codecId"),
                  KEY(maybe_fraction_lost, "fractionLost"), KEY(id, "id"), KEY(local_id, "localId"),
                  KEY(round_trip_time, "roundTripTime"),
                  KEY(round_trip_time_measurements, "roundTripTimeMeasurements"), KEY(ssrc, "ssrc"),
                  KEY(maybe_total_round_trip_time, "totalRoundTripTime"),
                  KEY(maybe_transport_id, "transportId"), KEY_AS(kind, KindReader, "kind"),
                  NO_KEY(attributes), NO_KEY(meta));
}();

// The bit, byte and packet rates carry no key, so JSON delivers totals such as bytesSent but not
// these. maybe_timestamp is keyless as well, since kOutboundAudioRtp already owns the timestamp
// key.
constexpr auto kOutboundAudioRtpAttributes = [] {
  using R = OutboundAudioRtpOptionalAttributes;
  return table<R>("OutboundAudioRtpOptionalAttributes", kObjectOnly, NO_KEY(maybe_timestamp),
                  KEY(maybe_bytes_sent, "bytesSent"), KEY(maybe_packets_sent, "packetsSent"),
                  KEY(maybe_packets_lost, "packetsLost"),
                  KEY(maybe_header_bytes_sent, "headerBytesSent"),
                  KEY(maybe_retransmitted_packets_sent, "retransmittedPacketsSent"),
                  KEY(maybe_retransmitted_bytes_sent, "retransmittedBytesSent"),
                  KEY(maybe_nack_count, "nackCount"), NO_KEY(maybe_bits_sent_per_sec),
                  NO_KEY(maybe_bytes_sent_per_sec), NO_KEY(maybe_packets_sent_per_sec));
}();

// Neither this table nor the video one has a row for kind. The kind is expressed by which
// alternative the OutboundRtp variant holds: read_outbound_rtp settles it before using a table,
// and write_outbound_rtp adds it after the members.
constexpr auto kOutboundAudioRtp = [] {
  using R = OutboundAudioRtp;
  return table<R>("OutboundAudioRtp", kObjectOnly, KEY(id, "id"), KEY(timestamp, "timestamp"),
                  KEY(ssrc, "ssrc"), KEY(track_id, "trackId"),
                  KEY(maybe_transport_id, "transportId"), KEY(maybe_codec_id, "codecId"),
                  KEY(media_type, "mediaType"), KEY(media_source_id, "mediaSourceId"),
                  KEY(remote_id, "remoteId"), NO_KEY(attributes), NO_KEY(meta));
}();

// headerBytesSent is the one key that this group shares with kOutboundVideoRtp. An input value of
// 120 lands in OutboundVideoRtp::maybe_header_bytes_sent, not in the member of the same name here.
constexpr auto kOutboundVideoRtpAttributes = [] {
  using R = OutboundVideoRtpOptionalAttributes;
  return table<R>(
      "OutboundVideoRtpOptionalAttributes", kObjectOnly, KEY(maybe_packets_lost, "packetsLost"),
      NO_KEY(maybe_timestamp), KEY(maybe_bytes_sent, "bytesSent"),
      KEY(maybe_packets_sent, "packetsSent"), KEY(maybe_header_bytes_sent, "headerBytesSent"),
      KEY(maybe_frames_encoded, "framesEncoded"), KEY(maybe_qp_sum, "qpSum"),
      KEY(maybe_key_frames_encoded, "keyFramesEncoded"),
      KEY(maybe_total_encode_time, "totalEncodeTime"),
      KEY(maybe_total_encoded_bytes_target, "totalEncodedBytesTarget"),
      KEY(maybe_total_packets_send_delay, "totalPacketSendDelay"), KEY(maybe_fir_count, "firCount"),
      KEY(maybe_pli_count, "pliCount"), KEY(maybe_nack_count, "nackCount"),
      KEY(maybe_retransmitted_packets_sent, "retransmittedPacketsSent"),
      KEY(maybe_retransmitted_bytes_sent, "retransmittedBytesSent"),
      KEY_AS(maybe_frame_height, OptionalWhole, "frameHeight"),
      KEY_AS(maybe_frame_width, OptionalWhole, "frameWidth"),
      KEY(maybe_quality_limitation_resolution_changes, "qualityLimitationResolutionChanges"),
      KEY(maybe_huge_frames_sent, "hugeFramesSent"), KEY(maybe_rid, "rid"),
      NO_KEY(maybe_bits_sent_per_sec), NO_KEY(maybe_bytes_sent_per_sec),
      NO_KEY(maybe_frames_encoded_per_sec), NO_KEY(maybe_packets_sent_per_sec),
      NO_KEY(maybe_qp_sum_per_frame), NO_KEY(maybe_encode_time_per_frame),
      NO_KEY(maybe_rtp_stream_id));
}();

// maybe_quality_limitation_resolution_changes exists in this record and in its group under two
// keys: qualityLimitedReasonResolutionChanges here, qualityLimitationResolutionChanges there. The
// two values are read and written independently, and giving both the same key would make them
// collide.
constexpr auto kOutboundVideoRtp = [] {
  using R = OutboundVideoRtp;
  return table<R>(
      "OutboundVideoRtp", kObjectOnly, KEY(timestamp, "timestamp"), KEY(maybe_codec_id, "codecId"),
      KEY(maybe_encoder_implementation, "encoderImplementation"),
      KEY(maybe_frames_per_second, "framesPerSecond"), KEY(maybe_frames_sent, "framesSent"),
      KEY(maybe_header_bytes_sent, "headerBytesSent"), KEY(id, "id"),
      KEY(media_source_id, "mediaSourceId"), KEY_AS(media_type, MediaTypeReader, "mediaType"),
      KEY(maybe_quality_limitation_reason, "qualityLimitationReason"),
      KEY(maybe_quality_limitation_resolution_changes, "qualityLimitedReasonResolutionChanges"),
      KEY(maybe_remote_id, "remoteId"), KEY(ssrc, "ssrc"), KEY(maybe_track_id, "trackId"),
      KEY(maybe_transport_id, "transportId"), NO_KEY(attributes), NO_KEY(meta));
}();
// Each pair holds the other accepted spelling first and the table's key second. Aliases reach only
// the reader: qualityLimitedReason fills maybe_quality_limitation_reason, and write_outbound_rtp
// then emits it as qualityLimitationReason.
constexpr Alias kOutboundVideoAliases[] = {{"qualityLimitedReason", "qualityLimitationReason"}};

// roundTripTime and fractionLost belong to the group here, while kInboundRtp keeps them in the
// record itself. Frame width and height use plain KEY and not OptionalWhole, so a change to that
// adapter does not reach this table.
constexpr auto kRemoteInboundRtpAttributes = [] {
  using R = RemoteInboundRtpOptionalAttributes;
  return table<R>(
      "RemoteInboundRtpOptionalAttributes", kObjectOnly, NO_KEY(maybe_timestamp),
      KEY(maybe_jitter_buffer_delay, "jitterBufferDelay"),
      KEY(maybe_jitter_buffer_delay_emitted_count, "jitterBufferEmittedCount"),
      KEY(maybe_key_frames_decoded, "keyFramesDecoded"),
      KEY(maybe_last_packet_received_timestamp, "lastPacketReceivedTimestamp"),
      KEY_AS(maybe_media_type, OptionalMediaType, "mediaType"), KEY(maybe_nack_count, "nackCount"),
      KEY(maybe_packets_received, "packetsReceived"), KEY(maybe_pli_count, "pliCount"),
      KEY(maybe_qp_sum, "qpSum"), KEY(maybe_total_decode_time, "totalDecodeTime"),
      KEY(maybe_total_inter_frame_delay, "totalInterFrameDelay"),
      KEY(maybe_total_squared_inter_frame_delay, "totalSquaredInterFrameDelay"),
      KEY(maybe_track_id, "trackId"), KEY(maybe_frame_height, "frameHeight"),
      KEY(maybe_frame_width, "frameWidth"), KEY(maybe_frames_decoded, "framesDecoded"),
      KEY(maybe_frames_dropped, "framesDropped"), KEY(maybe_frames_per_second, "framesPerSecond"),
      KEY(maybe_frames_received, "framesReceived"),
      KEY(maybe_header_bytes_received, "headerBytesReceived"), KEY(maybe_fir_count, "firCount"),
      KEY(maybe_bytes_received, "bytesReceived"),
      KEY(maybe_decoder_implementation, "decoderImplementation"),
      KEY(maybe_packets_lost, "packetsLost"), KEY(maybe_jitter, "jitter"),
      KEY(maybe_round_trip_time, "roundTripTime"), KEY(maybe_fraction_lost, "fractionLost"),
      NO_KEY(maybe_packets_lost_percentage), NO_KEY(maybe_packets_lost_per_sec));
}();
// Both targets are rows of the attributes table, not of kRemoteInboundRtp, since one alias list
// serves a record and its group together. A record read from either alternative spelling is
// written back with totalDecodeTime or jitterBufferEmittedCount.
constexpr Alias kRemoteInboundAliases[] = {
    {"totalDeecodeTime", "totalDecodeTime"},
    {"jitterBufferDelayEmittedCount", "jitterBufferEmittedCount"}};

// Here kind is an ordinary member with its own row, unlike in the outbound records, so one struct
// serves both kinds and no variant is involved.
constexpr auto kRemoteInboundRtp = [] {
  using R = RemoteInboundRtp;
  return table<R>("RemoteInboundRtp", kObjectOnly, KEY(id, "id"), KEY(timestamp, "timestamp"),
                  KEY(ssrc, "ssrc"), KEY_AS(kind, KindReader, "kind"),
                  KEY(maybe_transport_id, "transportId"), KEY(maybe_codec_id, "codecId"),
                  KEY(local_id, "localId"), KEY(maybe_total_round_trip_time, "totalRoundTripTime"),
                  KEY(maybe_round_trip_time_measurements, "roundTripTimeMeasurements"),
                  NO_KEY(attributes), NO_KEY(meta));
}();

// With no attributes group, this record goes through read_plain and write_plain. The three tables
// used that way are marked kObjectOrArray; those joined with a group are kObjectOnly, because keys
// are divided between two tables by name and a bare list of values carries no names.
constexpr auto kRemoteOutboundRtp = [] {
  using R = RemoteOutboundRtp;
  return table<R>(
      "RemoteOutboundRtp", kObjectOrArray, KEY(maybe_bytes_sent, "bytesSent"),
      KEY(maybe_codec_id, "codecId"), KEY(maybe_id, "id"), KEY(maybe_kind, "kind"),
      KEY(maybe_local_id, "localId"), KEY(maybe_packets_sent, "packetsSent"),
      KEY(maybe_remote_timestamp, "remoteTimestamp"), KEY(maybe_reports_sent, "reportsSent"),
      KEY(maybe_round_trip_time_measurements, "roundTripTimeMeasurements"), KEY(maybe_ssrc, "ssrc"),
      KEY(maybe_timestamp, "timestamp"), KEY(maybe_total_round_trip_time, "totalRoundTripTime"),
      KEY(maybe_transport_id, "transportId"));
}();

constexpr auto kMediaSourceAudioAttributes = [] {
  using R = MediaSourceAudioAttributes;
  return table<R>("MediaSourceAudioAttributes", kObjectOnly, NO_KEY(maybe_timestamp),
                  KEY(maybe_total_audio_energy, "totalAudioEnergy"),
                  KEY(maybe_audio_level, "audioLevel"));
}();

// Like the outbound tables, this one has no row for kind: read_media_source has already used it to
// choose between audio and video, and write_media_source restores it from the variant.
constexpr auto kMediaSourceAudio = [] {
  using R = MediaSourceAudio;
  return table<R>("MediaSourceAudio", kObjectOnly, KEY(id, "id"), KEY(timestamp, "timestamp"),
                  KEY(total_samples_duration, "totalSamplesDuration"),
                  KEY(track_identifier, "trackIdentifier"), NO_KEY(attributes), NO_KEY(meta));
}();

// The keys are width and height, without the frame prefix that the RTP and track tables use,
// though the values pass through the same OptionalWhole adapter.
constexpr auto kMediaSourceVideoAttributes = [] {
  using R = MediaSourceVideoAttributes;
  return table<R>("MediaSourceVideoAttributes", kObjectOnly, NO_KEY(maybe_timestamp),
                  KEY(maybe_frames_per_second, "framesPerSecond"),
                  KEY_AS(maybe_width, OptionalWhole, "width"),
                  KEY_AS(maybe_height, OptionalWhole, "height"));
}();

constexpr auto kMediaSourceVideo = [] {
  using R = MediaSourceVideo;
  return table<R>("MediaSourceVideo", kObjectOnly, KEY(frames, "frames"), KEY(id, "id"),
                  KEY(timestamp, "timestamp"), KEY(track_identifier, "trackIdentifier"),
                  NO_KEY(attributes), NO_KEY(meta));
}();

// The array form has no keys, so values there are told apart by position alone. Treat the row
// order as part of the format: inserting or moving a row changes what an existing array means.
constexpr auto kMediaPlayout = [] {
  using R = MediaPlayout;
  return table<R>("MediaPlayout", kObjectOrArray, KEY(maybe_id, "id"), KEY(maybe_kind, "kind"),
                  KEY(maybe_synthesized_samples_duration, "synthesizedSamplesDuration"),
                  KEY(maybe_synthesized_samples_events, "synthesizedSamplesEvents"),
                  KEY(maybe_timestamp, "timestamp"),
                  KEY(maybe_total_playout_delay, "totalPlayoutDelay"),
                  KEY(maybe_total_playout_count, "totalPlayoutCount"),
                  KEY(maybe_total_samples_duration, "totalSamplesDuration"));
}();

// jitterBufferDelayPerEmittedCount is taken from the input as it stands. Nothing here derives it
// from jitterBufferDelay and jitterBufferEmittedCount, so the three can disagree if the sender's
// figures do.
constexpr auto kTrackAttributes = [] {
  using R = TrackAttributes;
  return table<R>(
      "TrackAttributes", kObjectOnly, NO_KEY(maybe_timestamp),
      KEY(maybe_jitter_buffer_delay, "jitterBufferDelay"),
      KEY(maybe_jitter_buffer_emitted_count, "jitterBufferEmittedCount"),
      KEY(maybe_frames_received, "framesReceived"), KEY(maybe_frames_decoded, "framesDecoded"),
      KEY_AS(maybe_frame_height, OptionalWhole, "frameHeight"),
      KEY_AS(maybe_frame_width, OptionalWhole, "frameWidth"), KEY(maybe_frames_sent, "framesSent"),
      KEY(maybe_frames_dropped, "framesDropped"),
      KEY(maybe_jitter_buffer_delay_per_emitted_count, "jitterBufferDelayPerEmittedCount"),
      KEY(maybe_total_audio_energy, "totalAudioEnergy"),
      KEY(maybe_total_samples_received, "totalSamplesReceived"),
      KEY(maybe_concealed_samples, "concealedSamples"),
      KEY(maybe_interruption_count, "interruptionCount"),
      KEY(maybe_interruption_duration, "interruptionDuration"),
      KEY(maybe_silent_concealed_samples, "silentConcealedSamples"),
      KEY(maybe_inserted_samples_for_deceleration, "insertedSamplesForDeceleration"),
      KEY(maybe_removed_samples_for_acceleration, "removedSamplesForAcceleration"),
      KEY(maybe_audio_level, "audioLevel"), KEY(maybe_concealment_events, "concealmentEvents"));
}();
// The alternative spelling fills TrackAttributes::maybe_concealed_samples, a member of the group.
// write_track knows nothing of aliases and emits concealedSamples.
constexpr Alias kTrackAliases[] = {{"concaledSamples", "concealedSamples"}};

// kind uses the optional wrapper around KindReader because the member itself is optional, whereas
// the inbound and remote inbound records use KindReader directly.
constexpr auto kTrack = [] {
  using R = Track;
  return table<R>("Track", kObjectOnly, KEY(detached, "detached"), KEY(ended, "ended"),
                  KEY(huge_frames_sent, "hugeFramesSent"), KEY(id, "id"),
                  KEY_AS(kind, OptionalKind, "kind"), KEY(media_source_id, "mediaSourceId"),
                  KEY(remote_source, "remoteSource"), KEY(timestamp, "timestamp"),
                  KEY(track_identifier, "trackIdentifier"), NO_KEY(attributes), NO_KEY(meta));
}();

constexpr auto kStream = [] {
  using R = Stream;
  return table<R>("Stream", kObjectOrArray, KEY(id, "id"),
                  KEY(stream_identifier, "streamIdentifier"), KEY(timestamp, "timestamp"),
                  KEY(track_ids, "trackIds"), NO_KEY(meta));
}();

#undef KEY
#undef KEY_AS
#undef NO_KEY

// Reads one flat object into a record and its attributes member in a single pass over both tables.
// T must be default constructible and have a member called attributes. The template does not tie G
// to that member's type, so the caller has to pass the group table that belongs to the record, as
// with kTrack and kTrackAttributes.
template <class T, std::size_t N, class G, std::size_t M>
wj::Status read_with_group(wj::Cursor c, const Table<T, N>& own, const Table<G, M>& group, T& out,
                           std::span<const Alias> aliases = {}) {
  // Filling a local and moving it out only on success keeps out unchanged when a read fails
  // partway, for example on a wrong type after several good members.
  T record{};
  // Named, not a temporary, because its address is passed on the next line and must stay valid
  // until read_grouped returns.
  const wj::RecordInfo group_info = group.info();
  wj::Status s = read_grouped(c, own.info(), &record, &group_info, &record.attributes, aliases);
  if (s) out = std::move(record);
  return s;
}

// A record and its group in one object. Where both name a key, reading fills the record's own
// member, so that one is written.
template <class T, std::size_t N, class G, std::size_t M>
void write_with_group(const Table<T, N>& own, const Table<G, M>& group, const T& in,
                      nlohmann::json& out) {
  // The order decides who wins a shared key, because update replaces a value already present. With
  // 100 in the video group's maybe_header_bytes_sent and 120 in the record's own, headerBytesSent
  // ends as 120; merging the group last would give 100.
  wj::write_record(group.info(), &in.attributes, out);
  nlohmann::json members;
  wj::write_record(own.info(), &in, members);
  // update leaves alone the keys of out that members does not name, so the group's other fields
  // survive the merge.
  out.update(members);
}

}  // namespace

wj::Status read_inbound_rtp(wj::Cursor c, InboundRtp& out) {
  return read_with_group(c, kInboundRtp, kInboundRtpAttributes, out);
}

// Settles the kind before reading a member, because the two kinds need different table pairs and
// target structs. If the kind cannot be determined, its error is returned and out keeps its old
// value.
wj::Status read_outbound_rtp(wj::Cursor c, OutboundRtp& out) {
  wj::Result<KindChoice> choice = read_kind_choice(c, "OutboundRtp");
  if (!choice) return std::move(choice).error();
  // rest points into choice, so choice has to outlive the reads below, which it does as a local of
  // the whole function. When read_kind_choice hands back a node, the members are read from that
  // node; otherwise they are read from the original cursor.
  const wj::Node* rest = choice->rest ? &*choice->rest : nullptr;
  wj::Cursor members = rest != nullptr ? c.child(*rest) : c;
  // Index 0 is audio and everything else falls through to video, so a third kind would need its
  // own branch.
  if (choice->index == 0) {
    OutboundAudioRtp audio;
    wj::Status s = read_with_group(members, kOutboundAudioRtp, kOutboundAudioRtpAttributes, audio);
    // The assignment switches the variant to the audio alternative, so it waits for success; after
    // a failed read out still holds whatever it held before.
    if (s) out = std::move(audio);
    return s;
  }
  OutboundVideoRtp video;
  wj::Status s = read_with_group(members, kOutboundVideoRtp, kOutboundVideoRtpAttributes, video,
                                 kOutboundVideoAliases);
  if (s) out = std::move(video);
  return s;
}

// The alias list is passed once and covers keys of both tables, so an alias for a member of the
// record itself would go in the same array.
wj::Status read_remote_inbound_rtp(wj::Cursor c, RemoteInboundRtp& out) {
  return read_with_group(c, kRemoteInboundRtp, kRemoteInboundRtpAttributes, out,
                         kRemoteInboundAliases);
}

wj::Status read_remote_outbound_rtp(wj::Cursor c, RemoteOutboundRtp& out) {
  return read_plain(c, kRemoteOutboundRtp, out);
}

// Follows the same steps as read_outbound_rtp: kind first, then the matching table pair, then the
// assignment to the variant on success. No aliases are passed for either kind of source.
wj::Status read_media_source(wj::Cursor c, MediaSource& out) {
  wj::Result<KindChoice> choice = read_kind_choice(c, "MediaSource");
  if (!choice) return std::move(choice).error();
  const wj::Node* rest = choice->rest ? &*choice->rest : nullptr;
  wj::Cursor members = rest != nullptr ? c.child(*rest) : c;
  if (choice->index == 0) {
    MediaSourceAudio audio;
    wj::Status s = read_with_group(members, kMediaSourceAudio, kMediaSourceAudioAttributes, audio);
    if (s) out = std::move(audio);
    return s;
  }
  MediaSourceVideo video;
  wj::Status s = read_with_group(members, kMediaSourceVideo, kMediaSourceVideoAttributes, video);
  if (s) out = std::move(video);
  return s;
}

wj::Status read_media_playout(wj::Cursor c, MediaPlayout& out) {
  return read_plain(c, kMediaPlayout, out);
}

wj::Status read_track(wj::Cursor c, Track& out) {
  return read_with_group(c, kTrack, kTrackAttributes, out, kTrackAliases);
}

wj::Status read_stream(wj::Cursor c, Stream& out) {
  return read_plain(c, kStream, out);
}

void write_inbound_rtp(const InboundRtp& in, nlohmann::json& out) {
  write_with_group(kInboundRtp, kInboundRtpAttributes, in, out);
}

// Writes whichever alternative the variant holds into one flat object, then adds the kind that the
// reader needs to choose a table pair.
void write_outbound_rtp(const OutboundRtp& in, nlohmann::json& out) {
  if (const auto* audio = std::get_if<OutboundAudioRtp>(&in)) {
    write_with_group(kOutboundAudioRtp, kOutboundAudioRtpAttributes, *audio, out);
  } else {
    // std::get throws std::bad_variant_access if the variant does not hold the video record, so a
    // new alternative needs a branch before this one.
    write_with_group(kOutboundVideoRtp, kOutboundVideoRtpAttributes, std::get<OutboundVideoRtp>(in),
                     out);
  }
  // Set last, so it replaces anything already stored under kind. The text is derived from the
  // position of the alternative in the variant, so reordering the alternatives changes the output;
  // audio belongs at 0 to agree with the reader.
  out["kind"] = std::string(audio_or_video(in.index()));
}

void write_remote_inbound_rtp(const RemoteInboundRtp& in, nlohmann::json& out) {
  write_with_group(kRemoteInboundRtp, kRemoteInboundRtpAttributes, in, out);
}

void write_remote_outbound_rtp(const RemoteOutboundRtp& in, nlohmann::json& out) {
  write_plain(kRemoteOutboundRtp, in, out);
}

void write_media_source(const MediaSource& in, nlohmann::json& out) {
  if (const auto* audio = std::get_if<MediaSourceAudio>(&in)) {
    write_with_group(kMediaSourceAudio, kMediaSourceAudioAttributes, *audio, out);
  } else {
    write_with_group(kMediaSourceVideo, kMediaSourceVideoAttributes, std::get<MediaSourceVideo>(in),
                     out);
  }
  // Neither source table writes kind, so without this line read_media_source would have nothing
  // from which to pick audio or video.
  out["kind"] = std::string(audio_or_video(in.index()));
}

void write_media_playout(const MediaPlayout& in, nlohmann::json& out) {
  write_plain(kMediaPlayout, in, out);
}

void write_track(const Track& in, nlohmann::json& out) {
  write_with_group(kTrack, kTrackAttributes, in, out);
}

void write_stream(const Stream& in, nlohmann::json& out) {
  write_plain(kStream, in, out);
}

}  // namespace detail

// Sets only kind; the other members keep what default construction gives them.
InboundRtp InboundRtp::default_for_kind(InboundRtpKind kind) {
  InboundRtp r;
  r.kind = kind;
  return r;
}

RemoteInboundRtp RemoteInboundRtp::default_for_kind(InboundRtpKind kind) {
  RemoteInboundRtp r;
  r.kind = kind;
  return r;
}

// Defines one debug_string overload that hands the record and its table to debug_record. The
// tables live in an unnamed namespace inside detail and cannot be named from another source file,
// so these definitions have to stay in this one.
#define DEBUG_FORM(type, table)                    \
  std::string debug_string(const type& v) {        \
    return detail::debug_record(detail::table, v); \
  }
// Groups have their own lines beside their records, so each can be printed alone. The variants
// OutboundRtp and MediaSource have none, as no single table describes them. A new record needs a
// table above and a line here.
DEBUG_FORM(InboundRtp, kInboundRtp)
DEBUG_FORM(InboundRtpOptionalAttributes, kInboundRtpAttributes)
DEBUG_FORM(OutboundAudioRtp, kOutboundAudioRtp)
DEBUG_FORM(OutboundAudioRtpOptionalAttributes, kOutboundAudioRtpAttributes)
DEBUG_FORM(OutboundVideoRtp, kOutboundVideoRtp)
DEBUG_FORM(OutboundVideoRtpOptionalAttributes, kOutboundVideoRtpAttributes)
DEBUG_FORM(RemoteInboundRtp, kRemoteInboundRtp)
DEBUG_FORM(RemoteInboundRtpOptionalAttributes, kRemoteInboundRtpAttributes)
DEBUG_FORM(RemoteOutboundRtp, kRemoteOutboundRtp)
DEBUG_FORM(MediaSourceAudio, kMediaSourceAudio)
DEBUG_FORM(MediaSourceAudioAttributes, kMediaSourceAudioAttributes)
DEBUG_FORM(MediaSourceVideo, kMediaSourceVideo)
DEBUG_FORM(MediaSourceVideoAttributes, kMediaSourceVideoAttributes)
DEBUG_FORM(MediaPlayout, kMediaPlayout)
DEBUG_FORM(Track, kTrack)
DEBUG_FORM(TrackAttributes, kTrackAttributes)
DEBUG_FORM(Stream, kStream)
#undef DEBUG_FORM

}  // namespace ploxa::stats
