#include "ploxa/core_types/id_json.h"

#include "codec_util.h"

namespace ploxa::core_types {
namespace {

using namespace wire_json;  // NOLINT

constexpr auto kMeetingSessionRecord = record<MeetingSessionData>(
    "MeetingSessionData", field<&MeetingSessionData::id, codec::UuidCodec>("id"));
constexpr RecordInfo kMeetingSessionInfo{kMeetingSessionRecord.name,
                                         kMeetingSessionRecord.fields.data(), 1,
                                         kMeetingSessionRecord.options};

template <class J>
void write_meeting_session(const MeetingSessionData& v, J& out) {
  write_record(kMeetingSessionInfo, &v, out);
}
template <class J>
void write_peer_id(const PeerId& v, J& out) {
  out = v.to_string();
}

}  // namespace

Status wire_read(Tag<PeerId>, Cursor c, PeerId& out) {
  return codec::PeerIdCodec::read(c, out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(PeerId, write_peer_id)

Status wire_read(Tag<MeetingSessionData>, Cursor c, MeetingSessionData& out) {
  return read_record(c, kMeetingSessionInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(MeetingSessionData, write_meeting_session)

nlohmann::json as_user_facing(const PeerId& id) {
  return id.to_string();
}

nlohmann::json as_user_facing(const MeetingSessionData& session) {
  return {{"id", session.id.to_string()}};
}

}  // namespace ploxa::core_types
