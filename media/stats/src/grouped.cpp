// The reading rules the kit's record walk does not cover: records with a group beside their
// own members, the kind enumerations, "mediaType", and the "kind" choice of an entry; and the
// texts the enumerations are written as.
#include <fmt/format.h>

#include "describe.h"

namespace ploxa::stats::detail {
namespace {

// Sorts and checks parsed JSON nodes before the kit walks them, and maps enumeration texts to
// values and back. read_grouped divides one object's members into two new nodes by the keys each
// table reads, then has the kit read each node into its own target. The kind readers share
// lookup_kind, whose index is a position in kKindNames that audio_or_video turns back into text.
// Failures are returned as errors built by the cursor, and nothing is kept between calls.
bool reads_key(const wj::RecordInfo& info, std::string_view key) {
  for (std::size_t i = 0; i < info.count; ++i) {
    const wj::FieldInfo& f = info.fields[i];
    // Members built by unkeyed carry kWriteOnly, so no input key can select them.
    if ((f.flags & wj::kWriteOnly) == 0 && f.key == key) return true;
  }
  return false;
}

std::string_view standard_key(std::span<const Alias> aliases, std::string_view key) {
  for (const Alias& a : aliases) {
    if (a.alias == key) return a.key;
  }
  return key;
}

// The members of one object, split between the record and its group.
struct Split {
  std::vector<std::string> keys;
  std::vector<wj::Node> values;
  std::vector<wj::Pos> key_ends;

  // Here m is the member's index in the source object. node_key_ends must be set before the first
  // call; where the source has no key end for m, none is added.
  void add(std::string_view key, const wj::Node& node, std::size_t m) {
    keys.emplace_back(key);
    values.push_back(node);
    if (m < node_key_ends->size()) key_ends.push_back((*node_key_ends)[m]);
  }
  // Moves the vectors out, so it is called once, after the last add.
  wj::Node node() {
    return wj::Node::object(std::move(keys), std::move(values), std::move(key_ends));
  }

  const std::vector<wj::Pos>* node_key_ends = nullptr;
};

constexpr std::string_view kKindNames[] = {"audio", "video"};

wj::Result<std::size_t> lookup_kind(wj::Cursor c, const std::string& name) {
  for (std::size_t i = 0; i < 2; ++i) {
    if (kKindNames[i] == name) return i;
  }
  return c.custom(
      fmt::format("unknown variant `{}`, expected {}", name, wj::one_of(kKindNames, 2)));
}

// The variant named by a kind value: text, or (accept_index) an unsigned integer.
wj::Result<std::size_t> kind_identifier(wj::Cursor c) {
  const wj::Node& n = c.node();
  if (n.is_string()) return lookup_kind(c, n.as_string());
  if (n.kind() == wj::Node::Kind::UInt) {
    // Only 0 and 1 name a kind, so 2 fails here; a negative or fractional number is not UInt and
    // gets the type error below.
    if (n.as_uint() >= 2) return c.invalid_value("variant index 0 <= i < 2");
    return static_cast<std::size_t>(n.as_uint());
  }
  return c.invalid_type("variant identifier");
}

}  // namespace

wj::Status read_grouped(wj::Cursor c, const wj::RecordInfo& own, void* record,
                        const wj::RecordInfo* group, void* attributes,
                        std::span<const Alias> aliases) {
  const wj::Node& n = c.node();
  if (!n.is_object()) return c.invalid_type(fmt::format("struct {}", own.name));
  Split mine;
  Split left;
  mine.node_key_ends = left.node_key_ends = &n.key_ends();
  for (std::size_t m = 0; m < n.size(); ++m) {
    // Renaming comes before sorting, so the kit sees standard keys; an object with both an alias
    // and its standard key yields that key twice.
    const std::string_view key = standard_key(aliases, n.keys()[m]);
    // A key that both tables read goes to the record alone, never to the group.
    if (reads_key(own, key)) {
      mine.add(key, n.items()[m], m);
    } else if (group != nullptr && reads_key(*group, key)) {
      left.add(key, n.items()[m], m);
    }
  }
  const wj::Node own_node = mine.node();
  wj::Status s = wj::read_record(c.child(own_node), own, record);
  // An error in the record's own members hides any in the group, even one that stands earlier in
  // the input.
  if (!s || group == nullptr) return s;
  const wj::Node group_node = left.node();
  return wj::read_record(c.child(group_node), *group, attributes);
}

wj::Result<std::size_t> read_audio_or_video(wj::Cursor c) {
  const wj::Node& n = c.node();
  if (n.is_string()) return lookup_kind(c, n.as_string());
  if (!n.is_object()) return c.invalid_type("string or map");
  // {"video": null} and {"video": {}} both give 1, while {"video": 1} fails at its value; an empty
  // object or one with two keys fails on the count.
  if (n.size() != 1) return c.invalid_value("map", "map with a single key");
  wj::Result<std::size_t> index = lookup_kind(c, n.keys()[0]);
  if (!index) return index;
  const wj::Node& unit = n.items()[0];
  if (!unit.is_null() && !(unit.is_object() && unit.size() == 0)) {
    return c.child(unit).invalid_type("unit");
  }
  return index;
}

std::string_view audio_or_video(std::size_t index) {
  return kKindNames[index == 0 ? 0 : 1];
}

std::string_view media_type_name(RtpMediaType v) {
  switch (v) {
    case RtpMediaType::Audio:
      return "audio";
    case RtpMediaType::Video:
      return "video";
    case RtpMediaType::Unknown:
      break;
  }
  return "";
}

wj::Status MediaTypeReader::read(wj::Cursor c, RtpMediaType& out) {
  const wj::Node& n = c.node();
  if (!n.is_string()) return c.invalid_type(R"(either "audio", "video", or "" (empty string))");
  const std::string& text = n.as_string();
  // The match is exact: "Audio" is an error, and a failed read leaves out untouched.
  if (text == "audio") {
    out = RtpMediaType::Audio;
  } else if (text == "video") {
    out = RtpMediaType::Video;
  } else if (text.empty()) {
    out = RtpMediaType::Unknown;
  } else {
    return c.custom("Invalid RtpMediaType: " + text);
  }
  return {};
}

wj::Result<KindChoice> read_kind_choice(wj::Cursor c, std::string_view enum_name) {
  const wj::Node& n = c.node();
  if (n.is_array()) {
    if (n.size() == 0) return c.custom("missing field `kind`");
    wj::Result<std::size_t> index = kind_identifier(c.child(n.items()[0]));
    if (!index) return std::move(index).error();
    // ["video", a, b] gives index 1 and the rest [a, b].
    std::vector<wj::Node> rest(n.items().begin() + 1, n.items().end());
    return KindChoice{*index, wj::Node::array(std::move(rest))};
  }
  if (!n.is_object()) return c.invalid_type(fmt::format("internally tagged enum {}", enum_name));
  wj::Result<std::size_t> index = wj::read_tag(c, enum_name, "kind", kKindNames, 2, true);
  if (!index) return std::move(index).error();
  // Nothing is cut out of an object, so rest stays empty and the members are still to be read from
  // the object itself.
  return KindChoice{*index, std::nullopt};
}

}  // namespace ploxa::stats::detail
