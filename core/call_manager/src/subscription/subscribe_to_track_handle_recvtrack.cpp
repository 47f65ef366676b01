#include "ploxa/call_manager/subscription/subscribe_to_track_handle_recvtrack.h"

#include "ploxa/call_manager/subscription/common.h"
#include "ploxa/call_manager/subscription/subscribe_to_track_handle_consume.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/soup/messages/messages.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::call_manager::events {

namespace {

// The SFU's "message" member of a refusal, when it is text.
std::optional<std::string> error_message(const nlohmann::json& error) {
  if (error.is_object()) {
    auto message = error.find("message");
    if (message != error.end() && message->is_string()) return message->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

Unit CallManagerEventSubscribeToTrackHandleRecvTrack::on_handle(
    CallManagerEventSubscribeToTrackHandleRecvTrack event, CallManagerState& state) {
  subscription::common::SubscriptionFailureHandler guard(state, {event.peer_id, event.media_tag});
  const std::string tag = event.media_tag.to_string();
  if (!state.subscriptions.recv_transport_ready) {
    PLOXA_INFO(kLogTarget, "Abandoning subscription to {} as we're no longer connected", tag);
    return {};
  }
  if (!event.recvtrack_response.ok()) {
    PLOXA_ERROR(kLogTarget, "Subscription failed when sending RecvTrack: {}",
                event.recvtrack_response.error().to_string());
    return {};
  }
  auto answer =
      wire_json::from_value<soup::messages::RecvTrackResponse>(event.recvtrack_response.value());
  if (!answer) {
    PLOXA_ERROR(kLogTarget, "Subscription failed when deserializing RecvTrackResponse: {}",
                answer.error().to_string());
    return {};
  }
  if (answer->error) {
    auto message = error_message(*answer->error);
    PLOXA_ERROR(kLogTarget, "Error consuming track {}: {}", tag, message ? *message : "None");
    return {};
  }
  if (!answer->consumer_parameters) {
    PLOXA_WARN(kLogTarget, "Received no consumer parameters, cannot consume track");
    return {};
  }
  auto options =
      wire_json::from_value<mediasoupclient::api::ConsumerOptions>(*answer->consumer_parameters);
  if (!options) {
    PLOXA_ERROR(kLogTarget, "Subscription failed parsing consumer opts: {}",
                "Could not parse consumer parameters: " + options.error().to_string());
    return {};
  }
  auto& app_data = options->app_data;
  if (!app_data || app_data->is_null()) app_data = nlohmann::json::object();
  if (app_data->is_object()) {
    (*app_data)["peerId"] = event.peer_id.to_string();
    (*app_data)["mediaTag"] = tag;
  } else {
    PLOXA_WARN(kLogTarget,
               "Failed to add peerId & mediaTag to consumer app_data, value for app_Data is not "
               "an object!");
  }
  PLOXA_TRACE(kLogTarget, "consumer options: {}", mediasoupclient::api::debug_string(*options));
  state.mediasoup_emitter->consume(
      std::move(*options), [helper = state.event_helper, peer = event.peer_id,
                            media_tag = event.media_tag, settings = event.effective_settings](
                               MediasoupOutcome<state::ConsumerDetails> consumed) mutable {
        helper.post(CallManagerEventResponder<Unit>::ignore(),
                    CallManagerEventSubscribeToTrackHandleConsume{peer, media_tag, settings,
                                                                  std::move(consumed)});
      });
  guard.disarm();
  return {};
}

}  // namespace ploxa::call_manager::events
