// The app message commands: any JSON value to one participant or to everyone, and chat
// lines for the hosted call interface. Answered when the signalling send queue has sent the
// message, without holding the request loop; neither logs its arguments.
#include "app_messages.h"

#include "ploxa/soup/messages/sig_message.h"
#include "ploxa/soup/signalling/message_limits.h"
#include "ploxa/wire_json/wire_json.h"
#include "request.h"

namespace ploxa::native::ffi {

namespace cm_events = call_manager::events;

namespace {

// Room for the envelopes around the message, the sender's and the server's.
constexpr std::size_t kEnvelopeAllowance = 64 * 1024;
// The subtraction is unsigned, so the connection's limit must stay above the 65,536-byte
// allowance; otherwise the result would wrap to a huge number and the check would refuse nothing.
constexpr std::size_t kMaxAppMessageBytes = soup::signalling::kMaxMessageBytes - kEnvelopeAllowance;

// A message beyond what the signalling connection carries is refused before it is sent: the
// server would pass it on, and every receiver would drop its connection.
ArgResult<cm_events::CallManagerEventSendAppMessage> within_limit(
    cm_events::CallManagerEventSendAppMessage event) {
  // Measures the compact JSON form, not the text the host passed: { "a" : 1 } is 11 characters but
  // counts as the 7 bytes of {"a":1}. The replace handler substitutes invalid UTF-8, where the
  // default handler would throw in the middle of the measurement.
  const std::size_t size =
      event.message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
  // A message of exactly the maximum size still passes.
  if (size > kMaxAppMessageBytes) {
    return arg_error(fmt::format("App message too large: {} bytes of JSON, at most {} can be sent",
                                 size, kMaxAppMessageBytes));
  }
  return event;
}

}  // namespace

ArgResult<cm_events::CallManagerEventSendAppMessage> read_app_message_args(
    const std::optional<std::string>& message, const std::optional<std::string>& participant) {
  if (!message) return arg_error("Message JSON string was null");
  std::optional<core_types::PeerId> recipient;
  if (participant) {
    // A bad id must end the command here. Leaving the recipient empty instead would turn a message
    // meant for one participant into one for everyone.
    auto id = core_types::PeerId::from_str(*participant);
    if (!id) {
      return arg_error(fmt::format("Invalid participant ID {} ({})",
                                   wire_json::debug_quote(*participant),
                                   uuid_error_debug(id.error())));
    }
    recipient = std::move(id).value();
  }
  // Any JSON value is accepted, so a host sending plain text must quote it: "hi" with its quotes
  // parses, bare hi is refused.
  auto value = parse_json_arg(*message);
  if (!value) {
    return arg_error(
        fmt::format("Invalid message JSON '{}' ({})", *message, value.error().debug_string()));
  }
  return within_limit(
      cm_events::CallManagerEventSendAppMessage{std::move(value).value(), recipient});
}

ArgResult<cm_events::CallManagerEventSendAppMessage> read_chat_message_args(
    const std::optional<std::string>& message, const std::optional<std::string>& user_name,
    const std::optional<std::string>& room) {
  if (!message) return arg_error("Message string was null");
  // Only an absent room gets the default; an empty room string is kept as given. An absent user
  // name stays absent in the envelope.
  soup::messages::VeltranoChatMessage chat{"chat-msg", *message, room.value_or("main-room"),
                                           user_name};
  // Building the envelope can raise a JSON exception. Catching it here keeps the function's
  // contract of returning an error text, which the caller can then answer under the request id.
  try {
    return within_limit(
        cm_events::CallManagerEventSendAppMessage{wire_json::to_value(chat), std::nullopt});
  } catch (const nlohmann::json::exception& e) {
    return arg_error(
        fmt::format("Invalid app message '{}' ({})", wire_json::to_text(chat), e.what()));
  }
}

namespace {

// Both commands end here once their arguments are valid. The responder and the event are moved
// into the queued work, so the caller must not touch either afterwards.
void send(PloxaCallClient& client, CallClientRequestResponder responder,
          cm_events::CallManagerEventSendAppMessage event) {
  post_later(client, std::move(responder), std::move(event), kAnswerWithoutValue);
}

void send_app_message(PloxaCallClient* client, std::uint64_t request_id, const char* message_arg,
                      const char* participant_arg) {
  common_utils::log::SpanGuard guard(client->span);
  // Created before the arguments are read so that a refusal can already be answered under the
  // request id. Responding consumes it, and each path uses it once: either the error answer or the
  // hand-over to send.
  CallClientRequestResponder responder("sendAppMessage", request_id, client->emitter);
  auto event = read_app_message_args(read_text(message_arg), read_text(participant_arg));
  if (!event) return std::move(responder).respond_with_error_msg(event.error());
  send(*client, std::move(responder), std::move(event).value());
}

void send_chat_message(PloxaCallClient* client, std::uint64_t request_id, const char* message_arg,
                       const char* user_name_arg, const char* room_arg) {
  common_utils::log::SpanGuard guard(client->span);
  CallClientRequestResponder responder("sendVeltranoChatMessage", request_id, client->emitter);
  // Host strings are turned into optional values first, so the reader sees null as absent and
  // never handles raw pointers.
  auto event =
      read_chat_message_args(read_text(message_arg), read_text(user_name_arg), read_text(room_arg));
  if (!event) return std::move(responder).respond_with_error_msg(event.error());
  send(*client, std::move(responder), std::move(event).value());
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

void ploxa_core_call_client_send_app_message(PloxaCallClient* client, PloxaRequestId request_id,
                                             const char* message, const char* participant_id) {
  // A null client gets no error answer, because the emitter that would carry one belongs to the
  // client.
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_send_app_message",
               [&] { send_app_message(client, request_id, message, participant_id); });
}

void ploxa_core_call_client_send_veltrano_chat_message(PloxaCallClient* client,
                                                       PloxaRequestId request_id,
                                                       const char* message, const char* user_name,
                                                       const char* room) {
  // Checked before send_chat_message, which reads the client's span and emitter straight away.
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_send_veltrano_chat_message",
               [&] { send_chat_message(client, request_id, message, user_name, room); });
}

}  // extern "C"
