// Wire JSON of the worker record, the tokens and the server's error message.
//
// `WorkerInfo` comes inside the room-lookup answer, the available-worker answer and the
// second form of the meeting-move message; the tokens are plain JSON strings; a
// `ServerError` is {"msgStr": "error-meeting", "error": <any value>}.
#pragma once

#include "ploxa/core_types/signalling.h"
#include "ploxa/core_types/soup_types.h"
#include "ploxa/core_types/wire_codec.h"

namespace ploxa::core_types {

constexpr auto wire_record(wire_json::Tag<WorkerInfo>) {
  using namespace wire_json;
  using T = WorkerInfo;
  return record<T>("WorkerInfo", field<&T::dns_name>("dnsName"), field<&T::worker_id>("workerId"),
                   field<&T::group>("group"), field<&T::env>("env"), field<&T::wss_uri>("wssUri"),
                   field<&T::sig_group_ts>("sigGroupTs"));
}
// Plain JSON strings.
PLOXA_CORE_TYPES_WIRE_CODEC(AuthToken);
PLOXA_CORE_TYPES_WIRE_CODEC(MeetingToken);
PLOXA_CORE_TYPES_WIRE_CODEC(ProxyUrl);

// The meeting move that names a worker: an object whose "moveMeeting" is a `WorkerInfo`.
wire_json::Status read_meeting_move_worker(wire_json::Cursor c, WorkerInfo& out);

}  // namespace ploxa::core_types

namespace ploxa::core_types::signalling {
PLOXA_CORE_TYPES_WIRE_CODEC(ServerError);

// The payload of MessageSerializationFailed / ResponseDeserializationFailed from a kit error:
// its display text (with the position when read from text) and its diagnostic form.
inline JsonError json_error(const wire_json::Error& error) {
  return {error.to_string(), error.debug_string()};
}
}  // namespace ploxa::core_types::signalling
