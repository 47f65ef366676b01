/*
 * Carries peer ids to and from JSON as their hyphenated text, through PeerIdCodec for reading, and
 * renders a meeting session as an object holding its id.
 */
#include "ploxa/core_types/id_json.h"

namespace ploxa::core_types {
namespace {

using namespace wire_json;  // NOLINT

template <class J>
void write_peer_id(const PeerId& v, J& out) {
  out = v.to_string();
}

}  // namespace

Status wire_read(Tag<PeerId>, Cursor c, PeerId& out) {
  return codec::PeerIdCodec::read(c, out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(PeerId, write_peer_id)

nlohmann::json as_user_facing(const PeerId& id) {
  return id.to_string();
}

nlohmann::json as_user_facing(const MeetingSessionData& session) {
  return {{"id", session.id.to_string()}};
}

}  // namespace ploxa::core_types
