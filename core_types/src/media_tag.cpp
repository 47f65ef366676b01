/*
 * Converts media tags, and pairs of a peer and a tag, to and from JSON, and gives texts for them
 * and for the call state. A tag is a string or null; a track tag is a two-element array whose
 * second place may be null. The track-tag and tag-set readers fill a local result and move it to
 * `out` at the end, so a failure leaves `out` as it was.
 */
#include "ploxa/core_types/media_tag.h"

#include "ploxa/core_types/call_client.h"
#include "ploxa/core_types/id_json.h"
#include "ploxa/core_types/media_tag_json.h"
#include "ploxa/wire_json/error.h"

namespace ploxa::core_types {
namespace {

using namespace wire_json;  // NOLINT

template <class J>
void write_media_tag(const MediaTag& v, J& out) {
  if (v.is_null()) {
    out = nullptr;
  } else {
    out = v.text();
  }
}

template <class J>
void write_track_tag(const TrackTag& v, J& out) {
  out = J::array();
  out.push_back(v.peer_id.to_string());
  J tag;
  // A missing tag and a tag that is itself null both come out as null, so the two can't be told
  // apart after a round trip: reading gives the missing one.
  if (v.tag) {
    write_media_tag(*v.tag, tag);
  } else {
    tag = nullptr;
  }
  out.push_back(std::move(tag));
}

}  // namespace

std::string MediaTag::debug_string() const {
  return text_ ? "Tag(" + debug_quote(*text_) + ")" : "Null";
}

std::string TrackTag::debug_string() const {
  return "TrackTag(" + peer_id.debug_string() + ", " +
         (tag ? "Some(" + tag->debug_string() + ")" : std::string("None")) + ")";
}

Status wire_read(Tag<MediaTag>, Cursor c, MediaTag& out) {
  if (c.node().is_null()) {
    out = MediaTag::null();
  } else if (c.node().is_string()) {
    out = MediaTag::tag(c.node().as_string());
  } else {
    return c.custom("data did not match any variant of untagged enum MediaTag");
  }
  return {};
}
PLOXA_CORE_TYPES_WIRE_WRITERS(MediaTag, write_media_tag)

Status wire_read(Tag<TrackTag>, Cursor c, TrackTag& out) {
  const Node& node = c.node();
  if (!node.is_array()) return c.invalid_type("tuple struct TrackTag");
  // Short and long arrays have their own messages, and after both checks the two indexes below are
  // in range.
  if (node.size() < 2)
    return c.invalid_length(node.size(), "tuple struct TrackTag with 2 elements");
  if (node.size() > 2) return c.invalid_length(node.size(), "fewer elements in array");
  TrackTag result;
  if (Status s = read(c.child(node.items()[0]), result.peer_id); !s) return s;
  // Null is caught here, before the tag reader could turn it into MediaTag::null().
  if (!node.items()[1].is_null()) {
    MediaTag tag;
    if (Status s = read(c.child(node.items()[1]), tag); !s) return s;
    result.tag = std::move(tag);
  }
  out = std::move(result);
  return {};
}
PLOXA_CORE_TYPES_WIRE_WRITERS(TrackTag, write_track_tag)

Status read_media_tag_set(Cursor c, MediaTagSet& out) {
  if (!c.node().is_array()) return c.invalid_type("a sequence");
  MediaTagSet result;
  for (const Node& item : c.node().items()) {
    MediaTag tag;
    if (Status s = read(c.child(item), tag); !s) return s;
    result.insert(std::move(tag));
  }
  out = std::move(result);
  return {};
}

Status read_track_tags(Cursor c, std::vector<TrackTag>& out) {
  return read(c, out);
}

std::string_view CallState::as_user_facing_str() const {
  switch (kind) {
    case Kind::Initialized:
      return "initialized";
    case Kind::Joining:
      return "joining";
    case Kind::Joined:
      return "joined";
    case Kind::Leaving:
      return "leaving";
    case Kind::Left:
      return "left";
  }
  // Reached for a value outside the listed kinds; gives an empty text.
  return {};
}

std::string CallState::debug_string() const {
  switch (kind) {
    case Kind::Initialized:
      return "Initialized";
    case Kind::Joining:
      return "Joining";
    case Kind::Joined:
      return "Joined";
    // These two kinds alone show the error: Left without one prints "Left { error: None }".
    case Kind::Leaving:
    case Kind::Left:
      return std::string(kind == Kind::Leaving ? "Leaving" : "Left") +
             " { error: " + (error ? "Some(" + debug_quote(*error) + ")" : std::string("None")) +
             " }";
  }
  return {};
}

}  // namespace ploxa::core_types
