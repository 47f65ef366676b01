// RTP stream objects: outbound-rtp with remote-inbound-rtp, inbound-rtp with
// remote-outbound-rtp. Each stream is matched to our sender encoding or receiver by SSRC;
// kind and codec come from that match, since webrtcbin's own are wrong under bundle.
#include "stats/translate.h"

namespace ploxa::webrtc::stats::detail {
namespace {

struct SenderMatch {
  const SenderInput* sender = nullptr;
  const EncodingInput* encoding = nullptr;
};

SenderMatch match_sender(const Context& ctx, std::uint32_t ssrc) {
  for (const SenderInput& s : ctx.input.senders) {
    for (const EncodingInput& e : s.encodings) {
      if (e.ssrc == ssrc) return {&s, &e};
    }
  }
  return {};
}

const ReceiverInput* match_receiver(const Context& ctx, std::uint32_t ssrc) {
  for (const ReceiverInput& r : ctx.input.receivers) {
    if (std::find(r.ssrcs.begin(), r.ssrcs.end(), ssrc) != r.ssrcs.end()) return &r;
  }
  return nullptr;
}

// The rtpbin source behind an entry, when webrtcbin attached it.
const nlohmann::json* source_stats(const GstEntry& e) {
  auto it = e.find("gst-rtpsource-stats");
  return it != e.end() && it->is_object() ? &*it : nullptr;
}

void put_codec(const Context& ctx, nlohmann::json& o, MediaKind kind,
               const std::optional<CodecInput>& codec) {
  if (!codec) return;
  if (auto it = ctx.codec_ids.find(codec_key(kind, codec->payload_type));
      it != ctx.codec_ids.end()) {
    o["codecId"] = it->second;
  }
}

void put_common(const Context& ctx, nlohmann::json& o, std::uint32_t ssrc, MediaKind kind) {
  o["ssrc"] = ssrc;
  o["kind"] = kind_name(kind);
  o["mediaType"] = kind_name(kind);
  if (!ctx.transport_id.empty()) o["transportId"] = ctx.transport_id;
}

void put_video_feedback(nlohmann::json& o, const GstEntry& e) {
  put(o, "firCount", number(e, "fir-count"));
  put(o, "pliCount", number(e, "pli-count"));
}

// A remote-inbound entry stands for receiver reports; webrtcbin also makes one, with zeros,
// before any report came.
bool has_receiver_report(const GstEntry& e) {
  const nlohmann::json* src = source_stats(e);
  if (src == nullptr) return number(e, "round-trip-time").value_or(0) > 0;
  auto it = src->find("have-rb");
  return it != src->end() && it->is_boolean() && it->get<bool>();
}

// The remote side's view of one of our outbound streams, when it has reported.
std::optional<nlohmann::json> remote_inbound(const Context& ctx, const std::string& local_id,
                                             std::uint32_t ssrc, MediaKind kind,
                                             const nlohmann::json& outbound) {
  for (const GstEntry* e : ctx.gst) {
    if ((*e)["type"] != "remote-inbound-rtp" || text(*e, "local-id") != local_id) continue;
    if (!has_receiver_report(*e)) continue;
    auto o = base(ctx, "remote-inbound-rtp", e->at("id"));
    put_common(ctx, o, ssrc, kind);
    o.erase("mediaType");
    o["localId"] = local_id;
    if (outbound.contains("codecId")) o["codecId"] = outbound["codecId"];
    put(o, "packetsLost", number(*e, "packets-lost"));
    put(o, "fractionLost", number(*e, "fraction-lost"));
    put(o, "jitter", number(*e, "jitter"));
    put(o, "roundTripTime", number(*e, "round-trip-time"));
    return o;
  }
  return std::nullopt;
}

void put_encoding(nlohmann::json& o, const EncodingInput& enc) {
  if (!enc.rid.empty()) o["rid"] = enc.rid;
  o["active"] = enc.active;
  put(o, "framesEncoded", enc.frames_encoded);
  put(o, "keyFramesEncoded", enc.key_frames_encoded);
  put(o, "framesSent", enc.frames_sent);
  put(o, "totalEncodeTime", enc.total_encode_time);
  put(o, "framesPerSecond", enc.frames_per_second);
  put(o, "frameWidth", enc.frame_width);
  put(o, "frameHeight", enc.frame_height);
  put(o, "encoderImplementation", enc.encoder_implementation);
}

// The remote sender's own figures for one of our inbound streams, from its sender reports.
std::optional<nlohmann::json> remote_outbound(const Context& ctx, const std::string& local_id,
                                              std::uint32_t ssrc, MediaKind kind,
                                              const nlohmann::json& inbound) {
  for (const GstEntry* e : ctx.gst) {
    if ((*e)["type"] != "remote-outbound-rtp" || text(*e, "local-id") != local_id) continue;
    // No sender report yet: nothing the remote side told us.
    const double ntp = number(*e, "remote-timestamp").value_or(0);
    if (ntp <= 0) continue;
    auto o = base(ctx, "remote-outbound-rtp", e->at("id"));
    put_common(ctx, o, ssrc, kind);
    o.erase("mediaType");
    o["localId"] = local_id;
    if (inbound.contains("codecId")) o["codecId"] = inbound["codecId"];
    put(o, "bytesSent", number(*e, "bytes-sent"));
    put(o, "packetsSent", number(*e, "packets-sent"));
    o["remoteTimestamp"] = ntp_seconds_to_unix_ms(ntp);
    return o;
  }
  return std::nullopt;
}

void put_receiver(Context& ctx, nlohmann::json& o, const ReceiverInput& r) {
  o["trackIdentifier"] = r.track_id;
  if (!r.mid.empty()) o["mid"] = r.mid;
  if (auto it = ctx.track_ids.find("receiver:" + r.id); it != ctx.track_ids.end()) {
    o["trackId"] = it->second;
  }
  put(o, "lastPacketReceivedTimestamp", r.last_packet_received_timestamp);
  if (r.kind == MediaKind::kVideo) {
    put(o, "framesReceived", r.frames_received);
    put(o, "framesDecoded", r.frames_decoded);
    put(o, "keyFramesDecoded", r.key_frames_decoded);
    put(o, "framesDropped", r.frames_dropped);
    put(o, "totalDecodeTime", r.total_decode_time);
    put(o, "frameWidth", r.frame_width);
    put(o, "frameHeight", r.frame_height);
    put(o, "decoderImplementation", r.decoder_implementation);
  } else {
    put(o, "audioLevel", r.audio_level);
    put(o, "totalAudioEnergy", r.total_audio_energy);
    put(o, "totalSamplesReceived", r.total_samples_received);
    put(o, "totalSamplesDuration", r.total_samples_duration);
    put(o, "concealedSamples", r.concealed_samples);
    if (auto it = ctx.playout_ids.find(r.id); it != ctx.playout_ids.end()) {
      o["playoutId"] = it->second;
    }
  }
}

}  // namespace

void write_outbound(Context& ctx) {
  for (const GstEntry* e : ctx.gst) {
    if ((*e)["type"] != "outbound-rtp") continue;
    const auto ssrc = ssrc_of(*e);
    if (!ssrc) continue;
    const SenderMatch m = match_sender(ctx, *ssrc);
    // Sources that are not ours (the RTCP-only source of a receiving session) are left out.
    if (m.sender == nullptr) continue;
    const std::string id = e->at("id");
    auto o = base(ctx, "outbound-rtp", id);
    put_common(ctx, o, *ssrc, m.sender->kind);
    put_codec(ctx, o, m.sender->kind, m.sender->codec);
    o["bytesSent"] = number(*e, "bytes-sent").value_or(0);
    o["packetsSent"] = number(*e, "packets-sent").value_or(0);
    put(o, "nackCount", number(*e, "nack-count"));
    if (m.sender->kind == MediaKind::kVideo) put_video_feedback(o, *e);
    if (!m.sender->mid.empty()) o["mid"] = m.sender->mid;
    if (auto it = ctx.source_ids.find(m.sender->id); it != ctx.source_ids.end()) {
      o["mediaSourceId"] = it->second;
    }
    if (auto it = ctx.track_ids.find("sender:" + m.sender->id); it != ctx.track_ids.end()) {
      o["trackId"] = it->second;
    }
    put_encoding(o, *m.encoding);
    auto remote = remote_inbound(ctx, id, *ssrc, m.sender->kind, o);
    if (remote) o["remoteId"] = (*remote)["id"];
    ctx.out.push_back(std::move(o));
    if (remote) ctx.out.push_back(std::move(*remote));
  }
}

void write_inbound(Context& ctx) {
  const bool know_receivers = !ctx.input.receivers.empty();
  for (const GstEntry* e : ctx.gst) {
    if ((*e)["type"] != "inbound-rtp") continue;
    const auto ssrc = ssrc_of(*e);
    if (!ssrc) continue;
    const ReceiverInput* r = match_receiver(ctx, *ssrc);
    const double packets = number(*e, "packets-received").value_or(0);
    // Streams of nobody's (probing, RTCP-only sources) are left out.
    if (r == nullptr && (know_receivers || packets == 0)) continue;
    const MediaKind kind = r != nullptr                  ? r->kind
                           : text(*e, "kind") == "video" ? MediaKind::kVideo
                                                         : MediaKind::kAudio;
    const std::string id = e->at("id");
    auto o = base(ctx, "inbound-rtp", id);
    put_common(ctx, o, *ssrc, kind);
    if (r != nullptr) put_codec(ctx, o, kind, r->codec);
    o["packetsReceived"] = packets;
    o["bytesReceived"] = number(*e, "bytes-received").value_or(0);
    put(o, "packetsLost", number(*e, "packets-lost"));
    put(o, "packetsDiscarded", number(*e, "packets-discarded"));
    put(o, "jitter", number(*e, "jitter"));
    put(o, "nackCount", number(*e, "nack-count"));
    if (kind == MediaKind::kVideo) put_video_feedback(o, *e);
    if (r != nullptr) put_receiver(ctx, o, *r);
    auto remote = remote_outbound(ctx, id, *ssrc, kind, o);
    if (remote) o["remoteId"] = (*remote)["id"];
    ctx.out.push_back(std::move(o));
    if (remote) ctx.out.push_back(std::move(*remote));
  }
}

}  // namespace ploxa::webrtc::stats::detail
