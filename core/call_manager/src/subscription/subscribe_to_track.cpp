/*
 * First step of subscribing to one track: turns the local RTP capabilities into a RecvTrack
 * request and sends it to the SFU. The answer is posted as an event for the next step, together
 * with the peer, the tag and the settings this attempt was started with.
 */
#include "ploxa/call_manager/subscription/subscribe_to_track.h"

#include "ploxa/call_manager/subscription/common.h"
#include "ploxa/call_manager/subscription/subscribe_to_track_handle_recvtrack.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSubscribeToTrack::on_handle(CallManagerEventSubscribeToTrack event,
                                                 CallManagerState& state) {
  // Stays armed through each early return, so the exits below only set a reason and leave; the
  // attempt is identified by its peer and tag.
  subscription::common::SubscriptionFailureHandler guard(state, {event.peer_id, event.media_tag});
  // The capabilities were fetched asynchronously, so the transport may have been dropped in the
  // meantime.
  if (!state.subscriptions.recv_transport_ready) {
    PLOXA_INFO(kLogTarget, "Abandoning subscription to {} as we're no longer connected",
               event.media_tag.to_string());
    guard.reason("no longer connected");
    return {};
  }
  if (!event.rtp_capabilities_response.ok()) {
    const auto error = event.rtp_capabilities_response.error().text();
    PLOXA_ERROR(kLogTarget, "Subscription failed: could not get RTP capabilities: {}", error);
    guard.reason("could not get RTP capabilities: " + error);
    return {};
  }
  auto& capabilities = event.rtp_capabilities_response.value();
  mediasoupclient::RtpCapabilities offered;
  // Only codecs and header extensions are offered; both are moved out, so the response must not be
  // read after this.
  offered.codecs = std::move(capabilities.codecs);
  offered.header_extensions = std::move(capabilities.header_extensions);
  SoupRequest request{soup::messages::request::RecvTrack{
      event.media_tag, event.peer_id, std::move(offered), event.effective_settings.layer}};
  state.sfu_emitter->send_with_response(
      std::move(request), soup::messages::request::RecvTrack::kTimeout,
      [helper = state.event_helper, peer = event.peer_id, tag = event.media_tag,
       settings = event.effective_settings](SfuResponse response) mutable {
        helper.post(CallManagerEventResponder<Unit>::ignore(),
                    CallManagerEventSubscribeToTrackHandleRecvTrack{peer, tag, settings,
                                                                    std::move(response)});
      });
  // From here on the posted event's handler owns the attempt and sets up its own guard.
  guard.disarm();
  return {};
}

}  // namespace ploxa::call_manager::events
