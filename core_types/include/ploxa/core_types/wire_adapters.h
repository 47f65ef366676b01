// Field adapters of this library's record descriptions: identifiers, mute states, points in
// time, the lenient scalar readers of the servers' JSON and the few fields with rules of their
// own (negated flags, time limits, the STUN list, the nested device defaults). Reading is
// defined in wire_adapters.cpp; pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ploxa/core_types/id.h"
#include "ploxa/core_types/presence/mute.h"
#include "ploxa/core_types/time.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::core_types::codec {

using wire_json::Cursor;
using wire_json::Node;
using wire_json::Status;

// A UUID from its text; "a formatted UUID string" for anything but a string.
Status read_uuid(Cursor c, Uuid& out);

struct UuidCodec {
  static Status read(Cursor c, Uuid& out) { return read_uuid(c, out); }
  template <class J>
  static void write(const Uuid& v, J& out) {
    out = v.to_string();
  }
};

struct PeerIdCodec {
  static Status read(Cursor c, PeerId& out) {
    Uuid uuid;
    Status s = read_uuid(c, uuid);
    if (s) out = PeerId(uuid);
    return s;
  }
  template <class J>
  static void write(const PeerId& v, J& out) {
    out = v.to_string();
  }
};

struct MuteStateCodec {
  static Status read(Cursor c, presence::MuteState& out);
  template <class J>
  static void write(const presence::MuteState& v, J& out) {
    out = v.to_wire();
  }
};

struct JoinedAtCodec {
  static Status read(Cursor c, JoinedAt& out);
  template <class J>
  static void write(const JoinedAt& v, J& out) {
    out = v.unix_millis();
  }
};

// Whole milliseconds since the epoch, as a JSON integer.
struct MillisCodec {
  static Status read(Cursor c, DateTime& out);
  template <class J>
  static void write(const DateTime& v, J& out) {
    out = v.unix_millis();
  }
};

// The lenient readers: a number may come as a string, a text as a number, a flag as "1".
Status lenient_u32(Cursor c, std::uint32_t& out);
Status lenient_i32(Cursor c, std::int32_t& out);
Status lenient_i64(Cursor c, std::int64_t& out);
Status lenient_bool(Cursor c, bool& out);
Status lenient_string(Cursor c, std::string& out);

// A field read by `Read` and written as it is.
template <class T, Status (*Read)(Cursor, T&)>
struct ReadWith {
  static Status read(Cursor c, T& out) { return Read(c, out); }
  template <class J>
  static void write(const T& v, J& out) {
    out = v;
  }
};

// An optional field read by `Read` when not null; absent or null give none.
template <class T, Status (*Read)(Cursor, T&)>
struct OptionalWith : wire_json::OptionalOf<ReadWith<T, Read>> {};

using LenientU32 = OptionalWith<std::uint32_t, lenient_u32>;
using LenientI64 = OptionalWith<std::int64_t, lenient_i64>;
using LenientBool = OptionalWith<bool, lenient_bool>;
using LenientString = OptionalWith<std::string, lenient_string>;

// The time limits: 0 or less means no limit.
struct EjectAfterAdapter : OptionalWith<std::int32_t, lenient_i32> {
  static Status read(Cursor c, std::optional<std::int32_t>& out);
};

// "start_audio_off" and the like: the wire says off, the record keeps enabled.
struct NegatedBoolAdapter : LenientBool {
  static Status read(Cursor c, std::optional<bool>& out);
  template <class J>
  static void write(const std::optional<bool>& v, J& out) {
    LenientBool::write(v ? std::optional<bool>(!*v) : v, out);
  }
};

// "sro": a text, or any array or object as its compact JSON text.
struct ToStringAdapter : wire_json::Codec<std::optional<std::string>> {
  static Status read(Cursor c, std::optional<std::string>& out);
};

// "stun": one comma-separated text; empty pieces dropped, spaces kept.
struct StunListAdapter {
  static Status read(Cursor c, std::vector<std::string>& out);
  template <class J>
  static void write(const std::vector<std::string>& v, J& out) {
    std::string joined;
    for (const auto& entry : v) joined += (joined.empty() ? "" : ",") + entry;
    out = joined;
  }
};

// Compact JSON text of a node (keys sorted, the last of a repeated key kept).
std::string compact_text(const Node& node);

}  // namespace ploxa::core_types::codec
