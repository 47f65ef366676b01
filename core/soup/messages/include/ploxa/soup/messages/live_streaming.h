// Live-streaming records: the five room-state updates about RTMP live streams (members of
// `RoomStateUpdateMsg`, room_state_update.h; each also selected by an older "rtmp" tag) and the
// SFU's answers to "start-rtmp-streaming", "stop-rtmp-streaming" and "update-rtmp-streaming".
//
// The engine only reads these. Stream and participant ids are UUID texts; a stream state is
// "connected" or "interrupted". "ok" must be a boolean: null fails. Error and warning texts
// come under "message" or "errorMsg", never both. Plain values, any thread; the live-stream
// handlers use them.
#pragma once

#include <optional>
#include <string>

#include "ploxa/api_settings/commands/live_stream.h"
#include "ploxa/core_types/id_json.h"
#include "ploxa/soup/messages/debug.h"
#include "ploxa/soup/messages/recording.h"

namespace ploxa::soup::messages {
namespace room_state {

using messages::debug_string;

using api_settings::LiveStreamState;

struct StartLiveStreaming {
  std::optional<PloxaStreamingLayout> layout;
  std::optional<PeerId> started_by;
  StreamId instance_id;
};
constexpr auto wire_record(wire_json::Tag<StartLiveStreaming>) {
  using namespace wire_json;
  using T = StartLiveStreaming;
  return record<T>("variant RoomStateUpdateMsg::StartLiveStreaming", field<&T::layout>("layout"),
                   field<&T::started_by>("startedBy"), field<&T::instance_id>("instanceId"));
}

struct StopLiveStreaming {
  StreamId instance_id;
};
constexpr auto wire_record(wire_json::Tag<StopLiveStreaming>) {
  return wire_json::record<StopLiveStreaming>(
      "variant RoomStateUpdateMsg::StopLiveStreaming",
      wire_json::field<&StopLiveStreaming::instance_id>("instanceId"));
}

struct UpdateLiveStreaming {
  LiveStreamState state = LiveStreamState::Connected;
  StreamId instance_id;
};
constexpr auto wire_record(wire_json::Tag<UpdateLiveStreaming>) {
  using namespace wire_json;
  using T = UpdateLiveStreaming;
  return record<T>("variant RoomStateUpdateMsg::UpdateLiveStreaming", field<&T::state>("state"),
                   field<&T::instance_id>("instanceId"));
}

struct LiveStreamingError {
  static constexpr bool kMessageAlias = true;
  std::string message;
  StreamId instance_id;
};
constexpr auto wire_record(wire_json::Tag<LiveStreamingError>) {
  using namespace wire_json;
  using T = LiveStreamingError;
  return record<T>("variant RoomStateUpdateMsg::LiveStreamingError", field<&T::message>("message"),
                   field<&T::instance_id>("instanceId"));
}

struct LiveStreamingWarning {
  static constexpr bool kMessageAlias = true;
  std::string message;
  StreamId instance_id;
};
constexpr auto wire_record(wire_json::Tag<LiveStreamingWarning>) {
  using namespace wire_json;
  using T = LiveStreamingWarning;
  return record<T>("variant RoomStateUpdateMsg::LiveStreamingWarning",
                   field<&T::message>("message"), field<&T::instance_id>("instanceId"));
}

}  // namespace room_state

struct StartLiveStreamResponse {
  bool ok = false;
  std::optional<bool> is_conflict;  // true: a stream with this stream id already exists
};
constexpr auto wire_record(wire_json::Tag<StartLiveStreamResponse>) {
  using namespace wire_json;
  using T = StartLiveStreamResponse;
  return record<T>("StartLiveStreamResponse", field<&T::ok>("ok"),
                   field<&T::is_conflict>("isConflict"));
}

PLOXA_SOUP_OK_RESPONSE(StopLiveStreamResponse)
PLOXA_SOUP_OK_RESPONSE(UpdateLiveStreamResponse)

}  // namespace ploxa::soup::messages
