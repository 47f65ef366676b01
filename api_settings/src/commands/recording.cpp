/*
 * Reads cloud recording state from the wire and renders recording statuses and errors for the
 * host. The state arrives as an object whose keys are stream IDs, and it is replaced as a whole or
 * not at all. Errors have a sentence form and a compact diagnostic form, which must cover the same
 * kinds.
 */
#include "ploxa/api_settings/commands/recording.h"

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/core_types/id_json.h"

namespace ploxa::api_settings {

namespace wj = wire_json;
using nlohmann::json;

// Delegates to the StreamId codec, so a recording ID accepts the same input and fails with the
// same errors as a stream ID.
wj::Status wire_read(wj::Tag<RecordingId>, wj::Cursor c, RecordingId& out) {
  return wj::Codec<StreamId>::read(c, out.uuid);
}

json as_user_facing(const RecordingStatus& status) {
  json out = {{"streamId", status.stream_id.to_string()}};
  if (status.recording_id) out["recordingId"] = status.recording_id->to_string();
  if (status.started_by) out["startedBy"] = status.started_by->to_string();
  if (status.layout) out["layout"] = as_user_facing(*status.layout);
  return out;
}

wj::Status wire_read(wj::Tag<CloudRecordingState>, wj::Cursor c, CloudRecordingState& out) {
  const wj::Node& n = c.node();
  if (!n.is_object()) return c.invalid_type("a map");
  // Entries are gathered in a local value and moved to `out` at the end, so one bad key or status
  // leaves the caller's state untouched. An empty object yields an empty state.
  CloudRecordingState result;
  for (std::size_t k = 0; k < n.size(); ++k) {
    auto id = StreamId::from_str(n.keys()[k]);
    if (!id) return c.custom("UUID parsing failed: " + id.error().message);
    RecordingStatus status;
    wj::Status s = wj::Codec<RecordingStatus>::read(c.child(n.items()[k]), status);
    if (!s) return s;
    // Keyed by the parsed ID's text, not the raw key, so keys that parse to the same ID share one
    // entry and the last one wins.
    result.by_stream.insert_or_assign(id->to_string(), std::move(status));
  }
  out = std::move(result);
  return {};
}

std::string RecordingPropertiesError::to_string() const {
  switch (kind) {
    case Kind::StreamIdAndForceNew:
      return "Provided a desired recording ID and set the forceNew flag to true";
    case Kind::StreamIdNotAllowedForRawTracks:
      return "Provided a desired recording ID, but the recording type is 'raw-tracks'";
    case Kind::RecordingAlreadyExists:
      return "Recording with provided ID already exists";
    case Kind::RecordingNotEnabled:
      return "Recording not enabled on this room";
    case Kind::UnsupportedType:
      return "Unsupported recording type";
    case Kind::UpdateNotAllowed:
      return "Update not allowed for non-cloud recording";
    case Kind::ReservedInstanceId:
      return (stream_id ? stream_id->to_string() : std::string()) + " is a reserved stream id";
    case Kind::CallClientError:
      // The sentence here is the stored message alone, with no prefix, so an empty message gives
      // an empty string.
      return message;
    case Kind::UnknownCallClientError:
      return "Unknown call client error";
    case Kind::Stream:
      return "Stream error";
  }
  return "Unknown call client error";
}

std::string RecordingPropertiesError::diagnostic() const {
  switch (kind) {
    case Kind::StreamIdAndForceNew:
      return "StreamIdAndForceNew";
    case Kind::StreamIdNotAllowedForRawTracks:
      return "StreamIdNotAllowedForRawTracks";
    case Kind::RecordingAlreadyExists:
      return "RecordingAlreadyExists";
    case Kind::RecordingNotEnabled:
      return "RecordingNotEnabled";
    case Kind::UnsupportedType:
      return "UnsupportedType";
    case Kind::UpdateNotAllowed:
      return "UpdateNotAllowed";
    case Kind::ReservedInstanceId:
      return "ReservedInstanceId(" + (stream_id ? stream_id->debug_string() : std::string()) + ")";
    case Kind::CallClientError:
      // The message is free text, so it is quoted to keep its end distinguishable from the closing
      // parenthesis.
      return "CallClientError(" + common_utils::errors::debug_quote(message) + ")";
    case Kind::UnknownCallClientError:
      return "UnknownCallClientError";
    case Kind::Stream:
      return "Stream(InvalidCamStreamCount)";
  }
  return "UnknownCallClientError";
}

}  // namespace ploxa::api_settings
