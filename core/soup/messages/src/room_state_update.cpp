/*
 * Reads a room-state update by its "action" tag and names or prints the one it holds. `wire_read`
 * finds the tag, `read_tag_value` turns it into a variant index through `kRoomStateTags`, and
 * `kReaders` supplies the reader for that index, which fills the record through its field table.
 * The tag table and the variant must therefore agree on their numbering.
 */
#include "ploxa/soup/messages/room_state_update.h"

#include <utility>

#include <fmt/format.h>

namespace ploxa::soup::messages {

namespace wj = wire_json;

// The number is the position in `RoomStateUpdateMsg::Variant`. Several texts may share one, as
// both "start-live-streaming" and "start-rtmp-streaming" give 6. The first row for a number is the
// text `action()` returns, so the order of such rows matters; error messages list the texts in
// this order too.
const std::array<RoomStateTag, 31> kRoomStateTags{{
    {"start-cloud-recording", 0},
    {"stop-cloud-recording", 1},
    {"cloud-recording-error", 2},
    {"start-recording-raw-tracks", 3},
    {"stop-recording-raw-tracks", 4},
    {"raw-tracks-recording-error", 5},
    {"start-live-streaming", 6},
    {"start-rtmp-streaming", 6},
    {"stop-live-streaming", 7},
    {"stop-rtmp-streaming", 7},
    {"live-streaming-updated", 8},
    {"update-live-streaming", 8},
    {"live-streaming-error", 9},
    {"rtmp-streaming-error", 9},
    {"live-streaming-warning", 10},
    {"rtmp-streaming-warning", 10},
    {"start-transcription", 11},
    {"stop-transcription", 12},
    {"update-transcription", 13},
    {"transcription-error", 14},
    {"dialout-connected", 15},
    {"dialout-answered", 16},
    {"dialout-stopped", 17},
    {"dialout-error", 18},
    {"dialout-warning", 19},
    {"dialin-connected", 20},
    {"dialin-ready", 21},
    {"dialin-stopped", 22},
    {"dialin-error", 23},
    {"dialin-warning", 24},
    {"sip-dtmf-event", 25},
}};

namespace {

constexpr std::string_view kEnumName = "internally tagged enum RoomStateUpdateMsg";
constexpr std::size_t kVariantCount = std::variant_size_v<RoomStateUpdateMsg::Variant>;

// The start update reads the members of a transcription status under its own name.
wj::RecordInfo start_transcription_info() {
  static constexpr auto kStatus = wire_record(wj::Tag<api_settings::TranscriptionStatus>{});
  wj::RecordInfo info = kStatus.info();
  // This renames a copy, so the status record keeps its own name elsewhere. Debug output shortens
  // the new name to "StartTranscription".
  info.name = "variant RoomStateUpdateMsg::StartTranscription";
  return info;
}

// Must be used together with `members_of`: for `StartTranscription` the field table describes the
// inner status, so the untyped pointer has to point at `status` and not at the variant struct.
template <class V>
wj::RecordInfo variant_info() {
  if constexpr (std::is_same_v<V, room_state::StartTranscription>) {
    return start_transcription_info();
  } else {
    static constexpr auto kRecord = wire_record(wj::Tag<V>{});
    return kRecord.info();
  }
}

template <class V>
void* members_of(V& v) {
  if constexpr (std::is_same_v<V, room_state::StartTranscription>) {
    return &v.status;
  } else {
    return &v;
  }
}

// "errorMsg" is another key for "message": renamed, a second text is a duplicate "message".
wj::Node with_message_alias(const wj::Node& object) {
  std::vector<std::string> keys = object.keys();
  for (std::string& key : keys) {
    if (key == "errorMsg") key = "message";
  }
  // Items, key positions and span are carried over unchanged, so errors still refer to places in
  // the source text.
  wj::Node out = wj::Node::object(std::move(keys), object.items(), object.key_ends());
  out.set_span(object.begin(), object.end());
  return out;
}

// `members`: the object (tag kept, skipped as an unknown key) or the array after the tag.
template <class V>
wj::Status read_members(wj::Cursor members, RoomStateUpdateMsg& out) {
  // Members are read into a local value and moved to `out` on success, so a failed read leaves the
  // previous update in place.
  V v{};
  wj::RecordInfo info = variant_info<V>();
  wj::Status s;
  // True for records that declare `kMessageAlias`; its value is not looked at. The array form has
  // no keys, so it needs no renaming.
  if constexpr (requires { V::kMessageAlias; }) {
    if (members.node().is_object()) {
      wj::Node renamed = with_message_alias(members.node());
      s = wj::read_record(wj::Cursor(renamed, members.mode(), &members.node()), info,
                          members_of(v));
    } else {
      s = wj::read_record(members, info, members_of(v));
    }
  } else {
    s = wj::read_record(members, info, members_of(v));
  }
  if (s) out.value = std::move(v);
  return s;
}

using Reader = wj::Status (*)(wj::Cursor, RoomStateUpdateMsg&);
// Makes one reader per variant alternative, in variant order. An alternative added to the variant
// gets its reader here by itself, but it also needs a row in `kRoomStateTags` before a text tag
// can reach it.
template <std::size_t... I>
constexpr std::array<Reader, sizeof...(I)> make_readers(std::index_sequence<I...>) {
  return {&read_members<std::variant_alternative_t<I, RoomStateUpdateMsg::Variant>>...};
}
constexpr auto kReaders = make_readers(std::make_index_sequence<kVariantCount>());

std::string expected_tags() {
  std::array<std::string_view, kRoomStateTags.size()> names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kRoomStateTags[i].text;
  return wj::one_of(names.data(), names.size());
}

// The variant a tag value names. A numeric index only when reading buffered content.
wj::Result<std::size_t> read_tag_value(wj::Cursor tag, bool accept_index) {
  const wj::Node& n = tag.node();
  if (n.is_string()) {
    for (const RoomStateTag& t : kRoomStateTags) {
      if (t.text == n.as_string()) return t.variant;
    }
    return tag.custom_at(
        fmt::format("unknown variant `{}`, expected {}", n.as_string(), expected_tags()), n.end());
  }
  // In buffered content the number 12 selects the same reader as "stop-transcription". The range
  // check comes before the cast and keeps the later `kReaders` lookup within bounds.
  if (accept_index && n.kind() == wj::Node::Kind::UInt) {
    if (n.as_uint() >= kVariantCount) {
      return tag.invalid_value(fmt::format("variant index 0 <= i < {}", kVariantCount));
    }
    return static_cast<std::size_t>(n.as_uint());
  }
  return tag.invalid_type("variant identifier");
}

}  // namespace

// Accepts an object with an "action" member anywhere in it, or an array whose first element is the
// tag. The tag is settled first, so an unknown action is reported before any fault in the other
// members.
wj::Status wire_read(wj::Tag<RoomStateUpdateMsg>, wj::Cursor c, RoomStateUpdateMsg& out) {
  const wj::Node& n = c.node();
  // Taken from the caller's cursor, because the members are read in buffered mode whatever this
  // mode is.
  const bool accept_index = c.mode() == wj::ReadMode::Buffered;
  if (n.is_object()) {
    const wj::Node* tag = nullptr;
    // The scan goes on after the first match so that a second "action" is refused, even one with
    // the same value.
    for (std::size_t m = 0; m < n.size(); ++m) {
      if (n.keys()[m] != "action") continue;
      if (tag) {
        // The key positions may be fewer than the members; a default position then stands in.
        wj::Pos key_end = m < n.key_ends().size() ? n.key_ends()[m] : wj::Pos{};
        return c.custom_at("duplicate field `action`", key_end);
      }
      tag = &n.items()[m];
    }
    if (!tag) return c.custom("missing field `action`");
    wj::Result<std::size_t> variant = read_tag_value(c.child(*tag), accept_index);
    if (!variant) return std::move(variant).error();
    return kReaders[*variant](c.buffered(), out);
  }
  if (n.is_array()) {
    if (n.size() == 0) return c.invalid_length(0, kEnumName);
    wj::Result<std::size_t> variant = read_tag_value(c.child(n.items()[0]), accept_index);
    if (!variant) return std::move(variant).error();
    // The empty array was refused above, so skipping one element is valid. ["stop-transcription",
    // "x"] leaves ["x"], and a lone tag leaves an empty array for the record reader to judge. The
    // span still covers the whole original array.
    wj::Node rest = wj::Node::array({n.items().begin() + 1, n.items().end()});
    rest.set_span(n.begin(), n.end());
    return kReaders[*variant](wj::Cursor(rest, wj::ReadMode::Buffered, &n), out);
  }
  return c.invalid_type(kEnumName);
}

// Gives the first text listed for the variant, not the one received: an update read from
// "start-rtmp-streaming" answers "start-live-streaming". The result is empty if the table has no
// row for the variant.
std::string_view RoomStateUpdateMsg::action() const {
  for (const RoomStateTag& t : kRoomStateTags) {
    if (t.variant == value.index()) return t.text;
  }
  return {};
}

std::string_view RoomStateUpdateMsg::variant_name() const {
  return std::visit(
      [](const auto& v) { return debug_name(variant_info<std::decay_t<decltype(v)>>().name); },
      value);
}

std::string debug_string(const RoomStateUpdateMsg& update) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // Printed from the status's own fields under the update's name, with no renames or
        // redactions.
        if constexpr (std::is_same_v<V, room_state::StartTranscription>) {
          return debug_record(start_transcription_info(), &v.status, {});
        } else {
          return debug_string(v);
        }
      },
      update.value);
}

}  // namespace ploxa::soup::messages
