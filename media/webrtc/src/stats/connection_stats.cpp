// Connection-level objects: peer-connection, certificate, transport, candidate-pair,
// local-candidate, remote-candidate and codec.
#include <set>

#include "stats/translate.h"

namespace ploxa::webrtc::stats::detail {
namespace {

bool is_type(const GstEntry& e, const char* type) {
  return e["type"] == type;
}

// The ICE state in candidate-pair words.
const char* pair_state(const std::string& ice_state) {
  if (ice_state == "connected" || ice_state == "completed") return "succeeded";
  if (ice_state == "failed") return "failed";
  if (ice_state == "checking" || ice_state == "disconnected") return "in-progress";
  return "waiting";
}

double rtp_bytes(const Context& ctx, const char* type, const char* key) {
  double sum = 0;
  for (const GstEntry* e : ctx.gst) {
    if (is_type(*e, type)) sum += number(*e, key).value_or(0);
  }
  return sum;
}

void write_certificate(Context& ctx, const std::string& pem, std::string& id_out) {
  const CertificateFacts facts = certificate_facts(pem);
  if (facts.fingerprint.empty()) return;
  std::string id = "certificate-";
  for (char c : facts.fingerprint) {
    if (c != ':') id.push_back(c);
  }
  auto o = base(ctx, "certificate", id);
  o["fingerprint"] = facts.fingerprint;
  o["fingerprintAlgorithm"] = "sha-256";
  o["base64Certificate"] = facts.base64;
  ctx.out.push_back(std::move(o));
  id_out = std::move(id);
}

// The pair's ends as the pair names them: webrtcbin 1.22 gives each candidate the other
// end's type, while the pair's references are right.
std::map<std::string, bool> candidate_sides(const Context& ctx) {
  std::map<std::string, bool> is_remote;
  for (const GstEntry* e : ctx.gst) {
    if (!is_type(*e, "candidate-pair")) continue;
    if (auto id = text(*e, "local-candidate-id")) is_remote[*id] = false;
    if (auto id = text(*e, "remote-candidate-id")) is_remote[*id] = true;
  }
  return is_remote;
}

bool candidate_is_remote(const std::map<std::string, bool>& sides, const GstEntry& e) {
  const std::string id = e["id"];
  if (auto it = sides.find(id); it != sides.end()) return it->second;
  if (id.starts_with("ice-candidate-local")) return false;
  if (id.starts_with("ice-candidate-remote")) return true;
  return is_type(e, "remote-candidate");
}

void write_codec(Context& ctx, MediaKind kind, const CodecInput& codec) {
  const std::string key = codec_key(kind, codec.payload_type);
  if (ctx.codec_ids.contains(key)) return;
  const std::string id = "codec-" + ctx.transport_id + "-" + std::to_string(codec.payload_type);
  auto o = base(ctx, "codec", id);
  o["payloadType"] = codec.payload_type;
  o["mimeType"] = codec.mime_type;
  o["clockRate"] = codec.clock_rate;
  put(o, "channels", codec.channels);
  if (!codec.sdp_fmtp_line.empty()) o["sdpFmtpLine"] = codec.sdp_fmtp_line;
  if (!ctx.transport_id.empty()) o["transportId"] = ctx.transport_id;
  ctx.out.push_back(std::move(o));
  ctx.codec_ids[key] = id;
}

}  // namespace

void write_peer_connection(Context& ctx) {
  const GstEntry* pc = nullptr;
  for (const GstEntry* e : ctx.gst) {
    if (is_type(*e, "peer-connection")) pc = e;
  }
  auto o =
      base(ctx, "peer-connection",
           pc != nullptr ? pc->at("id").get<std::string>() : std::string("peer-connection-stats"));
  o["dataChannelsOpened"] = pc != nullptr ? number(*pc, "data-channels-opened").value_or(0) : 0;
  o["dataChannelsClosed"] = pc != nullptr ? number(*pc, "data-channels-closed").value_or(0) : 0;
  ctx.out.push_back(std::move(o));
}

void write_certificates(Context& ctx) {
  write_certificate(ctx, ctx.input.transport.local_certificate_pem, ctx.local_certificate_id);
  write_certificate(ctx, ctx.input.transport.remote_certificate_pem, ctx.remote_certificate_id);
}

void write_transport(Context& ctx) {
  const GstEntry* transport = nullptr;
  for (const GstEntry* e : ctx.gst) {
    if (is_type(*e, "transport") && transport == nullptr) transport = e;
  }
  if (transport == nullptr) return;  // nothing negotiated yet
  const TransportInput& in = ctx.input.transport;
  ctx.transport_id = transport->at("id").get<std::string>();
  auto o = base(ctx, "transport", ctx.transport_id);
  o["dtlsState"] = in.dtls_state;
  o["iceState"] = in.ice_state;
  o["iceRole"] = in.ice_controlling ? "controlling" : "controlled";
  o["bytesSent"] = in.bytes_sent.value_or(rtp_bytes(ctx, "outbound-rtp", "bytes-sent"));
  o["bytesReceived"] = in.bytes_received.value_or(rtp_bytes(ctx, "inbound-rtp", "bytes-received"));
  put(o, "packetsSent", in.packets_sent);
  put(o, "packetsReceived", in.packets_received);
  if (auto pair = text(*transport, "selected-candidate-pair-id"); pair && find_gst(ctx, *pair)) {
    ctx.selected_pair_id = *pair;
    o["selectedCandidatePairId"] = *pair;
  }
  if (!ctx.local_certificate_id.empty()) o["localCertificateId"] = ctx.local_certificate_id;
  if (!ctx.remote_certificate_id.empty()) o["remoteCertificateId"] = ctx.remote_certificate_id;
  ctx.out.push_back(std::move(o));
}

void write_candidates(Context& ctx) {
  if (ctx.transport_id.empty()) return;
  const auto sides = candidate_sides(ctx);
  std::map<std::string, double> priorities;
  for (const GstEntry* e : ctx.gst) {
    if (!is_type(*e, "local-candidate") && !is_type(*e, "remote-candidate")) continue;
    const bool remote = candidate_is_remote(sides, *e);
    auto o = base(ctx, remote ? "remote-candidate" : "local-candidate", e->at("id"));
    o["transportId"] = ctx.transport_id;
    o["isRemote"] = remote;
    put(o, "address", text(*e, "address"));
    o["port"] = number(*e, "port").value_or(0);
    put(o, "protocol", text(*e, "protocol"));
    put(o, "candidateType", text(*e, "candidate-type"));
    o["priority"] = number(*e, "priority").value_or(0);
    if (auto url = text(*e, "url"); url && !url->empty() && !remote) o["url"] = *url;
    priorities[e->at("id")] = o["priority"];
    ctx.out.push_back(std::move(o));
  }
  const TransportInput& in = ctx.input.transport;
  for (const GstEntry* e : ctx.gst) {
    if (!is_type(*e, "candidate-pair")) continue;
    const auto local = text(*e, "local-candidate-id");
    const auto remote = text(*e, "remote-candidate-id");
    if (!local || !remote) continue;
    const std::string id = e->at("id");
    const bool selected = id == ctx.selected_pair_id;
    auto o = base(ctx, "candidate-pair", id);
    o["transportId"] = ctx.transport_id;
    o["localCandidateId"] = *local;
    o["remoteCandidateId"] = *remote;
    const char* state = selected ? pair_state(in.ice_state) : "waiting";
    o["state"] = state;
    o["nominated"] = selected && std::string(state) == "succeeded";
    o["writable"] = selected && std::string(state) == "succeeded";
    o["priority"] =
        candidate_pair_priority(priorities[*local], priorities[*remote], in.ice_controlling);
    // One pair carries the whole bundle: the transport's counters are the pair's.
    for (const auto& t : ctx.out) {
      if (t["type"] == "transport" && selected) {
        o["bytesSent"] = t["bytesSent"];
        o["bytesReceived"] = t["bytesReceived"];
      }
    }
    if (!o.contains("bytesSent")) {
      o["bytesSent"] = 0;
      o["bytesReceived"] = 0;
    }
    ctx.out.push_back(std::move(o));
  }
}

void write_codecs(Context& ctx) {
  for (const SenderInput& s : ctx.input.senders) {
    if (s.codec) write_codec(ctx, s.kind, *s.codec);
  }
  for (const ReceiverInput& r : ctx.input.receivers) {
    if (r.codec) write_codec(ctx, r.kind, *r.codec);
  }
}

}  // namespace ploxa::webrtc::stats::detail
