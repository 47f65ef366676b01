// Wire JSON of media tags and track tags: a `MediaTag` is null or a string; a `TrackTag`
// is [participant id, media tag or null]; a set of media tags is an array.
#pragma once

#include <unordered_set>
#include <vector>

#include "ploxa/core_types/media_tag.h"
#include "ploxa/core_types/wire_codec.h"

namespace ploxa::core_types {

PLOXA_CORE_TYPES_WIRE_CODEC(MediaTag);
PLOXA_CORE_TYPES_WIRE_CODEC(TrackTag);

using MediaTagSet = std::unordered_set<MediaTag>;
// An array of tags; a repeated tag is kept once.
wire_json::Status read_media_tag_set(wire_json::Cursor c, MediaTagSet& out);
// An array of [id, tag] pairs ("tracks" of a server message).
wire_json::Status read_track_tags(wire_json::Cursor c, std::vector<TrackTag>& out);

}  // namespace ploxa::core_types
