// Lenient field readers for the servers' JSON, where a number may arrive as a string, a text
// as a number and a flag as "1".
//
// Five readers, each taking one JSON value of any type: `u32`, `timestamp` (signed 32-bit),
// `timestamp_i64`, `boolean` (the reader the servers' documents call `bool`, renamed because
// `bool` is a keyword) and `string`. Each yields its scalar or a wire-JSON error naming what
// it expected, in the kit's usual texts; read from text, the error carries the position
// where the value ends. Stateless; any thread.
//
// Record descriptions attach them to fields through the adapters below:
//   field<&PresenceData::user_id, wire_json::OptionalOf<lenient_json::String>>("user_id")
// Writing is the plain form: a JSON number, flag or string.
#pragma once

#include <cstdint>
#include <string>

#include "ploxa/wire_json/wire_json.h"

namespace ploxa::lenient_json {

using wire_json::Cursor;
using wire_json::Result;
using wire_json::Status;

Result<std::uint32_t> u32(Cursor c);
Result<std::int32_t> timestamp(Cursor c);
Result<std::int64_t> timestamp_i64(Cursor c);
Result<bool> boolean(Cursor c);
Result<std::string> string(Cursor c);

namespace detail {
template <class T, Result<T> (*Reader)(Cursor)>
struct Adapter {
  static Status read(Cursor c, T& out) {
    Result<T> r = Reader(c);
    if (!r) return std::move(r).error();
    out = std::move(r).value();
    return {};
  }
  template <class J>
  static void write(const T& v, J& out) {
    out = v;
  }
};
}  // namespace detail

// Field adapters for record descriptions.
using U32 = detail::Adapter<std::uint32_t, &u32>;
using Timestamp = detail::Adapter<std::int32_t, &timestamp>;
using TimestampI64 = detail::Adapter<std::int64_t, &timestamp_i64>;
using Bool = detail::Adapter<bool, &boolean>;
using String = detail::Adapter<std::string, &string>;

}  // namespace ploxa::lenient_json
