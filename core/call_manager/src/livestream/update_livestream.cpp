/*
 * Changes the layout of a live stream. The layout is checked ahead of the room, so one with too
 * many camera streams is refused outside a call too; the stream id and the admin right follow.
 */
#include "ploxa/call_manager/livestream/update_livestream.h"

#include "common.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

void CallManagerEventUpdateLivestream::on_handle(CallManagerEventUpdateLivestream event,
                                                 CallManagerState& state,
                                                 CallManagerEventResponder<Output> responder) {
  using common_utils::errors::fail;
  namespace ls = livestream::common;
  using Kind = ls::LiveStreamPropertiesError::Kind;
  if (common::too_many_cam_streams(event.settings.layout)) {
    return std::move(responder).respond(fail(ls::refused(Kind::Stream)));
  }
  if (!state.room) {
    return std::move(responder).respond(fail(common::not_in_a_call<ls::LiveStreamError>()));
  }
  auto stream_id = ls::find_stream(state, event.stream_id);
  if (!stream_id) return std::move(responder).respond(fail(stream_id.error()));
  if (!ls::is_streaming_admin(state)) {
    return std::move(responder).respond(fail(ls::refused(Kind::UserMustBeAdmin)));
  }
  // The endpoints command sends the same request type. Here the layout is filled and the last two
  // fields, endpoints and operation, stay empty.
  common::send_with_generic_answer<UpdateLiveStreamResponse>(
      state,
      soup::messages::request::UpdateLiveStreaming{*stream_id, event.settings.effective_layout(),
                                                   std::nullopt, std::nullopt},
      std::move(responder));
}

}  // namespace ploxa::call_manager::events
