// Assembling the report and cutting it down to what one sender or receiver uses.
#include <set>

#include "stats/translate.h"

namespace ploxa::webrtc::stats {
namespace detail {

// Builds the whole report by running the writers over one shared Context, then, for a single
// sender or receiver, keeps what can be reached by id from its streams and track. The small
// readers return nullopt for a missing or wrongly typed member, so a writer can omit it or choose
// a default. Context holds pointers to the entries, which must therefore outlive it.
std::optional<double> number(const GstEntry& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::string> text(const GstEntry& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint32_t> ssrc_of(const GstEntry& e) {
  auto it = e.find("ssrc");
  if (it == e.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto v = it->get<std::uint64_t>();
  // Rejected rather than cut down to 32 bits: 4294967297 would turn into SSRC 1 and could match
  // another stream.
  if (v > 0xFFFFFFFFULL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

const GstEntry* find_gst(const Context& ctx, const std::string& id) {
  for (const GstEntry* e : ctx.gst) {
    if ((*e)["id"] == id) return e;
  }
  return nullptr;
}

const char* kind_name(MediaKind kind) {
  return kind == MediaKind::kAudio ? "audio" : "video";
}

std::string codec_key(MediaKind kind, int payload_type) {
  return std::string(kind_name(kind)) + "/" + std::to_string(payload_type);
}

}  // namespace detail

namespace {

// The report ids an object refers to.
void references(const nlohmann::json& o, std::vector<std::string>& out) {
  for (auto it = o.begin(); it != o.end(); ++it) {
    const std::string& key = it.key();
    if (key == "id") continue;
    // Relies on the naming of reference keys: "codecId" and "remoteId" are followed,
    // "trackIdentifier" is not.
    if (key.size() > 2 && key.ends_with("Id") && it->is_string()) out.push_back(*it);
    if (key == "trackIds" && it->is_array()) {
      for (const auto& t : *it) out.push_back(t);
    }
  }
}

// The objects one sender or receiver uses: its RTP streams and everything they refer to,
// directly or not, plus the streams holding its track.
nlohmann::json select(const nlohmann::json& all, const StatsInput& input, const StatsScope& scope) {
  std::set<std::uint32_t> ssrcs;
  std::string own_track;
  const char* root_type = scope.kind == StatsScope::Kind::kSender ? "outbound-rtp" : "inbound-rtp";
  if (scope.kind == StatsScope::Kind::kSender) {
    for (const SenderInput& s : input.senders) {
      if (s.id != scope.id) continue;
      for (const EncodingInput& e : s.encodings) ssrcs.insert(e.ssrc);
      own_track = "track-sender-" + s.id;
    }
  } else {
    for (const ReceiverInput& r : input.receivers) {
      if (r.id != scope.id) continue;
      ssrcs.insert(r.ssrcs.begin(), r.ssrcs.end());
      own_track = "track-receiver-" + r.id;
    }
  }
  std::set<std::string> chosen;
  std::vector<std::string> pending;
  for (const auto& o : all) {
    if (o["type"] == root_type && ssrcs.contains(o["ssrc"].get<std::uint32_t>())) {
      pending.push_back(o["id"]);
    }
    // Adds the track directly, so it is kept even when no RTP stream refers to it yet.
    if (o["id"] == own_track) pending.push_back(own_track);
  }
  while (!pending.empty()) {
    const std::string id = pending.back();
    pending.pop_back();
    // Skipping ids already seen ends the walk on cycles, such as a local stream and its remote
    // counterpart naming each other.
    if (!chosen.insert(id).second) continue;
    for (const auto& o : all) {
      if (o["id"] == id) references(o, pending);
    }
  }
  nlohmann::json out = nlohmann::json::array();
  for (const auto& o : all) {
    bool take = chosen.contains(o["id"].get<std::string>());
    // Streams point at tracks and not the reverse, so the walk may not reach them; one is taken if
    // any of its tracks was chosen.
    if (o["type"] == "stream") {
      for (const auto& t : o["trackIds"]) take = take || chosen.contains(t.get<std::string>());
    }
    if (take) out.push_back(o);
  }
  return out;
}

}  // namespace

nlohmann::json translate_stats(const std::vector<GstEntry>& entries, const StatsInput& input,
                               const StatsScope& scope) {
  detail::Context ctx{input, {}, nlohmann::json::array()};
  for (const GstEntry& e : entries) ctx.gst.push_back(&e);
  detail::write_peer_connection(ctx);
  detail::write_certificates(ctx);
  detail::write_transport(ctx);
  detail::write_candidates(ctx);
  detail::write_codecs(ctx);
  detail::write_media_sources(ctx);
  detail::write_tracks_and_streams(ctx);
  // The RTP writers look up ids in ctx's maps, so they stay behind the writers of the objects they
  // refer to.
  detail::write_outbound(ctx);
  detail::write_inbound(ctx);
  // ctx.out is a member, not a local variable, so without std::move it would be copied.
  if (scope.kind == StatsScope::Kind::kPeerConnection) return std::move(ctx.out);
  return select(ctx.out, input, scope);
}

std::string build_stats_report(const GstStructure* reply, const StatsInput& input,
                               const StatsScope& scope) {
  // The temporary entries live until the full expression ends, which covers the pointers held
  // during translation.
  return translate_stats(read_gst_stats(reply), input, scope).dump();
}

}  // namespace ploxa::webrtc::stats
