// Recording records: the six room-state updates about cloud and raw-tracks recordings (members
// of `RoomStateUpdateMsg`, room_state_update.h) and the SFU's answers to the five recording
// requests, read from the answer's "msgData".
//
// The engine only reads these. Stream ids, recording ids and participant ids are UUID texts
// ("a formatted UUID string"). "ok" must be a boolean: null fails. A variant with
// `kMessageAlias` also takes its "message" under the key "errorMsg"; both keys together fail
// as a duplicate "message". Plain values, any thread; the recording handlers use them.
#pragma once

#include <optional>
#include <string>

#include "ploxa/api_settings/commands/recording.h"
#include "ploxa/core_types/id_json.h"
#include "ploxa/soup/messages/answer_macros.h"
#include "ploxa/soup/messages/debug.h"

namespace ploxa::soup::messages {
namespace room_state {

using messages::debug_string;

using api_settings::PloxaStreamingLayout;
using api_settings::RecordingId;
using api_settings::StreamId;
using core_types::PeerId;

// Unlike `RecordingStatus`, the start updates require the recording id.
struct StartCloudRecording {
  StreamId instance_id;
  RecordingId recording_id;
  std::optional<PeerId> started_by;
  std::optional<PloxaStreamingLayout> layout;
  api_settings::RecordingStatus status() const {
    return {instance_id, recording_id, started_by, layout};
  }
};
constexpr auto wire_record(wire_json::Tag<StartCloudRecording>) {
  using namespace wire_json;
  using T = StartCloudRecording;
  return record<T>("variant RoomStateUpdateMsg::StartCloudRecording",
                   field<&T::instance_id>("instanceId"), field<&T::recording_id>("recordingId"),
                   field<&T::started_by>("startedBy"), field<&T::layout>("layout"));
}

struct StopCloudRecording {
  StreamId instance_id;
};
constexpr auto wire_record(wire_json::Tag<StopCloudRecording>) {
  return wire_json::record<StopCloudRecording>(
      "variant RoomStateUpdateMsg::StopCloudRecording",
      wire_json::field<&StopCloudRecording::instance_id>("instanceId"));
}

// The text comes under "errorMsg" only.
struct CloudRecordingError {
  std::string error_msg;
  StreamId instance_id;
};
constexpr auto wire_record(wire_json::Tag<CloudRecordingError>) {
  using namespace wire_json;
  using T = CloudRecordingError;
  return record<T>("variant RoomStateUpdateMsg::CloudRecordingError",
                   field<&T::error_msg>("errorMsg"), field<&T::instance_id>("instanceId"));
}

// No layout here: a "layout" member is ignored.
struct StartRecordingRawTracks {
  std::optional<PeerId> started_by;
  StreamId instance_id;
  RecordingId recording_id;
  api_settings::RecordingStatus status() const {
    return {instance_id, recording_id, started_by, std::nullopt};
  }
};
constexpr auto wire_record(wire_json::Tag<StartRecordingRawTracks>) {
  using namespace wire_json;
  using T = StartRecordingRawTracks;
  return record<T>("variant RoomStateUpdateMsg::StartRecordingRawTracks",
                   field<&T::started_by>("startedBy"), field<&T::instance_id>("instanceId"),
                   field<&T::recording_id>("recordingId"));
}

struct StopRecordingRawTracks {
  StreamId instance_id;
};
constexpr auto wire_record(wire_json::Tag<StopRecordingRawTracks>) {
  return wire_json::record<StopRecordingRawTracks>(
      "variant RoomStateUpdateMsg::StopRecordingRawTracks",
      wire_json::field<&StopRecordingRawTracks::instance_id>("instanceId"));
}

struct RawTracksRecordingError {
  static constexpr bool kMessageAlias = true;
  std::string message;
};
constexpr auto wire_record(wire_json::Tag<RawTracksRecordingError>) {
  return wire_json::record<RawTracksRecordingError>(
      "variant RoomStateUpdateMsg::RawTracksRecordingError",
      wire_json::field<&RawTracksRecordingError::message>("message"));
}

}  // namespace room_state

// The answers of "start-cloud-recording" and "start-recording-raw-tracks".
struct StartCloudRecordingResponse {
  bool ok = false;
  std::optional<bool> is_conflict;  // true: an instance with this stream id already exists
  std::optional<api_settings::RecordingId> recording_id;
  std::optional<std::string> error;  // the SFU's reason for a refusal
};
constexpr auto wire_record(wire_json::Tag<StartCloudRecordingResponse>) {
  using namespace wire_json;
  using T = StartCloudRecordingResponse;
  return record<T>("StartCloudRecordingResponse", field<&T::ok>("ok"),
                   field<&T::is_conflict>("isConflict"), field<&T::recording_id>("recordingId"),
                   field<&T::error>("error"));
}

struct StartRecordingRawTracksResponse {
  bool ok = false;
  std::optional<bool> is_conflict;
  std::optional<api_settings::RecordingId> recording_id;
  std::optional<std::string> error;
};
constexpr auto wire_record(wire_json::Tag<StartRecordingRawTracksResponse>) {
  using namespace wire_json;
  using T = StartRecordingRawTracksResponse;
  return record<T>("StartRecordingRawTracksResponse", field<&T::ok>("ok"),
                   field<&T::is_conflict>("isConflict"), field<&T::recording_id>("recordingId"),
                   field<&T::error>("error"));
}

PLOXA_SOUP_OK_RESPONSE(UpdateCloudRecordingResponse)
PLOXA_SOUP_OK_RESPONSE(StopCloudRecordingResponse)
PLOXA_SOUP_OK_RESPONSE(StopRecordingRawTracksResponse)

}  // namespace ploxa::soup::messages
