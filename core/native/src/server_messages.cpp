// The server-message handler: every SFU push, in arrival order, becomes a call-manager
// event, a host event, an inputs update or a leave.
#include "call_flows.h"
#include "ploxa/call_manager/actor/debug_text.h"
#include "ploxa/call_manager/adaptive_layer/soup_send_settings.h"
#include "ploxa/call_manager/common/room_state_update.h"
#include "ploxa/call_manager/input/update_inputs.h"
#include "ploxa/call_manager/participants/soup_active_speaker_changed.h"
#include "ploxa/call_manager/publishing/soup_producer_closed.h"
#include "ploxa/call_manager/subscription/soup_consumer_closed.h"
#include "ploxa/call_manager/subscription/soup_consumers_closed.h"
#include "ploxa/call_manager/subscription/soup_partial_tracks.h"
#include "ploxa/call_manager/subscription/soup_tracks.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/native/execution_context.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::native {

namespace events = call_manager::events;
namespace messages = soup::messages;
using messages::TopLevelSoupMessage;
using nlohmann::json;

namespace {

// Handles one SFU message at a time. Media and room-state messages are posted to the call manager
// without waiting, app messages go to the host, and input control and server errors are awaited.
// While one of those is awaited, handle_soup_messages receives nothing further, so a slow answer
// delays the messages behind it.
class SoupMessageHandler {
 public:
  SoupMessageHandler(HostEventSender host_events, CallHandles handles)
      : host_events_(std::move(host_events)), handles_(std::move(handles)) {}

  // The visit moves the alternative into the by-value parameter of the matching on(), so each
  // handler's coroutine owns its data. Handlers with nothing to await are coroutines as well,
  // because std::visit requires one common return type.
  boost::asio::awaitable<void> handle(TopLevelSoupMessage message) {
    co_await std::visit([this](auto& kind) { return on(std::move(kind)); }, message.value);
  }

 private:
  template <class E>
  void post(E event) const {
    // The handles hold the call manager weakly; once it is gone, the event is dropped without a
    // log line.
    if (auto call_manager = handles_.call_manager.lock()) call_manager->post(std::move(event));
  }

  boost::asio::awaitable<void> on(TopLevelSoupMessage::Tracks tracks) {
    // Has to come before the post, which moves the tracks away.
    PLOXA_TRACE(kLogTarget, "Got tracks: {}", call_manager::debug_text(tracks.tracks));
    post(events::CallManagerEventSfuSoupTracks{std::move(tracks.tracks)});
    co_return;
  }
  boost::asio::awaitable<void> on(messages::PartialTracks tracks) {
    PLOXA_TRACE(kLogTarget, "Got partial tracks: {}", call_manager::debug_text(tracks));
    post(events::CallManagerEventSfuSoupPartialTracks{std::move(tracks)});
    co_return;
  }
  boost::asio::awaitable<void> on(TopLevelSoupMessage::ConsumerClosed closed) {
    post(events::CallManagerEventSfuSoupConsumerClosed{std::move(closed.consumer_closed)});
    co_return;
  }
  boost::asio::awaitable<void> on(TopLevelSoupMessage::ProducersClosed closed) {
    post(events::CallManagerEventSfuSoupProducersClosed{std::move(closed.producers_closed),
                                                        std::move(closed.permissions)});
    co_return;
  }
  boost::asio::awaitable<void> on(TopLevelSoupMessage::ConsumersClosed closed) {
    post(events::CallManagerEventSfuSoupConsumersClosed{std::move(closed.consumers_closed),
                                                        std::move(closed.permissions)});
    co_return;
  }
  boost::asio::awaitable<void> on(TopLevelSoupMessage::SendSettings settings) {
    post(events::CallManagerEventSfuSoupSendSettings{std::move(settings.send_settings)});
    co_return;
  }
  boost::asio::awaitable<void> on(TopLevelSoupMessage::ActiveSpeakerChanged changed) {
    PLOXA_TRACE(kLogTarget, "Active speaker changed: {}",
                call_manager::debug_text(changed.active_speaker));
    post(events::CallManagerEventSfuSoupActiveSpeakerChanged{changed.active_speaker});
    co_return;
  }
  // Locks the call manager itself because post_room_state_update needs the object and chooses the
  // event to post.
  boost::asio::awaitable<void> on(messages::RoomStateUpdateMsg update) {
    if (auto call_manager = handles_.call_manager.lock()) {
      events::from_sfu::post_room_state_update(*call_manager, std::move(update));
    }
    co_return;
  }
  // App messages are split off for the host; every other kind goes to on_input_control. That
  // method takes a reference, which stays valid because this frame is suspended until it finishes.
  boost::asio::awaitable<void> on(messages::SigMessage message) {
    if (auto* app = std::get_if<messages::IncomingAppMessage>(&message.value)) {
      on_app_message(std::move(*app));
      co_return;
    }
    co_await on_input_control(message);
  }
  boost::asio::awaitable<void> on(TopLevelSoupMessage::ServerError error) {
    PLOXA_DEBUG(kLogTarget, "Server error: {}", error.debug_string());
    // A JSON string is used without its quotes, and any other value is dumped on one line, so
    // {"code": 1} becomes {"code":1}. The replace handler keeps dump() from throwing on invalid
    // UTF-8.
    std::string text = error.error.is_string()
                           ? error.error.get<std::string>()
                           : error.error.dump(-1, ' ', false, json::error_handler_t::replace);
    // The host is told before the leave begins, and the text is still whole here; it is moved into
    // leave_call below.
    emit_error(host_events_, text);
    // leave_call consumes its handles, so it gets a copy. The handler keeps its own for messages
    // that may still follow, since the receive loop does not end here.
    CallHandles handles = handles_;
    (void)co_await leave_call(std::move(handles), std::move(text));
  }

