// The wire-JSON kit: every JSON record of the engine is read and written through it.
//
// What it is: record-mapping readers and writers over nlohmann-json with the reading rules
// and the exact error texts the servers' and the host's JSON are held to: unknown keys
// skipped; "duplicate field `k`"; "missing field `k`"; "invalid type: <found>, expected
// <what>" ("unit value" for null, "struct Name" for records); "invalid value: ...";
// "invalid length N, expected ..."; "unknown variant `x`, expected one of `a`, `b`"; records
// also as arrays of their fields; enumerations also as {"variant": null}; integers never
// wrapped; " at line L column C" on errors found in text. It owns no state; every function is
// pure and may run on any thread. Callers: every layer that reads or writes JSON.
//
// Usage: describe each type once, in its own namespace, and read and write it:
//
//   enum class Kind { Audio, Video };
//   struct Track { std::string id; Kind kind = Kind::Audio; };
//   struct Peer {
//     std::string name;                  // required
//     std::optional<std::string> emoji;  // null or absent: none
//     std::vector<Track> tracks;         // absent: empty (kDefault)
//     bool owner = false;                // absent: false; read, never written
//   };
//   constexpr auto wire_enum(ploxa::wire_json::Tag<Kind>) {
//     return ploxa::wire_json::enumeration<Kind>(
//         "Kind", std::pair{Kind::Audio, "audio"}, std::pair{Kind::Video, "video"});
//   }
//   constexpr auto wire_record(ploxa::wire_json::Tag<Track>) {
//     using namespace ploxa::wire_json;
//     return record<Track>("Track", field<&Track::id>("id"), field<&Track::kind>("kind"));
//   }
//   constexpr auto wire_record(ploxa::wire_json::Tag<Peer>) {
//     using namespace ploxa::wire_json;
//     return record<Peer>("Peer", field<&Peer::name>("name"),
//                         field<&Peer::emoji>("emoji", kSkipIfNone),
//                         field<&Peer::tracks>("tracks", kDefault),
//                         field<&Peer::owner>("owner", kDefault | kReadOnly));
//   }
//
//   Result<Peer> peer = wire_json::from_text<Peer>(text);        // errors carry positions
//   Result<Peer> same = wire_json::from_value<Peer>(json_value);  // last of a repeated key
//   nlohmann::json body = wire_json::to_value(*peer);  // keys sorted
//   std::string line = wire_json::to_text(*peer);      // compact, declaration order
//
// A field with its own reading rules takes an adapter: field<&P::user_id, MyReader>("user_id")
// where MyReader has `static Status read(Cursor, V&)` and `template <class J> static void
// write(const V&, J&)` (see codec.h). A type with its own rules as a whole provides
// `Status wire_read(Tag<T>, Cursor, T&)` and `template <class J> void wire_write(Tag<T>,
// const T&, J&)` in its namespace; inside, `read_untagged<A, B>(c, "Name", out)`,
// `read_tag` (internally tagged), `read_variant` and the Cursor's error builders give the
// standard texts. `Tristate<T>` keeps an absent key apart from null; `field_keys<T>()` lists
// a record's keys for strict checks; `RecordOptions` make a record strict (`unknown_keys`
// builds one error for every key it does not allow, before any field is read), read fields
// in declaration order, or give its own text for a value that is no object;
// `missing_text(field<...>(...), "...")` and `WrapError<Adapter, reword>` give a field's own
// texts; `parse_json` parses text into nlohmann::json with the
// kit's syntax errors and depth bound (use it rather than nlohmann::json::parse).
#pragma once

#include <string>
#include <string_view>

#include "ploxa/wire_json/codec.h"
#include "ploxa/wire_json/error.h"
#include "ploxa/wire_json/node.h"
#include "ploxa/wire_json/record.h"

namespace ploxa::wire_json {

// Reads a node tree in the given mode. Buffered content parsed from text reports its errors
// at the end of the whole value.
template <class T>
Result<T> from_node(const Node& node, ReadMode mode) {
  T out{};
  Status s = Codec<T>::read(Cursor(node, mode, mode == ReadMode::Buffered ? &node : nullptr), out);
  if (!s) return std::move(s).error();
  return out;
}

// Reads JSON text: repeated keys fail the record; errors carry line and column. With
// ReadMode::Buffered the text is read as content held whole (every member kept, errors at the
// value's end, "N elements in sequence" for long arrays).
template <class T>
Result<T> from_text(std::string_view text, ReadMode mode = ReadMode::Text) {
  PartialParse parsed = parse_partial(text);
  if (!parsed.error) return from_node<T>(parsed.root, mode);
  // A data error before the syntax error is the one reported (buffered content is parsed
  // whole before it is read, so there the syntax error always wins).
  if (parsed.has_root && mode == ReadMode::Text) {
    Result<T> partial = from_node<T>(parsed.root, mode);
    if (!partial && comes_before(partial.error(), *parsed.error)) return std::move(partial).error();
  }
  return std::move(*parsed.error);
}

// Reads a parsed value (mode Value), or buffered content taken from one (mode Buffered).
template <class T>
Result<T> from_value(const nlohmann::json& value, ReadMode mode = ReadMode::Value) {
  Result<Node> node = from_json(value);
  if (!node) return std::move(node).error();
  return from_node<T>(*node, mode);
}

// Writes into a JSON value: object keys come out in ascending byte order.
template <class T>
nlohmann::json to_value(const T& value) {
  nlohmann::json out;
  Codec<T>::write(value, out);
  return out;
}

// Writes into an ordered JSON value: record keys in declaration order.
template <class T>
nlohmann::ordered_json to_ordered_value(const T& value) {
  nlohmann::ordered_json out;
  Codec<T>::write(value, out);
  return out;
}

// Compact text (no white space, UTF-8 unescaped), record keys in declaration order.
template <class T>
std::string to_text(const T& value) {
  // Invalid UTF-8 is replaced rather than thrown on: writing never fails.
  return to_ordered_value(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ploxa::wire_json
