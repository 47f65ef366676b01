/*
 * Middle step of subscribing to one track. It checks the SFU's answer to RecvTrack, reads the
 * consumer options from it, and asks mediasoup to consume. The result is posted as an event for
 * the last step. Each failure sets a reason on the guard and returns, so the guard is disarmed
 * only after the consume call has been issued.
 */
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
  // Anything but an object, such as a bare string, yields nullopt, and so does a message that is
  // missing or not text.
  if (error.is_object()) {
    auto message = error.find("message");
    if (message != error.end() && message->is_string()) return message->get<std::string>();
  }
  return std::nullopt;
}

// The id of a consumer the SFU made, read from an answer however unreadable the rest is.
std::optional<std::string> made_consumer(const nlohmann::json& answer) {
  // Works on the raw JSON instead of the parsed answer, so {"consumerParameters": {"id": "c1"}}
  // yields c1 even if the other members would fail to parse. Each level is type-checked first,
  // since find and get on the wrong JSON type would not work.
  if (!answer.is_object()) return std::nullopt;
  auto parameters = answer.find("consumerParameters");
  if (parameters == answer.end() || !parameters->is_object()) return std::nullopt;
  auto id = parameters->find("id");
  if (id == parameters->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// The consumer's appData names the participant and the track, when it is an object.
void name_consumer(mediasoupclient::api::ConsumerOptions& options, const core_types::PeerId& peer,
                   const std::string& tag) {
  auto& app_data = options.app_data;
  // Missing or null app data becomes an empty object, while an existing object keeps its other
  // members and gains these two.
  if (!app_data || app_data->is_null()) app_data = nlohmann::json::object();
  if (app_data->is_object()) {
    (*app_data)["peerId"] = peer.to_string();
    (*app_data)["mediaTag"] = tag;
  } else {
    // Other JSON types, such as an array or a number, are left as they are; the consumer is still
    // created, just without the names.
    PLOXA_WARN(kLogTarget,
               "Failed to add peerId & mediaTag to consumer app_data, value for app_Data is not "
               "an object!");
  }
}

}  // namespace

Unit CallManagerEventSubscribeToTrackHandleRecvTrack::on_handle(
    CallManagerEventSubscribeToTrackHandleRecvTrack event, CallManagerState& state) {
  subscription::common::SubscriptionFailureHandler guard(state, {event.peer_id, event.media_tag});
  const std::string tag = event.media_tag.to_string();
  // Done before any check, because the SFU may already have made a consumer even when this answer
  // is about to be abandoned.
  if (event.recvtrack_response.ok()) {
    if (auto made = made_consumer(event.recvtrack_response.value())) guard.orphan(*made);
  }
  if (!state.subscriptions.recv_transport_ready) {
    PLOXA_INFO(kLogTarget, "Abandoning subscription to {} as we're no longer connected", tag);
    guard.reason("no longer connected");
    return {};
  }
  // Covers a request that brought back no usable answer; a refusal by the SFU arrives as a
  // successful response with an error member and is handled further down.
  if (!event.recvtrack_response.ok()) {
    const auto error = event.recvtrack_response.error().to_string();
    PLOXA_ERROR(kLogTarget, "Subscription failed when sending RecvTrack: {}", error);
    guard.reason(error);
    return {};
  }
  auto answer =
      wire_json::from_value<soup::messages::RecvTrackResponse>(event.recvtrack_response.value());
  if (!answer) {
    const auto error = answer.error().to_string();
    PLOXA_ERROR(kLogTarget, "Subscription failed when deserializing RecvTrackResponse: {}", error);
    guard.reason("unreadable answer: " + error);
    return {};
  }
  // Tested ahead of the consumer parameters, so a refusal is reported with its own text and not as
  // missing parameters.
  if (answer->error) {
    auto message = error_message(*answer->error);
    PLOXA_ERROR(kLogTarget, "Error consuming track {}: {}", tag, message ? *message : "None");
    // An error of {"message": "full"} gives the reason "refused by the server: full". Without a
    // text message the whole JSON is dumped into the reason, while the log line above prints None.
    guard.reason("refused by the server: " + (message ? *message : answer->error->dump()));
    return {};
  }
  if (!answer->consumer_parameters) {
    PLOXA_WARN(kLogTarget, "Received no consumer parameters, cannot consume track");
    guard.reason("no consumer parameters");
    return {};
  }
  auto options =
      wire_json::from_value<mediasoupclient::api::ConsumerOptions>(*answer->consumer_parameters);
  if (!options) {
    const auto error = "Could not parse consumer parameters: " + options.error().to_string();
    PLOXA_ERROR(kLogTarget, "Subscription failed parsing consumer opts: {}", error);
    guard.reason(error);
    return {};
  }
  name_consumer(*options, event.peer_id, tag);
  PLOXA_TRACE(kLogTarget, "consumer options: {}", mediasoupclient::api::debug_string(*options));
  // Copied before the options are moved into consume; the last step needs the id even if consuming
  // fails and no consumer details come back.
  std::optional<std::string> consumer_id = options->id;
  state.mediasoup_emitter->consume(
      std::move(*options),
      [helper = state.event_helper, peer = event.peer_id, media_tag = event.media_tag,
       settings = event.effective_settings, consumer_id = std::move(consumer_id)](
          MediasoupOutcome<state::ConsumerDetails> consumed) mutable {
        helper.post(CallManagerEventResponder<Unit>::ignore(),
                    CallManagerEventSubscribeToTrackHandleConsume{
                        peer, media_tag, settings, std::move(consumed), std::move(consumer_id)});
      });
  // The attempt now belongs to the handler of the posted event, which names the consumer id to a
  // guard of its own.
  guard.disarm();
  return {};
}

}  // namespace ploxa::call_manager::events
