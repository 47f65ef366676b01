// Internals of the report builder, shared by its translation units.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ploxa/stats/report.h"
#include "stats/stats_report.h"

namespace ploxa::webrtc::stats::detail {

// The report's records: the writers fill them and the readers' own tables write their keys,
// so a key is named once. What a record has no member for is added to its entry by hand.
namespace records = ::ploxa::stats;

struct Context {
  const StatsInput& input;
  std::vector<const GstEntry*> gst;  // webrtcbin's entries
  nlohmann::json out = nlohmann::json::array();
  std::string transport_id;
  double transport_bytes_sent = 0;
  double transport_bytes_received = 0;
  std::string selected_pair_id;
  std::string local_certificate_id;
  std::string remote_certificate_id;
  // Our report ids, filled as the objects are written.
  std::map<std::string, std::string> codec_ids;    // "<kind>/<pt>" to codec id
  std::map<std::string, std::string> source_ids;   // sender id to media-source id
  std::map<std::string, std::string> track_ids;    // sender/receiver id to track id
  std::map<std::string, std::string> playout_ids;  // receiver id to media-playout id
};

// Member lookup on a webrtcbin entry.
std::optional<double> number(const GstEntry& e, const char* key);
std::optional<std::string> text(const GstEntry& e, const char* key);
std::optional<std::uint32_t> ssrc_of(const GstEntry& e);
const GstEntry* find_gst(const Context& ctx, const std::string& id);

template <class T>
void put(nlohmann::json& o, const char* key, const std::optional<T>& v) {
  if (v) o[key] = *v;
}

// A text that is left out when empty.
inline std::optional<std::string> unless_empty(const std::string& v) {
  return v.empty() ? std::nullopt : std::optional<std::string>(v);
}

// A whole figure as the report's number.
inline std::optional<double> figure(const std::optional<int>& v) {
  return v ? std::optional<double>(*v) : std::nullopt;
}

const char* kind_name(MediaKind kind);
std::string codec_key(MediaKind kind, int payload_type);

// Writers, called in report order by translate_stats.
void write_peer_connection(Context& ctx);
void write_transport(Context& ctx);
void write_candidates(Context& ctx);
void write_certificates(Context& ctx);
void write_codecs(Context& ctx);
void write_media_sources(Context& ctx);
void write_tracks_and_streams(Context& ctx);
void write_outbound(Context& ctx);
void write_inbound(Context& ctx);

}  // namespace ploxa::webrtc::stats::detail
