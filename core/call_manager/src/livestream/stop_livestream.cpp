/*
 * Stops a live stream. The command needs a room, a stream that find_stream can settle and the
 * admin right, checked in that order, before the request goes out. live_streams is not changed
 * here: the entry goes with the stopped event, and until then find_stream still counts the stream.
 */
#include "ploxa/call_manager/livestream/stop_livestream.h"

#include "common.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

void CallManagerEventStopLivestream::on_handle(CallManagerEventStopLivestream event,
                                               CallManagerState& state,
                                               CallManagerEventResponder<Output> responder) {
  using common_utils::errors::fail;
  namespace ls = livestream::common;
  if (!state.room) {
    return std::move(responder).respond(fail(common::not_in_a_call<ls::LiveStreamError>()));
  }
  auto stream_id = ls::find_stream(state, event.stream_id);
  if (!stream_id) return std::move(responder).respond(fail(stream_id.error()));
  if (!ls::is_streaming_admin(state)) {
    return std::move(responder).respond(
        fail(ls::refused(ls::LiveStreamPropertiesError::Kind::UserMustBeAdmin)));
  }
  common::send_with_generic_answer<StopLiveStreamResponse>(
      state, soup::messages::request::StopLiveStreaming{*stream_id}, std::move(responder));
}

}  // namespace ploxa::call_manager::events
