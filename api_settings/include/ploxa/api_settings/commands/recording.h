// Cloud and raw-tracks recording: the start properties, the status of a running cloud
// recording as the server reports it (and its host form), the server's recording id, and the
// fixed texts of refused recording commands. Lenient record mappings through the wire-JSON
// kit. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/core_types/id_json.h"

namespace ploxa::api_settings {

struct PloxaStartRecordingProperties {
  std::optional<StreamId> stream_id;
  std::optional<bool> force_new;
  std::optional<PloxaStreamingSettings> streaming_settings;
};
constexpr auto wire_record(wire_json::Tag<PloxaStartRecordingProperties>) {
  using namespace wire_json;
  using T = PloxaStartRecordingProperties;
  return record<T>("PloxaStartRecordingProperties", field<&T::stream_id>("instanceId", kSkipIfNone),
                   field<&T::force_new>("forceNew", kSkipIfNone),
                   field<&T::streaming_settings>("streamingSettings", kSkipIfNone));
}

// The server's id of one recording; displayed as its lower-case hyphenated text.
struct RecordingId {
  StreamId uuid;
  std::string to_string() const { return uuid.to_string(); }
  std::string debug_string() const { return "RecordingId(" + to_string() + ")"; }
};
wire_json::Status wire_read(wire_json::Tag<RecordingId>, wire_json::Cursor c, RecordingId& out);
template <class J>
void wire_write(wire_json::Tag<RecordingId>, const RecordingId& v, J& out) {
  out = v.to_string();
}

struct RecordingStatus {
  StreamId stream_id;
  std::optional<RecordingId> recording_id;
  std::optional<core_types::PeerId> started_by;
  std::optional<PloxaStreamingLayout> layout;
};
nlohmann::json as_user_facing(const RecordingStatus& status);

// The join answer's "cloudRecordingState": stream id to status.
struct CloudRecordingState {
  std::unordered_map<std::string, RecordingStatus> by_stream;  // keys: lower-case stream ids
};
wire_json::Status wire_read(wire_json::Tag<CloudRecordingState>, wire_json::Cursor c,
                            CloudRecordingState& out);

struct RecordingPropertiesError {
  enum class Kind : std::uint8_t {
    StreamIdAndForceNew,
    StreamIdNotAllowedForRawTracks,
    RecordingAlreadyExists,
    RecordingNotEnabled,
    UnsupportedType,
    UpdateNotAllowed,
    ReservedInstanceId,
    CallClientError,
    UnknownCallClientError,
    Stream,  // the layout asks for more than 20 camera streams
  };
  Kind kind;
  std::optional<StreamId> stream_id;  // ReservedInstanceId
  std::string message;                // CallClientError: the server's text
  std::string to_string() const;
  // The case by name with what it holds, as the host sees it in a refused command's answer.
  std::string diagnostic() const;
};

}  // namespace ploxa::api_settings

namespace ploxa::api_settings {
constexpr auto wire_record(wire_json::Tag<RecordingStatus>) {
  using namespace wire_json;
  using T = RecordingStatus;
  return record<T>("RecordingStatus", field<&T::stream_id>("instanceId"),
                   field<&T::recording_id>("recordingId", kSkipIfNone),
                   field<&T::started_by>("startedBy", kSkipIfNone),
                   field<&T::layout>("layout", kSkipIfNone));
}
}  // namespace ploxa::api_settings
