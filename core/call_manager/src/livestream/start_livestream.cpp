/*
 * Starts a live stream: checks the command, settles the stream id, then builds the request and
 * sends it. The checks go from the layout through the room, the admin right and the domain's limit
 * to the stream id options, and the first to fail answers the command. After sending, the
 * responder and the stream id travel in the follow-up, and
 * CallManagerEventHandleStartLivestreamResponse answers when the response is in.
 */
#include "ploxa/call_manager/livestream/start_livestream.h"

#include "common.h"
#include "ploxa/call_manager/livestream/handle_start_livestream_response.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

namespace {

using livestream::common::LiveStreamPropertiesError;
using Kind = LiveStreamPropertiesError::Kind;

// RTMP URLs carry stream keys: the log line shows them redacted.
std::string debug_properties(const api_settings::PloxaStartLiveStreamProperties& p) {
  return record_debug_text("PloxaStartLiveStreamProperties",
                           {{"endpoints", api_settings::debug_string(p.endpoints)},
                            {"streaming_settings", debug_text(p.streaming_settings)},
                            {"force_new", debug_text(p.force_new)},
                            {"stream_id", debug_text(p.stream_id)}});
}

SoupRequest start_request(const api_settings::PloxaStartLiveStreamProperties& properties,
                          std::string join_token, api_settings::StreamId stream_id) {
  // Numbers still absent after this go out as 0, so a missing width is sent as width 0; a missing
  // colour or layout gets its default.
  auto settings = api_settings::effective_streaming_settings(properties.streaming_settings);
  soup::messages::request::StartLiveStreaming request;
  request.join_token = std::move(join_token);
  request.width = settings.width.value_or(0);
  request.height = settings.height.value_or(0);
  request.video_bitrate = settings.video_bitrate.value_or(0);
  request.fps = settings.fps.value_or(0);
  request.background_color = settings.background_color.value_or(api_settings::Color{});
  request.audio_bitrate = settings.audio_bitrate.value_or(0);
  request.max_duration = settings.max_duration.value_or(0);
  request.layout = settings.layout.value_or(api_settings::PloxaStreamingLayout::default_layout());
  request.stream_id = stream_id;
  // One of rtmp_url and endpoints is set, never both: RTMP URLs go out as they are, while names of
  // the other kind are each wrapped in an endpoint.
  if (properties.endpoints.kind == api_settings::PloxaLiveStreamEndpoints::Kind::RtmpUrls) {
    request.rtmp_url = properties.endpoints.values;
  } else {
    std::vector<api_settings::PloxaLiveStreamEndpoint> endpoints;
    for (const auto& name : properties.endpoints.values) endpoints.push_back({name});
    request.endpoints = std::move(endpoints);
  }
  return request;
}

}  // namespace

void CallManagerEventStartLivestream::on_handle(CallManagerEventStartLivestream event,
                                                CallManagerState& state,
                                                CallManagerEventResponder<Output> responder) {
  using common_utils::errors::fail;
  namespace ls = livestream::common;
  const auto& properties = event.properties;
  const auto& settings = properties.streaming_settings;
  // This needs no room, so a layout with too many camera streams is refused outside a call too.
  // Absent settings are checked as an absent layout.
  if (common::too_many_cam_streams(settings ? settings->layout : std::nullopt)) {
    return std::move(responder).respond(fail(ls::refused(Kind::Stream)));
  }
  if (!state.room) {
    return std::move(responder).respond(fail(common::not_in_a_call<ls::LiveStreamError>()));
  }
  if (!ls::is_streaming_admin(state)) {
    return std::move(responder).respond(fail(ls::refused(Kind::UserMustBeAdmin)));
  }
  // An absent limit lets the start through, and so does a limit above 0: with 2, the number of
  // running streams is not compared here.
  const auto& max_live_streams = state.room->room_info->domain_props.max_live_streams;
  if (max_live_streams && *max_live_streams == 0) {
    return std::move(responder).respond(fail(ls::refused(Kind::LiveStreamNotEnabled)));
  }
  const bool force_new = properties.force_new.value_or(false);
  // force_new asks for a fresh id, which contradicts a named one. A named id with force_new false
  // or absent passes.
  if (properties.stream_id && force_new) {
    return std::move(responder).respond(fail(ls::refused(Kind::StreamIdAndForceNew)));
  }
  // The default id belongs to starts that give neither an id nor force_new, so naming it is
  // refused, and the refusal carries the id.
  if (properties.stream_id && *properties.stream_id == ls::default_stream_id()) {
    return std::move(responder).respond(
        fail(ls::refused(Kind::ReservedStreamId, *properties.stream_id)));
  }
  // A named id is used as it is, force_new gets a random one, and with neither the default
  // applies, so two plain starts in a row ask for the same id.
  const api_settings::StreamId stream_id = properties.stream_id ? *properties.stream_id
                                           : force_new ? api_settings::StreamId::new_random()
                                                       : ls::default_stream_id();
  PLOXA_DEBUG(kLogTarget, "request livestream: {}", debug_properties(properties));
  // The stream id is captured because a successful start is answered with it. A room without a
  // join token sends an empty one.
  common::send_with_follow_up(
      state, start_request(properties, state.room->join_token.value_or(""), stream_id),
      std::nullopt, [responder = std::move(responder), stream_id](SfuResponse response) mutable {
        return CallManagerEventHandleStartLivestreamResponse{std::move(response),
                                                             std::move(responder), stream_id};
      });
}

}  // namespace ploxa::call_manager::events
