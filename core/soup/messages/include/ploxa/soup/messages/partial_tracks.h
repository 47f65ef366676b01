// `PartialTracks`: the SFU's published tracks grouped by participant, a session id to the set
// of its media tags.
//
// Built from the full track list of a "tracks" member (`from_track_tags`: tracks without a
// media tag are skipped, a participant appears only with at least one tag, duplicates
// collapse) or read from a "ptracks" member, a JSON object from participant id to an array of
// tags, where an empty array means the participant publishes nothing any more. Plain values,
// any thread; the signalling client builds them, the subscription handlers apply them.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "ploxa/core_types/id_json.h"
#include "ploxa/core_types/media_tag_json.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::messages {

struct PartialTracks {
  std::unordered_map<core_types::PeerId, core_types::MediaTagSet> tracks;

  static PartialTracks from_track_tags(const std::vector<core_types::TrackTag>& list);
  friend bool operator==(const PartialTracks&, const PartialTracks&) = default;
};

// An object keyed by participant id ("a formatted UUID string" otherwise); a key given twice
// keeps its last set.
wire_json::Status wire_read(wire_json::Tag<PartialTracks>, wire_json::Cursor c, PartialTracks& out);
// PartialTracks({PeerId(...): {"cam-audio", "cam-video"}}), ids and tags in sorted order.
std::string debug_string(const PartialTracks& tracks);

}  // namespace ploxa::soup::messages
