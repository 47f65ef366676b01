/*
 * Checks a start request against the settings, the room and its recording mode, then sends the SFU
 * a cloud or raw tracks start. The checks run in a fixed order and the first that fails answers
 * the caller at once. When a request is sent, the responder moves into the follow-up closure,
 * which wraps the SFU's response in a handle-response event; that event gives the caller the final
 * answer. On each path the responder is thus used up once, either here or by the follow-up.
 */
#include "ploxa/call_manager/recording/start_recording.h"

#include <chrono>

#include "common.h"
#include "common/commands.h"
#include "ploxa/call_manager/recording/handle_start_cloud_recording_response.h"
#include "ploxa/call_manager/recording/handle_start_raw_tracks_recording_response.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

namespace {

using api_settings::RecordingPropertiesError;
using common_utils::errors::RecordingError;
using core_types::PloxaRecordingType;
using Kind = RecordingPropertiesError::Kind;

constexpr std::chrono::seconds kStartTimeout{20};

// The optional id is carried in the error; in this file only the reserved id refusal fills it.
RecordingError refused(Kind kind, std::optional<api_settings::StreamId> id = std::nullopt) {
  return common::properties_error<RecordingError>(RecordingPropertiesError{kind, id, {}});
}

// The layout and encoding values come from the effective settings, not straight from the
// properties, so a request without streaming settings still gets a complete set.
SoupRequest cloud_request(const api_settings::PloxaStartRecordingProperties& properties,
                          std::string join_token, api_settings::StreamId stream_id,
                          bool audio_only_mode) {
  auto settings = api_settings::effective_streaming_settings(properties.streaming_settings, true);
  soup::messages::request::StartCloudRecording request;
  request.join_token = std::move(join_token);
  request.stream_id = stream_id;
  request.layout = settings.layout;
  request.max_duration = settings.max_duration;
  request.cloud_audio_only_mode_enabled = audio_only_mode;
  request.audio_bitrate = settings.audio_bitrate;
  request.width = settings.width;
  request.height = settings.height;
  request.fps = settings.fps;
  request.video_bitrate = settings.video_bitrate;
  request.background_color = settings.background_color;
  return request;
}

}  // namespace

void CallManagerEventStartRecording::on_handle(CallManagerEventStartRecording event,
                                               CallManagerState& state,
                                               CallManagerEventResponder<Output> responder) {
  using common_utils::errors::fail;
  const auto properties = event.properties.value_or(api_settings::PloxaStartRecordingProperties{});
  const auto& settings = properties.streaming_settings;
  // Comes before the room check, so a layout with too many camera streams is refused with
  // Kind::Stream even outside a call.
  if (common::too_many_cam_streams(settings ? settings->layout : std::nullopt)) {
    return std::move(responder).respond(fail(refused(Kind::Stream)));
  }
  if (!state.room)
    return std::move(responder).respond(fail(common::not_in_a_call<RecordingError>()));
  const PloxaRecordingType type = state.room->room_info->recording_mode();
  std::string join_token = state.room->join_token.value_or("");
  const bool force_new = properties.force_new.value_or(false);
  // A named id and a demand for a fresh one contradict each other, so neither is preferred. An
  // explicit force_new of false counts the same as leaving it out.
  if (properties.stream_id && force_new) {
    return std::move(responder).respond(fail(refused(Kind::StreamIdAndForceNew)));
  }
  if (properties.stream_id) {
    if (type == PloxaRecordingType::RawTracks) {
      return std::move(responder).respond(fail(refused(Kind::StreamIdNotAllowedForRawTracks)));
    }
    // Both reserved ids are refused because the start paths below hand them out themselves. The
    // check precedes the mode switch: naming the default cloud id in a room whose mode is Off
    // gives ReservedInstanceId, not RecordingNotEnabled.
    for (const auto& reserved : {recording::common::raw_tracks_stream_id(),
                                 recording::common::default_cloud_stream_id()}) {
      if (*properties.stream_id == reserved) {
        return std::move(responder).respond(fail(refused(Kind::ReservedInstanceId, reserved)));
      }
    }
  }
  switch (type) {
    case PloxaRecordingType::Local:
      return std::move(responder).respond(fail(refused(Kind::UnsupportedType)));
    case PloxaRecordingType::Off:
      return std::move(responder).respond(fail(refused(Kind::RecordingNotEnabled)));
    case PloxaRecordingType::RawTracks: {
      // A raw tracks request carries only the join token, no stream id. The id the caller gets
      // back is the fixed one put into the follow-up event, also when force_new is set.
      soup::messages::request::StartRecordingRawTracks request{std::move(join_token)};
      // The closure is mutable because it moves its captured responder out, so it can serve one
      // response only.
      common::send_with_follow_up(state, std::move(request), kStartTimeout,
                                  [responder = std::move(responder)](SfuResponse response) mutable {
                                    return CallManagerEventHandleStartRawTracksRecordingResponse{
                                        std::move(response), std::move(responder),
                                        recording::common::raw_tracks_stream_id()};
                                  });
      return;
    }
    // Both cloud modes share the path after the switch and differ only in the audio-only flag.
    case PloxaRecordingType::Cloud:
    case PloxaRecordingType::CloudAudioOnly:
      break;
  }
  // A named id is used as it is, force_new draws a random one, and otherwise the default id
  // applies. Two plain starts in a row therefore ask for the same stream id, while two with
  // force_new ask for different ones.
  const api_settings::StreamId stream_id = properties.stream_id ? *properties.stream_id
                                           : force_new
                                               ? api_settings::StreamId::new_random()
                                               : recording::common::default_cloud_stream_id();
  // The stream id goes both into the request and into the closure, since the follow-up event needs
  // it to answer the caller.
  common::send_with_follow_up(
      state,
      cloud_request(properties, std::move(join_token), stream_id,
                    type == PloxaRecordingType::CloudAudioOnly),
      kStartTimeout, [responder = std::move(responder), stream_id](SfuResponse response) mutable {
        return CallManagerEventHandleStartCloudRecordingResponse{std::move(response),
                                                                 std::move(responder), stream_id};
      });
}

}  // namespace ploxa::call_manager::events
