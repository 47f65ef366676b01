// Connection-level objects: peer-connection, certificate, transport, candidate-pair,
// local-candidate, remote-candidate and codec.
#include <set>

#include "stats/translate.h"

namespace ploxa::webrtc::stats::detail {
namespace {

// Needs an entry that has a "type" member: the lookup on a const entry cannot add one.
bool is_type(const GstEntry& e, const char* type) {
  return e["type"] == type;
}

// The ICE state in candidate-pair words.
const char* pair_state(const std::string& ice_state) {
  // Both of ICE's working states count as success, and a lost connection counts as still being
  // checked. Whatever is not named here, such as "new" or "closed", ends as "waiting".
  if (ice_state == "connected" || ice_state == "completed") return "succeeded";
  if (ice_state == "failed") return "failed";
  if (ice_state == "checking" || ice_state == "disconnected") return "in-progress";
  return "waiting";
}

// Adds up one counter over the entries of one type. An entry without the counter adds 0, so
// entries of 1000, 500 and none give 1500, and no entries at all give 0.
double rtp_bytes(const Context& ctx, const char* type, const char* key) {
  double sum = 0;
  for (const GstEntry* e : ctx.gst) {
    if (is_type(*e, type)) sum += number(*e, key).value_or(0);
  }
  return sum;
}

// Without a fingerprint nothing is written and `id_out` keeps its value; write_transport then
// leaves out the reference if that id is empty.
void write_certificate(Context& ctx, const std::string& pem, std::string& id_out) {
  const CertificateFacts facts = certificate_facts(pem);
  if (facts.fingerprint.empty()) return;
  std::string id = "certificate-";
  // The id is the fingerprint without its colons: AB:CD:EF becomes certificate-ABCDEF.
  for (char c : facts.fingerprint) {
    if (c != ':') id.push_back(c);
  }
  records::Certificate cert;
  cert.fingerprint = facts.fingerprint;
  cert.base_64_certificate = facts.base64;
  cert.timestamp = ctx.input.timestamp_ms;
  auto o = records::write_entry(cert);
  // The record keeps no id and no algorithm; the report's references need the id.
  o["id"] = id;
  o["fingerprintAlgorithm"] = "sha-256";
  ctx.out.push_back(std::move(o));
  id_out = std::move(id);
}

// The pair's ends as the pair names them: webrtcbin 1.22 gives each candidate the other
// end's type, while the pair's references are right.
std::map<std::string, bool> candidate_sides(const Context& ctx) {
  // Holds only candidates that some pair refers to; for the rest candidate_is_remote needs other
  // evidence.
  std::map<std::string, bool> is_remote;
  for (const GstEntry* e : ctx.gst) {
    if (!is_type(*e, "candidate-pair")) continue;
    if (auto id = text(*e, "local-candidate-id")) is_remote[*id] = false;
    if (auto id = text(*e, "remote-candidate-id")) is_remote[*id] = true;
  }
  return is_remote;
}

// Goes from the most to the least reliable evidence: a pair's reference, then the prefix of the
// id, and only last the entry's own type, which may name the wrong end.
bool candidate_is_remote(const std::map<std::string, bool>& sides, const GstEntry& e) {
  const std::string id = e["id"];
  if (auto it = sides.find(id); it != sides.end()) return it->second;
  if (id.starts_with("ice-candidate-local")) return false;
  if (id.starts_with("ice-candidate-remote")) return true;
  return is_type(e, "remote-candidate");
}

// Writes a codec once for each key of kind and payload type, however many senders and receivers
// share it; the first one seen supplies the details. The id contains the transport's id, so
// write_transport has to run first: transport T and payload type 96 give codec-T-96.
void write_codec(Context& ctx, MediaKind kind, const CodecInput& codec) {
  const std::string key = codec_key(kind, codec.payload_type);
  if (ctx.codec_ids.contains(key)) return;
  const std::string id = "codec-" + ctx.transport_id + "-" + std::to_string(codec.payload_type);
  records::Codec c;
  c.id = id;
  c.timestamp = ctx.input.timestamp_ms;
  c.payload_type = codec.payload_type;
  c.mime_type = codec.mime_type;
  c.clock_rate = codec.clock_rate;
  c.channels = figure(codec.channels);
  c.sdp_fmtp_line = unless_empty(codec.sdp_fmtp_line);
  c.maybe_transport_id = unless_empty(ctx.transport_id);
  ctx.out.push_back(records::write_entry(c));
  ctx.codec_ids[key] = id;
}

// One body for both candidate records, which must therefore share these members. The id is
// required, since at() throws without it; a missing port or priority becomes 0, while missing
// texts are handed on as absent.
template <class Candidate>
nlohmann::json candidate_entry(const Context& ctx, const GstEntry& e, bool remote) {
  Candidate c;
  c.id = e.at("id").get<std::string>();
  c.timestamp = ctx.input.timestamp_ms;
  c.maybe_transport_id = ctx.transport_id;
  c.maybe_is_remote = remote;
  c.maybe_address = text(e, "address");
  c.port = number(e, "port").value_or(0);
  c.maybe_protocol = text(e, "protocol");
  c.maybe_candidate_type = text(e, "candidate-type");
  c.priority = number(e, "priority").value_or(0);
  return records::write_entry(c);
}

}  // namespace

// Writes a record even when GStreamer reports no peer-connection entry, with a fixed id and the
// counters left at the record's defaults. Of several such entries the last is taken.
void write_peer_connection(Context& ctx) {
  const GstEntry* pc = nullptr;
  for (const GstEntry* e : ctx.gst) {
    if (is_type(*e, "peer-connection")) pc = e;
  }
  records::PeerConnection o;
  o.id = pc != nullptr ? pc->at("id").get<std::string>() : std::string("peer-connection-stats");
  o.timestamp = ctx.input.timestamp_ms;
  if (pc != nullptr) {
    o.data_channels_opened = number(*pc, "data-channels-opened").value_or(0);
    o.data_channels_closed = number(*pc, "data-channels-closed").value_or(0);
  }
  ctx.out.push_back(records::write_entry(o));
}

// Has to run before write_transport, which refers to the certificates by the ids stored here.
void write_certificates(Context& ctx) {
  write_certificate(ctx, ctx.input.transport.local_certificate_pem, ctx.local_certificate_id);
  write_certificate(ctx, ctx.input.transport.remote_certificate_pem, ctx.remote_certificate_id);
}

// Besides its own record, this fills in the context's transport id, byte totals and selected pair,
// which write_candidates and write_codecs read; it has to run before both. Of several transport
// entries the first is taken.
void write_transport(Context& ctx) {
  const GstEntry* transport = nullptr;
  for (const GstEntry* e : ctx.gst) {
    if (is_type(*e, "transport") && transport == nullptr) transport = e;
  }
  if (transport == nullptr) return;  // nothing negotiated yet
  const TransportInput& in = ctx.input.transport;
  ctx.transport_id = transport->at("id").get<std::string>();
  // The transport's own counters come first; the sum over the RTP streams stands in only when they
  // are absent.
  ctx.transport_bytes_sent = in.bytes_sent.value_or(rtp_bytes(ctx, "outbound-rtp", "bytes-sent"));
  ctx.transport_bytes_received =
      in.bytes_received.value_or(rtp_bytes(ctx, "inbound-rtp", "bytes-received"));
  records::Transport t;
  t.id = ctx.transport_id;
  t.timestamp = ctx.input.timestamp_ms;
  t.dtls_state = in.dtls_state;
  t.bytes_sent = ctx.transport_bytes_sent;
  t.bytes_received = ctx.transport_bytes_received;
  t.maybe_packets_sent = in.packets_sent;
  t.maybe_packets_received = in.packets_received;
  t.maybe_srtp_cipher = in.srtp_cipher;
  // The selected pair is kept only if an entry with that id exists, so the report never refers to
  // a pair it cannot show.
  if (auto pair = text(*transport, "selected-candidate-pair-id"); pair && find_gst(ctx, *pair)) {
    ctx.selected_pair_id = *pair;
    t.maybe_selected_candidate_pair_id = *pair;
  }
  t.maybe_local_certificate_id = unless_empty(ctx.local_certificate_id);
  t.maybe_remote_certificate_id = unless_empty(ctx.remote_certificate_id);
  auto o = records::write_entry(t);
  // ICE members the record does not keep.
  o["iceState"] = in.ice_state;
  o["iceRole"] = in.ice_controlling ? "controlling" : "controlled";
  ctx.out.push_back(std::move(o));
}

// Works in two passes, because a pair's priority is computed from those of its two candidates: the
// first pass writes the candidates and notes their priorities, the second writes the pairs.
// Without a transport id there is nothing to attach them to, and none are written.
void write_candidates(Context& ctx) {
  if (ctx.transport_id.empty()) return;
  const auto sides = candidate_sides(ctx);
  std::map<std::string, double> priorities;
  for (const GstEntry* e : ctx.gst) {
    if (!is_type(*e, "local-candidate") && !is_type(*e, "remote-candidate")) continue;
    const bool remote = candidate_is_remote(sides, *e);
    auto o = remote ? candidate_entry<records::RemoteCandidate>(ctx, *e, true)
                    : candidate_entry<records::LocalCandidate>(ctx, *e, false);
    // The record has no member for the server a local candidate came from.
    if (auto url = text(*e, "url"); url && !url->empty() && !remote) o["url"] = *url;
    priorities[e->at("id")] = number(*e, "priority").value_or(0);
    ctx.out.push_back(std::move(o));
  }
  const TransportInput& in = ctx.input.transport;
  for (const GstEntry* e : ctx.gst) {
    if (!is_type(*e, "candidate-pair")) continue;
    const auto local = text(*e, "local-candidate-id");
    const auto remote = text(*e, "remote-candidate-id");
    // A pair that lacks either end is left out.
    if (!local || !remote) continue;
    records::CandidatePair p;
    p.id = e->at("id").get<std::string>();
    p.timestamp = ctx.input.timestamp_ms;
    const bool selected = p.id == ctx.selected_pair_id;
    p.maybe_transport_id = ctx.transport_id;
    p.local_candidate_id = *local;
    p.remote_candidate_id = *remote;
    // The ICE state is known for the transport as a whole, so only the selected pair can take it.
    // With ICE "completed" that pair is "succeeded" and nominated; with "disconnected" it is
    // "in-progress" and neither nominated nor writable.
    p.state = selected ? pair_state(in.ice_state) : "waiting";
    p.nominated = selected && p.state == "succeeded";
    p.writable = p.nominated;
    // A candidate that had no entry of its own counts with priority 0, which the map's operator[]
    // supplies.
    p.priority =
        candidate_pair_priority(priorities[*local], priorities[*remote], in.ice_controlling);
    // One pair carries the whole bundle: the transport's counters are the pair's.
    if (selected) {
      p.bytes_sent = ctx.transport_bytes_sent;
      p.bytes_received = ctx.transport_bytes_received;
      p.available_outgoing_bitrate = in.available_outgoing_bitrate;
    }
    auto o = records::write_entry(p);
    // The other pairs' zeros have always been integers, where the record holds doubles.
    if (!selected) {
      o["bytesSent"] = 0;
      o["bytesReceived"] = 0;
    }
    ctx.out.push_back(std::move(o));
  }
}

// Senders go first, so where a receiver has the same kind and payload type, the sender's
// description is the one reported.
void write_codecs(Context& ctx) {
  for (const SenderInput& s : ctx.input.senders) {
    if (s.codec) write_codec(ctx, s.kind, *s.codec);
  }
  for (const ReceiverInput& r : ctx.input.receivers) {
    if (r.codec) write_codec(ctx, r.kind, *r.codec);
  }
}

}  // namespace ploxa::webrtc::stats::detail
