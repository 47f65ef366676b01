/*
 * Changes the endpoints of a live stream by the operation the command names. Room, stream id and
 * admin right are checked first, then the kind of endpoint, so a caller without the right hears
 * about that before a wrong kind.
 */
#include "ploxa/call_manager/livestream/update_livestream_endpoints.h"

#include "common.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

void CallManagerEventUpdateLivestreamEndpoints::on_handle(
    CallManagerEventUpdateLivestreamEndpoints event, CallManagerState& state,
    CallManagerEventResponder<Output> responder) {
  using common_utils::errors::fail;
  namespace ls = livestream::common;
  using Kind = ls::LiveStreamPropertiesError::Kind;
  if (!state.room) {
    return std::move(responder).respond(fail(common::not_in_a_call<ls::LiveStreamError>()));
  }
  auto stream_id = ls::find_stream(state, event.stream_id);
  if (!stream_id) return std::move(responder).respond(fail(stream_id.error()));
  if (!ls::is_streaming_admin(state)) {
    return std::move(responder).respond(fail(ls::refused(Kind::UserMustBeAdmin)));
  }
  // A start also takes RTMP URLs, but an update must refer to pre-configured endpoints by name.
  if (event.endpoints.kind != api_settings::PloxaLiveStreamEndpoints::Kind::PreConfigured) {
    return std::move(responder).respond(fail(ls::refused(Kind::EndpointTypeMustBePreConfigured)));
  }
  std::vector<api_settings::PloxaLiveStreamEndpoint> endpoints;
  for (const auto& name : event.endpoints.values) endpoints.push_back({name});
  // The layout stays empty, as this command carries none.
  common::send_with_generic_answer<UpdateLiveStreamResponse>(
      state,
      soup::messages::request::UpdateLiveStreaming{*stream_id, std::nullopt, std::move(endpoints),
                                                   event.operation},
      std::move(responder));
}

}  // namespace ploxa::call_manager::events