  // The from field is either one of two fixed words or a peer id. The words are compared first, so
  // they never reach the peer id parser. A message that cannot be read is logged and dropped, and
  // the loop goes on with the next.
  void on_app_message(messages::IncomingAppMessage message) {
    if (message.from == "transcription") {
      auto read =
          wire_json::from_value<messages::IncomingAppMessageTranscription>(message.msg_data);
      if (!read) {
        PLOXA_ERROR(kLogTarget, "Invalid transcription message {}: {}", message.msg_data.dump(),
                    read.error().debug_string());
        return;
      }
      auto& data = read.value();
      send(TranscriptionMessageEvent{std::move(data.session_id), std::move(data.text),
                                     std::move(data.timestamp), std::move(data.track_type),
                                     std::move(data.raw_response)});
      return;
    }
    // A message from the API has no participant behind it, so the host gets it with an empty
    // sender.
    if (message.from == "API") {
      send(AppMessageEvent{std::move(message.msg_data), std::nullopt});
      return;
    }
    auto sender = core_types::PeerId::from_str(message.from);
    if (!sender) {
      PLOXA_ERROR(kLogTarget, "Invalid participant ID {} in app message",
                  errors::debug_quote(message.from));
      return;
    }
    send(AppMessageEvent{std::move(message.msg_data), sender.value()});
  }

  boost::asio::awaitable<void> on_input_control(const messages::SigMessage& message) {
    // The request is first written as settings JSON and then read back, so it becomes the same
    // typed update that other input settings use. If that fails or the call manager is gone, the
    // request ends without a log line.
    auto update = api_settings::read_input_settings_update(input_control_update(message));
    auto call_manager = handles_.call_manager.lock();
    if (!update || !call_manager) co_return;
    // Named, not braced in the co_await: GCC 12 destroys such a temporary twice.
    events::CallManagerEventUpdateInputs event{std::move(update).value(), false, true};
    // Waiting here keeps requests in order: a mute followed by an unmute is answered before the
    // unmute is even received.
    auto answer = co_await call_manager->post_and_wait_async(std::move(event));
    // Two levels of failure: an empty answer means that the event was never answered, while an
    // answer holding an error means that the call manager tried and could not apply the inputs.
    if (!answer) {
      PLOXA_ERROR(kLogTarget, "Failed to handle remote input control message: {}",
                  "OperationInterrupted");
    } else if (!answer.value()) {
      PLOXA_ERROR(kLogTarget, "Failed to handle remote input control message: {}",
                  answer.value().error().diagnostic());
    } else {
      // The request names no sender: the log is the only trace of who changed the inputs.
      PLOXA_INFO(kLogTarget, "Applied remote input control message \"{}\"", message.tag());
    }
  }

  // Only the inputs a request names are set; every other keeps its current setting.
  static json input_control_update(const messages::SigMessage& message) {
    // nlohmann::json reads a braced list of pairs whose first items are strings as an object, so
    // off is {"isEnabled":false}. With the outer braces below, muting audio gives
    // {"microphone":{"isEnabled":false}}.
    const json off = {{"isEnabled", false}};
    const json on = {{"isEnabled", true}};
    return std::visit(
        [&](const auto& request) -> json {
          using R = std::decay_t<decltype(request)>;
          if constexpr (std::is_same_v<R, messages::SigMessage::MuteAudio>) {
            return {{"microphone", off}};
          } else if constexpr (std::is_same_v<R, messages::SigMessage::UnmuteAudio>) {
            return {{"microphone", on}};
          } else if constexpr (std::is_same_v<R, messages::SigMessage::MuteVideo>) {
            return {{"camera", off}};
          } else if constexpr (std::is_same_v<R, messages::SigMessage::UnmuteVideo>) {
            return {{"camera", on}};
          } else if constexpr (std::is_same_v<R, messages::SigMessage::StopScreenShare>) {
            // Screen sharing has a video and an audio input, and both are turned off together. No
            // request handled here turns them on.
            return {{"screenVideo", off}, {"screenAudio", off}};
          } else {
            // Kinds that name no input give an empty object.
            return json::object();
          }
        },
        message.value);
  }

  // A true result from the channel's send means that the event was not delivered. The handler
  // cannot work without its host, so this ends in fatal() and not in a dropped event.
  void send(Event event) const {
    if (host_events_.send(to_emittable(event))) fatal("Host event channel closed");
  }

  HostEventSender host_events_;
  CallHandles handles_;
};

}  // namespace

// The receiver, sender and handles are taken by value, so the coroutine owns them however long it
// runs. Each message is handled to its end before the next is received, which preserves arrival
// order, and the loop ends when recv() yields nothing.
boost::asio::awaitable<void> handle_soup_messages(
    common_utils::runtime::mpsc::UnboundedReceiver<TopLevelSoupMessage> messages,
    HostEventSender host_events, CallHandles handles) {
  SoupMessageHandler handler(std::move(host_events), std::move(handles));
  while (auto message = co_await messages.recv()) co_await handler.handle(std::move(*message));
}

}  // namespace ploxa::native
