// RTP stream objects: outbound-rtp with remote-inbound-rtp, inbound-rtp with
// remote-outbound-rtp. Each stream is matched to our sender encoding or receiver by SSRC;
// kind and codec come from that match, since webrtcbin's own are wrong under bundle.
#include <set>

#include "stats/translate.h"

namespace ploxa::webrtc::stats::detail {
namespace {

// Reads the webrtcbin entries in ctx.gst and appends finished JSON objects to ctx.out. Both
// directions take the same path: find the owner of the SSRC, fill a typed record from the entry
// and from the engine's figures, serialise it with records::write_entry, then add by key what the
// record has no member for. The remote counterpart is looked up while the local object is being
// built, because the local one carries its id, and is pushed right after it. The codec, source,
// track and playout id maps in ctx are read but not filled here, so they must be complete before
// write_outbound and write_inbound run.
struct SenderMatch {
  // Both pointers refer into ctx.input. They are set together or both null, so write_outbound
  // tests sender alone before it dereferences encoding.
  const SenderInput* sender = nullptr;
  const EncodingInput* encoding = nullptr;
};

// Takes the first encoding with this SSRC, in sender order. The loops bind by reference because
// the addresses are returned; a copy would leave the result dangling.
SenderMatch match_sender(const Context& ctx, std::uint32_t ssrc) {
  for (const SenderInput& s : ctx.input.senders) {
    for (const EncodingInput& e : s.encodings) {
      if (e.ssrc == ssrc) return {&s, &e};
    }
  }
  return {};
}

// Any SSRC in the receiver's list matches here, whereas the second loop of write_inbound looks at
// the last one alone.
const ReceiverInput* match_receiver(const Context& ctx, std::uint32_t ssrc) {
  for (const ReceiverInput& r : ctx.input.receivers) {
    if (std::find(r.ssrcs.begin(), r.ssrcs.end(), ssrc) != r.ssrcs.end()) return &r;
  }
  return nullptr;
}

// The rtpbin source behind an entry, when webrtcbin attached it.
const nlohmann::json* source_stats(const GstEntry& e) {
  auto it = e.find("gst-rtpsource-stats");
  // The object check lets has_receiver_report search the result without testing its type again.
  return it != e.end() && it->is_object() ? &*it : nullptr;
}

// The kind is part of the key, so audio and video codecs that share a payload type number stay
// apart: video with payload type 96 looks up "video/96". A codec without an entry in the map gives
// nullopt, so no reference to an unknown object is written.
std::optional<std::string> codec_id(const Context& ctx, MediaKind kind,
                                    const std::optional<CodecInput>& codec) {
  if (!codec) return std::nullopt;
  auto it = ctx.codec_ids.find(codec_key(kind, codec->payload_type));
  if (it == ctx.codec_ids.end()) return std::nullopt;
  return it->second;
}

// A missing key gives nullopt rather than an empty id, so the caller can leave the reference out.
std::optional<std::string> report_id(const std::map<std::string, std::string>& ids,
                                     const std::string& key) {
  auto it = ids.find(key);
  if (it == ids.end()) return std::nullopt;
  return it->second;
}

records::InboundRtpKind inbound_kind(MediaKind kind) {
  return kind == MediaKind::kAudio ? records::InboundRtpKind::Audio
                                   : records::InboundRtpKind::Video;
}

// A remote-inbound entry stands for receiver reports; webrtcbin also makes one, with zeros,
// before any report came.
bool has_receiver_report(const GstEntry& e) {
  // With rtpbin source statistics, "have-rb" decides, and a missing or non-boolean value counts as
  // no report. Without them, a round-trip time above zero is the evidence, so an absent time and a
  // time of 0 both read as no report.
  const nlohmann::json* src = source_stats(e);
  if (src == nullptr) return number(e, "round-trip-time").value_or(0) > 0;
  auto it = src->find("have-rb");
  return it != src->end() && it->is_boolean() && it->get<bool>();
}

// The remote side's view of one of our outbound streams, when it has reported.
std::optional<records::RemoteInboundRtp> remote_inbound(const Context& ctx,
                                                        const std::string& local_id,
                                                        std::uint32_t ssrc, MediaKind kind,
                                                        const std::optional<std::string>& codec) {
  for (const GstEntry* e : ctx.gst) {
    // text() gives nullopt for an entry without "local-id", which compares unequal to any string,
    // so such an entry is skipped.
    if ((*e)["type"] != "remote-inbound-rtp" || text(*e, "local-id") != local_id) continue;
    // Goes on to the next entry rather than giving up, so a later one with the same local-id can
    // still match.
    if (!has_receiver_report(*e)) continue;
    records::RemoteInboundRtp r;
    r.id = e->at("id").get<std::string>();
    r.timestamp = ctx.input.timestamp_ms;
    r.ssrc = ssrc;
    r.kind = inbound_kind(kind);
    r.maybe_transport_id = unless_empty(ctx.transport_id);
    r.local_id = local_id;
    r.maybe_codec_id = codec;
    // These four stay unset when the entry lacks them; a default of 0 would read as a measured
    // loss or delay.
    r.attributes.maybe_packets_lost = number(*e, "packets-lost");
    r.attributes.maybe_fraction_lost = number(*e, "fraction-lost");
    r.attributes.maybe_jitter = number(*e, "jitter");
    r.attributes.maybe_round_trip_time = number(*e, "round-trip-time");
    return r;
  }
  return std::nullopt;
}

// The remote sender's own figures for one of our inbound streams, from its sender reports.
std::optional<records::RemoteOutboundRtp> remote_outbound(const Context& ctx,
                                                          const std::string& local_id,
                                                          std::uint32_t ssrc, MediaKind kind,
                                                          const std::optional<std::string>& codec) {
  for (const GstEntry* e : ctx.gst) {
    if ((*e)["type"] != "remote-outbound-rtp" || text(*e, "local-id") != local_id) continue;
    // No sender report yet: nothing the remote side told us.
    const double ntp = number(*e, "remote-timestamp").value_or(0);
    // A missing timestamp has become 0 by now, so it is skipped just like one that webrtcbin left
    // at zero.
    if (ntp <= 0) continue;
    records::RemoteOutboundRtp r;
    // Set on every record returned from here; write_inbound_stream relies on it when it
    // dereferences maybe_id without a test.
    r.maybe_id = e->at("id").get<std::string>();
    // This is the time of our report. The remote side's own time goes into maybe_remote_timestamp
    // below.
    r.maybe_timestamp = ctx.input.timestamp_ms;
    r.maybe_ssrc = ssrc;
    r.maybe_kind = kind_name(kind);
    r.maybe_transport_id = unless_empty(ctx.transport_id);
    r.maybe_local_id = local_id;
    r.maybe_codec_id = codec;
    r.maybe_bytes_sent = number(*e, "bytes-sent");
    r.maybe_packets_sent = number(*e, "packets-sent");
    r.maybe_remote_timestamp = ntp_seconds_to_unix_ms(ntp);
    return r;
  }
  return std::nullopt;
}

// What an audio encoding reports beyond the audio record's members.
void put_encoding_extras(nlohmann::json& o, const EncodingInput& enc) {
  // Runs on the serialised object, since the audio record cannot hold these. An empty rid is left
  // out instead of being written as an empty string.
  if (!enc.rid.empty()) o["rid"] = enc.rid;
  put(o, "framesEncoded", enc.frames_encoded);
  put(o, "keyFramesEncoded", enc.key_frames_encoded);
  put(o, "framesSent", enc.frames_sent);
  put(o, "totalEncodeTime", enc.total_encode_time);
  put(o, "totalPacketSendDelay", enc.total_packet_send_delay);
  put(o, "framesPerSecond", enc.frames_per_second);
  put(o, "frameWidth", enc.frame_width);
  put(o, "frameHeight", enc.frame_height);
  put(o, "encoderImplementation", enc.encoder_implementation);
}

// Returns the finished object and hands the matching remote record back through the remote
// parameter, which is overwritten in either case. The caller pushes both, in that order.
nlohmann::json outbound_audio(const Context& ctx, const GstEntry& e, std::uint32_t ssrc,
                              const SenderInput& s, const EncodingInput& enc,
                              std::optional<records::RemoteInboundRtp>& remote) {
  records::OutboundAudioRtp a;
  a.id = e.at("id").get<std::string>();
  a.timestamp = ctx.input.timestamp_ms;
  a.ssrc = ssrc;
  a.media_type = kind_name(s.kind);
  a.maybe_transport_id = unless_empty(ctx.transport_id);
  a.maybe_codec_id = codec_id(ctx, s.kind, s.codec);
  // Bytes and packets fall back to 0, so the stream always shows these two totals, while the NACK
  // count stays unset when the entry has none.
  a.attributes.maybe_bytes_sent = number(e, "bytes-sent").value_or(0);
  a.attributes.maybe_packets_sent = number(e, "packets-sent").value_or(0);
  a.attributes.maybe_nack_count = number(e, "nack-count");
  a.attributes.maybe_header_bytes_sent = enc.header_bytes_sent;
  a.attributes.maybe_retransmitted_packets_sent = enc.retransmitted_packets_sent;
  a.attributes.maybe_retransmitted_bytes_sent = enc.retransmitted_bytes_sent;
  a.media_source_id = report_id(ctx.source_ids, s.id);
  // The "sender:" prefix keeps sender ids apart from receiver ids, which put_receiver_extras looks
  // up in the same map under "receiver:".
  a.track_id = report_id(ctx.track_ids, "sender:" + s.id);
  // Needs the id and codec id assigned above, and has to come before write_entry so that remote_id
  // still gets into the record.
  remote = remote_inbound(ctx, a.id, ssrc, s.kind, a.maybe_codec_id);
  if (remote) a.remote_id = remote->id;
  auto o = records::write_entry(a);
  put_encoding_extras(o, enc);
  return o;
}

// Follows the same steps and the same remote contract as outbound_audio, but most encoder figures
// have members in the video record, so little is added after serialising.
nlohmann::json outbound_video(const Context& ctx, const GstEntry& e, std::uint32_t ssrc,
                              const SenderInput& s, const EncodingInput& enc,
                              std::optional<records::RemoteInboundRtp>& remote) {
  records::OutboundVideoRtp v;
  v.id = e.at("id").get<std::string>();
  v.timestamp = ctx.input.timestamp_ms;
  v.ssrc = ssrc;
  // Fixed, because write_outbound calls this for senders of kind kVideo and sends the others to
  // outbound_audio.
  v.media_type = records::RtpMediaType::Video;
  v.maybe_transport_id = unless_empty(ctx.transport_id);
  v.maybe_codec_id = codec_id(ctx, s.kind, s.codec);
  v.attributes.maybe_bytes_sent = number(e, "bytes-sent").value_or(0);
  v.attributes.maybe_packets_sent = number(e, "packets-sent").value_or(0);
  v.attributes.maybe_nack_count = number(e, "nack-count");
  v.attributes.maybe_fir_count = number(e, "fir-count");
  v.attributes.maybe_pli_count = number(e, "pli-count");
  v.media_source_id = report_id(ctx.source_ids, s.id);
  v.maybe_track_id = report_id(ctx.track_ids, "sender:" + s.id);
  v.attributes.maybe_rid = unless_empty(enc.rid);
  v.attributes.maybe_frames_encoded = enc.frames_encoded;
  v.attributes.maybe_key_frames_encoded = enc.key_frames_encoded;
  v.maybe_frames_sent = enc.frames_sent;
  v.attributes.maybe_total_encode_time = enc.total_encode_time;
  v.attributes.maybe_qp_sum = enc.qp_sum;
  v.attributes.maybe_huge_frames_sent = enc.huge_frames_sent;
  v.attributes.maybe_total_encoded_bytes_target = enc.total_encoded_bytes_target;
  v.attributes.maybe_total_packets_send_delay = enc.total_packet_send_delay;
  v.maybe_header_bytes_sent = enc.header_bytes_sent;
  v.attributes.maybe_retransmitted_packets_sent = enc.retransmitted_packets_sent;
  v.attributes.maybe_retransmitted_bytes_sent = enc.retransmitted_bytes_sent;
  v.maybe_frames_per_second = enc.frames_per_second;
  v.attributes.maybe_frame_width = figure(enc.frame_width);
  v.attributes.maybe_frame_height = figure(enc.frame_height);
  v.maybe_encoder_implementation = enc.encoder_implementation;
  // Reason and resolution changes go into the record here; the durations have to wait until the
  // JSON object exists.
  if (enc.quality_limitation) {
    v.maybe_quality_limitation_reason = enc.quality_limitation->reason;
    v.attributes.maybe_quality_limitation_resolution_changes =
        enc.quality_limitation->resolution_changes;
  }
  remote = remote_inbound(ctx, v.id, ssrc, s.kind, v.maybe_codec_id);
  if (remote) v.maybe_remote_id = remote->id;
  auto o = records::write_entry(v);
  // The condition tests whether the optional is set, not its contents. Each inner list starts with
  // a string and has two elements, so nlohmann::json builds an object: 50 s free and 10 s held
  // give {"none": 50, "bandwidth": 10}.
  if (const auto& q = enc.quality_limitation) {
    // Only the reasons the engine can tell apart.
    o["qualityLimitationDurations"] = {{"none", q->none_seconds},
                                       {"bandwidth", q->bandwidth_seconds}};
  }
  return o;
}

// The members of a received stream that only our receiver knows.
void put_receiver(records::InboundRtp& in, const ReceiverInput& r) {
  in.attributes.maybe_last_packet_received_timestamp = r.last_packet_received_timestamp;
  in.attributes.maybe_header_bytes_received = r.header_bytes_received;
  // The split keeps video figures out of audio streams and the reverse, even if the receiver has
  // them set.
  if (r.kind == MediaKind::kVideo) {
    in.attributes.maybe_frames_received = r.frames_received;
    in.attributes.maybe_frames_decoded = r.frames_decoded;
    in.attributes.maybe_key_frames_decoded = r.key_frames_decoded;
    in.attributes.maybe_frames_dropped = r.frames_dropped;
    in.attributes.maybe_total_decode_time = r.total_decode_time;
    in.attributes.maybe_total_inter_frame_delay = r.total_inter_frame_delay;
    in.attributes.maybe_freeze_count = r.freeze_count;
    in.attributes.maybe_total_freezes_duration = r.total_freezes_duration;
    in.attributes.maybe_pause_count = r.pause_count;
    in.attributes.maybe_total_pauses_duration = r.total_pauses_duration;
    in.attributes.maybe_qp_sum = r.qp_sum;
    in.attributes.maybe_frame_width = figure(r.frame_width);
    in.attributes.maybe_frame_height = figure(r.frame_height);
  } else {
    in.attributes.maybe_audio_level = r.audio_level;
    in.attributes.maybe_total_audio_energy = r.total_audio_energy;
    in.attributes.maybe_total_samples_received = r.total_samples_received;
    in.attributes.maybe_concealed_samples = r.concealed_samples;
    in.attributes.maybe_concealment_events = r.concealment_events;
    in.attributes.maybe_jitter_buffer_delay = r.jitter_buffer_delay;
    in.attributes.maybe_jitter_buffer_emitted_count = r.jitter_buffer_emitted_count;
    // Concealment here is silence, and the playout never stretches or squeezes audio.
    in.attributes.maybe_silent_concealed_samples = r.concealed_samples;
    // Tests that the count is set, not that it is above zero: a count of 0 still yields the two
    // zeros, while a receiver without playout figures gets neither.
    if (r.jitter_buffer_emitted_count) {
      in.attributes.maybe_inserted_samples_for_deceleration = 0.0;
      in.attributes.maybe_removed_samples_for_acceleration = 0.0;
    }
  }
}

// What the inbound record has no member for.
void put_receiver_extras(const Context& ctx, nlohmann::json& o, const ReceiverInput& r) {
  // This is the track's own id, whereas "trackId" below is the id of a report object. The filter
  // for a single receiver follows keys ending in "Id", so it follows "trackId" and "playoutId" but
  // not this one.
  o["trackIdentifier"] = r.track_id;
  if (!r.mid.empty()) o["mid"] = r.mid;
  put(o, "trackId", report_id(ctx.track_ids, "receiver:" + r.id));
  if (r.kind == MediaKind::kVideo) {
    put(o, "decoderImplementation", r.decoder_implementation);
  } else {
    put(o, "totalSamplesDuration", r.total_samples_duration);
    // This map is keyed by the bare receiver id, without the prefix that track_ids uses.
    put(o, "playoutId", report_id(ctx.playout_ids, r.id));
  }
}

// One inbound stream on its way to write_inbound_stream, whichever loop of write_inbound found it.
// At least one of the two pointers is set: the first loop sets gst, the second sets receiver. Both
// are borrowed and used within one iteration.
struct InboundStream {
  std::string id;
  std::uint32_t ssrc = 0;
  MediaKind kind = MediaKind::kAudio;
  const ReceiverInput* receiver = nullptr;  // null for a stream of nobody's
  const GstEntry* gst = nullptr;            // null when webrtcbin has no entry for it
};

// Packets and bytes default to 0; the other four keep the difference between "not reported" and
// zero.
InboundCounts counts_of(const GstEntry& e) {
  InboundCounts c;
  c.packets = number(e, "packets-received").value_or(0);
  c.bytes = number(e, "bytes-received").value_or(0);
  c.nack_count = number(e, "nack-count");
  c.fir_count = number(e, "fir-count");
  c.pli_count = number(e, "pli-count");
  c.packets_discarded = number(e, "packets-discarded");
  return c;
}

// webrtcbin's counts, carried on by the receiver across the times webrtcbin has none.
InboundCounts counts_to_write(const InboundStream& s, const std::optional<InboundCounts>& gst) {
  const ReceiverInput* r = s.receiver;
  // Without a receiver that counts for itself there is nothing to carry on from, so webrtcbin's
  // counts are used as they are, or zeros when it has none.
  if (r == nullptr || !r->own_counts) return gst.value_or(InboundCounts{});
  // The carry is asked even when gst is empty, since bridging that gap is its purpose. Its answer
  // takes precedence over both sources.
  if (r->carry != nullptr) return r->carry->next(s.ssrc, gst, *r->own_counts);
  if (gst) return *gst;
  // Reached with neither a carry nor an entry. The receiver's own counts supply packets and bytes,
  // and the other four members stay unset.
  return InboundCounts{r->own_counts->packets, r->own_counts->bytes, {}, {}, {}, {}};
}

// Later steps refine earlier ones, so their order matters. The entry's loss is stored first and
// then replaced by the receiver's figure if there is one: 7 from webrtcbin and 2 from the receiver
// gives 2, while an unset receiver figure leaves 7.
void write_inbound_stream(Context& ctx, const InboundStream& s,
                          const std::optional<InboundCounts>& gst) {
  const InboundCounts c = counts_to_write(s, gst);
  const ReceiverInput* r = s.receiver;
  records::InboundRtp in;
  in.id = s.id;
  in.attributes.maybe_timestamp = ctx.input.timestamp_ms;
  in.ssrc = s.ssrc;
  in.kind = inbound_kind(s.kind);
  in.maybe_transport_id = unless_empty(ctx.transport_id);
  if (r != nullptr) in.maybe_codec_id = codec_id(ctx, s.kind, r->codec);
  in.attributes.maybe_packets_received = c.packets;
  in.attributes.maybe_bytes_received = c.bytes;
  // Jitter has no other source here, so a stream written from the receiver alone goes without it.
  if (s.gst != nullptr) {
    in.attributes.maybe_packets_lost = number(*s.gst, "packets-lost");
    in.attributes.maybe_jitter = number(*s.gst, "jitter");
  }
  in.attributes.maybe_nack_count = c.nack_count;
  // FIR and PLI ask for video pictures, so they are dropped for audio even when the entry has
  // them.
  if (s.kind == MediaKind::kVideo) {
    in.attributes.maybe_fir_count = c.fir_count;
    in.attributes.maybe_pli_count = c.pli_count;
  }
  if (r != nullptr) put_receiver(in, *r);
  // webrtcbin's figure is the first jitter buffer's of the bundle, whatever the stream.
  if (r != nullptr && r->packets_lost) in.attributes.maybe_packets_lost = r->packets_lost;
  // Matches on in.id, so a stream with an id made up by write_inbound finds a remote entry only if
  // that entry names the very same id.
  auto remote = remote_outbound(ctx, in.id, s.ssrc, s.kind, in.maybe_codec_id);
  auto o = records::write_entry(in);
  // Members the inbound record does not keep.
  o["mediaType"] = kind_name(s.kind);
  put(o, "packetsDiscarded", c.packets_discarded);
  if (r != nullptr) put_receiver_extras(ctx, o, *r);
  if (remote) o["remoteId"] = *remote->maybe_id;
  // The object is moved away, so any further member must be added above this line.
  ctx.out.push_back(std::move(o));
  if (remote) ctx.out.push_back(records::write_entry(*remote));
}

}  // namespace

// Entries drive this loop, so a sender that webrtcbin has no entry for yields no object. There is
// no second pass over the senders like the one write_inbound makes over receivers.
void write_outbound(Context& ctx) {
  for (const GstEntry* e : ctx.gst) {
    if ((*e)["type"] != "outbound-rtp") continue;
    const auto ssrc = ssrc_of(*e);
    // Without a usable SSRC the entry cannot be matched to an encoding.
    if (!ssrc) continue;
    const SenderMatch m = match_sender(ctx, *ssrc);
    // Sources that are not ours (the RTCP-only source of a receiving session) are left out.
    if (m.sender == nullptr) continue;
    // Declared inside the loop so that one stream's remote record cannot be written again for the
    // next.
    std::optional<records::RemoteInboundRtp> remote;
    auto o = m.sender->kind == MediaKind::kVideo
                 ? outbound_video(ctx, *e, *ssrc, *m.sender, *m.encoding, remote)
                 : outbound_audio(ctx, *e, *ssrc, *m.sender, *m.encoding, remote);
    // Neither record has members for the transceiver and whether the encoding is on.
    if (!m.sender->mid.empty()) o["mid"] = m.sender->mid;
    o["active"] = m.encoding->active;
    ctx.out.push_back(std::move(o));
    if (remote) ctx.out.push_back(records::write_entry(*remote));
  }
}

void write_inbound(Context& ctx) {
  // Once the engine lists any receiver, an unmatched stream is dropped. With no receivers listed,
  // an unmatched stream is kept if it has received packets: 0 packets drops it, 1 keeps it.
  const bool know_receivers = !ctx.input.receivers.empty();
  // SSRCs done by the first loop, so that the second does not write the same stream twice.
  std::set<std::uint32_t> written;
  for (const GstEntry* e : ctx.gst) {
    if ((*e)["type"] != "inbound-rtp") continue;
    const auto ssrc = ssrc_of(*e);
    if (!ssrc) continue;
    const ReceiverInput* r = match_receiver(ctx, *ssrc);
    // Streams of nobody's (probing, RTCP-only sources) are left out.
    if (r == nullptr && (know_receivers || number(*e, "packets-received").value_or(0) == 0))
      continue;
    // The receiver's kind wins. For an unowned stream the entry's text decides, and a missing or
    // unknown kind becomes audio.
    const MediaKind kind = r != nullptr                  ? r->kind
                           : text(*e, "kind") == "video" ? MediaKind::kVideo
                                                         : MediaKind::kAudio;
    InboundStream s{e->at("id").get<std::string>(), *ssrc, kind, r, e};
    write_inbound_stream(ctx, s, counts_of(*e));
    written.insert(*ssrc);
  }
  // A receiver's stream webrtcbin no longer lists is still written, from its own counts.
  for (const ReceiverInput& r : ctx.input.receivers) {
    // Only the last SSRC in the list is considered. With SSRCs {111, 222}, an entry for 222 means
    // nothing more is written, whereas an entry for 111 alone still lets 222 be added from the
    // receiver's counts.
    if (r.ssrcs.empty() || !r.own_counts || written.contains(r.ssrcs.back())) continue;
    const std::uint32_t ssrc = r.ssrcs.back();
    // The id depends on the SSRC alone, so successive reports name the stream alike: SSRC 1234
    // gives "rtp-inbound-stream-stats_1234".
    InboundStream s{"rtp-inbound-stream-stats_" + std::to_string(ssrc), ssrc, r.kind, &r, nullptr};
    write_inbound_stream(ctx, s, std::nullopt);
  }
}

}  // namespace ploxa::webrtc::stats::detail
