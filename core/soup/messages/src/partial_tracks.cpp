/*
 * Builds, reads and prints a map from participant id to the media tags of that participant's
 * tracks. The map comes either from a full track list or from a JSON object keyed by participant
 * id. Printing sorts both levels, so the text does not depend on the order in which the containers
 * are walked.
 */
#include "ploxa/soup/messages/partial_tracks.h"

#include <algorithm>

#include "ploxa/common_utils/errors/diagnostic.h"

namespace ploxa::soup::messages {

namespace wj = wire_json;

PartialTracks PartialTracks::from_track_tags(const std::vector<core_types::TrackTag>& list) {
  PartialTracks out;
  for (const core_types::TrackTag& track : list) {
    // Skipping before the `operator[]` below matters: a peer whose tracks all lack a tag gets no
    // entry, rather than an empty one.
    if (!track.tag) continue;
    out.tracks[track.peer_id].insert(*track.tag);
  }
  return out;
}

wj::Status wire_read(wj::Tag<PartialTracks>, wj::Cursor c, PartialTracks& out) {
  const wj::Node& n = c.node();
  if (!n.is_object()) return c.invalid_type("a map");
  PartialTracks result;
  for (std::size_t i = 0; i < n.size(); ++i) {
    core_types::PeerId peer;
    // The key is wrapped as a string node so that the ordinary id reader checks it and reports a
    // bad one.
    if (wj::Status s = wj::read(c.child(wj::Node::string(n.keys()[i])), peer); !s) return s;
    core_types::MediaTagSet tags;
    if (wj::Status s = core_types::read_media_tag_set(c.child(n.items()[i]), tags); !s) return s;
    // Two keys that read as the same id do not merge: the later tag set replaces the earlier one.
    result.tracks.insert_or_assign(peer, std::move(tags));
  }
  // Assigned after the last member has read, so a failure leaves `out` as it was.
  out = std::move(result);
  return {};
}

std::string debug_string(const PartialTracks& tracks) {
  std::vector<const core_types::PeerId*> peers;
  for (const auto& entry : tracks.tracks) peers.push_back(&entry.first);
  std::sort(peers.begin(), peers.end(), [](auto* a, auto* b) { return *a < *b; });
  std::string out = "PartialTracks({";
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (i > 0) out += ", ";
    std::vector<std::string> tags;
    for (const core_types::MediaTag& tag : tracks.tracks.at(*peers[i])) {
      // A null tag prints without quotes, which keeps it distinct from a tag whose text is "Null".
      tags.push_back(tag.is_null() ? "Null" : common_utils::errors::debug_quote(tag.text()));
    }
    std::sort(tags.begin(), tags.end());
    out += peers[i]->debug_string() + ": {";
    for (std::size_t k = 0; k < tags.size(); ++k) out += (k > 0 ? ", " : "") + tags[k];
    out += "}";
  }
  return out + "})";
}

}  // namespace ploxa::soup::messages
