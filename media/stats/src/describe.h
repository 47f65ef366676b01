// Each statistics record described once: one table of members, each with its in-memory name
// (for the debug form) and, when a key fills it, its JSON key, reader and writer (for the
// kit's record walk). Members without a key are described too, so the debug form lists every
// member; the kit never reads or writes them.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ploxa/stats/report.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::stats::detail {

namespace wj = ploxa::wire_json;

// Debug forms of single values; records and groups go through their `debug_string`.
void debug_value(std::string& out, const std::string& v);
void debug_value(std::string& out, double v);
void debug_value(std::string& out, std::uint64_t v);
void debug_value(std::string& out, std::int64_t v);
void debug_value(std::string& out, bool v);
void debug_value(std::string& out, const std::vector<std::string>& v);
template <class T>
requires requires(const T& t) {
  debug_string(t);
}
void debug_value(std::string& out, const T& v) {
  out += debug_string(v);
}
template <class T>
void debug_value(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  debug_value(out, *v);
  out += ')';
}
template <class V>
void debug_value(std::string& out, const MetaInformation<V>& meta) {
  out += "MetaInformation { stream_id_map: {";
  bool first = true;
  for (const auto& [key, value] : meta.stream_id_map) {
    out += first ? "" : ", ";
    first = false;
    debug_value(out, key);
    out += ": ";
    debug_value(out, value);
  }
  out += "} }";
}

using DebugFn = void (*)(const void* record, std::string& out);

struct Member {
  wj::FieldInfo field;
  std::string_view name;
  DebugFn debug = nullptr;
};

template <class T, std::size_t N>
struct Table {
  std::string_view name;
  std::array<wj::FieldInfo, N> fields;
  std::array<std::string_view, N> names;
  std::array<DebugFn, N> debug;
  wj::RecordOptions options;

  // The kit's view; valid while the table lives (tables are static).
  constexpr wj::RecordInfo info() const { return {name, fields.data(), N, options}; }
};

template <auto M>
constexpr DebugFn debug_fn() {
  using C = typename wj::detail::MemberTraits<decltype(M)>::Class;
  return [](const void* r, std::string& out) { debug_value(out, static_cast<const C*>(r)->*M); };
}

// A member filled from `key`; an optional member is absent when the key is missing or null,
// and left out when written.
template <auto M, class Adapter = void>
constexpr Member keyed(std::string_view name, std::string_view key) {
  return {wj::field<M, Adapter>(key, wj::kSkipIfNone), name, debug_fn<M>()};
}

// A member no key fills: the kit skips it, reading and writing.
template <auto M>
constexpr Member unkeyed(std::string_view name) {
  wj::FieldInfo f;
  f.flags = wj::kWriteOnly | wj::kReadOnly | wj::kDefault;
  return {f, name, debug_fn<M>()};
}

template <class T, class... M>
constexpr Table<T, sizeof...(M)> table(std::string_view name, wj::RecordOptions options,
                                       M... members) {
  return {name, {members.field...}, {members.name...}, {members.debug...}, options};
}

// Object-only records (with a group) and records that also read their array form.
inline constexpr wj::RecordOptions kObjectOnly{false, false};
inline constexpr wj::RecordOptions kObjectOrArray{false, true};

template <class T, std::size_t N>
std::string debug_record(const Table<T, N>& t, const T& record) {
  std::string out(t.name);
  out += " { ";
  for (std::size_t i = 0; i < N; ++i) {
    out += i == 0 ? "" : ", ";
    out += t.names[i];
    out += ": ";
    t.debug[i](&record, out);
  }
  out += " }";
  return out;
}

// A misspelt key accepted for a standard one.
struct Alias {
  std::string_view alias;
  std::string_view key;
};

// Reads a record whose optional group stands beside its own members in one object: own
// members first (their errors in input order, then the first missing one), then the group
// from the members left over. Unknown members are dropped. `group` may be null.
wj::Status read_grouped(wj::Cursor c, const wj::RecordInfo& own, void* record,
                        const wj::RecordInfo* group, void* attributes,
                        std::span<const Alias> aliases = {});

// Reads a record through its table (the kit's walk: object, or array when allowed).
template <class T, std::size_t N>
wj::Status read_plain(wj::Cursor c, const Table<T, N>& t, T& out) {
  return wj::read_record(c, t.info(), &out);
}

// Writes a record's members through its table into one object.
template <class T, std::size_t N>
void write_plain(const Table<T, N>& t, const T& record, nlohmann::json& out) {
  wj::write_record(t.info(), &record, out);
}

// The texts of the enumerations: kind 0 (audio) or 1 (video), and a media type.
std::string_view audio_or_video(std::size_t index);
std::string_view media_type_name(RtpMediaType v);

// Readers and writers of the enumerations.
struct KindReader {
  template <class E>
  static wj::Status read(wj::Cursor c, E& out);
  template <class E, class J>
  static void write(const E& v, J& out) {
    out = std::string(audio_or_video(v == E::Audio ? 0 : 1));
  }
};
struct MediaTypeReader {
  static wj::Status read(wj::Cursor c, RtpMediaType& out);
  template <class J>
  static void write(const RtpMediaType& v, J& out) {
    out = std::string(media_type_name(v));
  }
};

// A number the report gives whole (payload types, clock rates, pixel sizes): read as any
// number, written as an integer, as the report has always had it.
struct WholeNumber {
  static wj::Status read(wj::Cursor c, double& out) { return wj::Codec<double>::read(c, out); }
  template <class J>
  static void write(double v, J& out) {
    // Beyond 2^53 a double is no exact integer any more; such values stay doubles.
    if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) <= 9007199254740992.0) {
      out = static_cast<std::int64_t>(v);
    } else {
      out = v;
    }
  }
};
using OptionalWhole = wj::OptionalOf<WholeNumber>;

// The kind enumerations: "audio" or "video", or an object naming one of them whose value is
// null or empty.
wj::Result<std::size_t> read_audio_or_video(wj::Cursor c);

template <class E>
wj::Status KindReader::read(wj::Cursor c, E& out) {
  wj::Result<std::size_t> index = read_audio_or_video(c);
  if (!index) return std::move(index).error();
  out = *index == 0 ? E::Audio : E::Video;
  return {};
}

// Record readers, one per record family (rtp_stream_tables.cpp, connection_tables.cpp).
wj::Status read_inbound_rtp(wj::Cursor c, InboundRtp& out);
wj::Status read_outbound_rtp(wj::Cursor c, OutboundRtp& out);
wj::Status read_remote_inbound_rtp(wj::Cursor c, RemoteInboundRtp& out);
wj::Status read_remote_outbound_rtp(wj::Cursor c, RemoteOutboundRtp& out);
wj::Status read_media_source(wj::Cursor c, MediaSource& out);
wj::Status read_media_playout(wj::Cursor c, MediaPlayout& out);
wj::Status read_track(wj::Cursor c, Track& out);
wj::Status read_stream(wj::Cursor c, Stream& out);
wj::Status read_transport(wj::Cursor c, Transport& out);
wj::Status read_candidate_pair(wj::Cursor c, CandidatePair& out);
wj::Status read_local_candidate(wj::Cursor c, LocalCandidate& out);
wj::Status read_remote_candidate(wj::Cursor c, RemoteCandidate& out);
wj::Status read_codec(wj::Cursor c, Codec& out);
wj::Status read_peer_connection(wj::Cursor c, PeerConnection& out);
wj::Status read_certificate(wj::Cursor c, Certificate& out);

// Record writers: the members each reader reads; absent ones are left out. An entry's
// "type" is the envelope's; the kind choices write their "kind".
void write_inbound_rtp(const InboundRtp& in, nlohmann::json& out);
void write_outbound_rtp(const OutboundRtp& in, nlohmann::json& out);
void write_remote_inbound_rtp(const RemoteInboundRtp& in, nlohmann::json& out);
void write_remote_outbound_rtp(const RemoteOutboundRtp& in, nlohmann::json& out);
void write_media_source(const MediaSource& in, nlohmann::json& out);
void write_media_playout(const MediaPlayout& in, nlohmann::json& out);
void write_track(const Track& in, nlohmann::json& out);
void write_stream(const Stream& in, nlohmann::json& out);
void write_transport(const Transport& in, nlohmann::json& out);
void write_candidate_pair(const CandidatePair& in, nlohmann::json& out);
void write_local_candidate(const LocalCandidate& in, nlohmann::json& out);
void write_remote_candidate(const RemoteCandidate& in, nlohmann::json& out);
void write_codec(const Codec& in, nlohmann::json& out);
void write_peer_connection(const PeerConnection& in, nlohmann::json& out);
void write_certificate(const Certificate& in, nlohmann::json& out);

// The "kind" choice of "outbound-rtp" and "media-source" entries: the index of the chosen
// record (0 audio, 1 video) and, for an entry in array form, the elements after the kind.
struct KindChoice {
  std::size_t index = 0;
  std::optional<wj::Node> rest;
};
wj::Result<KindChoice> read_kind_choice(wj::Cursor c, std::string_view enum_name);

}  // namespace ploxa::stats::detail
