// The participant commands: update remote participants' permissions and inputs, eject
// remote participants, update the local participant's permissions. Each holds the request
// loop until the call manager has queued the signals for the server.
#include "remote_participants.h"

#include "ploxa/core_types/id_json.h"
#include "ploxa/core_types/participant_permissions_json.h"
#include "ploxa/wire_json/wire_json.h"
#include "request.h"

namespace ploxa::native::ffi {

namespace cm_events = call_manager::events;

namespace {

// What the host wrote for one command: its null text and the wording of its two failures.
struct Texts {
  // A whole sentence, sent as it stands when the host passed null.
  std::string_view null_message;
  // A fragment placed inside the two failure texts, so it has to read well between "Failed to
  // parse" and "JSON".
  std::string_view what;  // "remote participant updates"
};

// Parses then reads; both failures are JsonApiError texts, the reader's error in its
// diagnostic form.
template <class T, class Reader>
ArgResult<T> read_json_arg(const std::optional<std::string>& text, const Texts& texts,
                           Reader reader) {
  // Three stages, each ending the read on failure: null text, text that is not JSON, and JSON that
  // does not fit T. The null message goes out plain, while the other two pass through
  // json_api_error_debug.
  if (!text) return arg_error(std::string(texts.null_message));
  // For the ids, malformed text such as a lone opening bracket fails here with "Failed to parse
  // remote participant ids JSON" and the parser's detail; valid JSON of the wrong shape gets past
  // this and is refused by the reader below with "Failed to deserialize".
  auto value = parse_json_arg(*text);
  if (!value) {
    return arg_error(json_api_error_debug(
        fmt::format("Failed to parse {} JSON: {}", texts.what, value.error().debug_string())));
  }
  auto read = reader(*value);
  if (!read) {
    return arg_error(json_api_error_debug(
        fmt::format("Failed to deserialize {} JSON: {}", texts.what, read.error().debug_string())));
  }
  return std::move(read).value();
}

// These hold views, not copies; string literals live for the whole program, so the views stay
// valid.
constexpr Texts kUpdates{"Remote participant updates JSON string was null",
                         "remote participant updates"};
constexpr Texts kIds{"Remote participant ids JSON string was null", "remote participant ids"};
constexpr Texts kPermissions{"Permissions update JSON string was null", "permissions update"};

}  // namespace

ArgResult<cm_events::CallManagerEventUpdateRemoteParticipants> read_update_remote_participants_args(
    const std::optional<std::string>& text) {
  // T is named explicitly because it appears only in the return type, where it cannot be deduced;
  // the reader's type is deduced. This command passes a dedicated reader, while the two below use
  // the generic wire_json one.
  auto updates = read_json_arg<call_manager::remote_participant::RemoteParticipantUpdates>(
      text, kUpdates, call_manager::remote_participant::read_remote_participant_updates);
  // The error already has its final wording; fail only carries it over into this function's own
  // result type.
  if (!updates) return common_utils::errors::fail(updates.error());
  return cm_events::CallManagerEventUpdateRemoteParticipants{std::move(updates).value()};
}

// Nothing is checked here beyond what the reader refuses: the ids go into the event in the order
// and number in which they were read.
ArgResult<cm_events::CallManagerEventEjectRemoteParticipants> read_eject_remote_participants_args(
    const std::optional<std::string>& text) {
  auto ids =
      read_json_arg<std::vector<core_types::PeerId>>(text, kIds, [](const nlohmann::json& value) {
        // The lambda fixes the type to read, giving read_json_arg a plain callable that takes one
        // JSON value.
        return wire_json::from_value<std::vector<core_types::PeerId>>(value);
      });
  if (!ids) return common_utils::errors::fail(ids.error());
  return cm_events::CallManagerEventEjectRemoteParticipants{std::move(ids).value()};
}

ArgResult<cm_events::CallManagerEventUpdatePermissions> read_update_permissions_args(
    const std::optional<std::string>& text) {
  using core_types::participant_permissions::ParticipantPermissionsUpdate;
  auto update = read_json_arg<ParticipantPermissionsUpdate>(
      text, kPermissions, [](const nlohmann::json& value) {
        return wire_json::from_value<ParticipantPermissionsUpdate>(value);
      });
  if (!update) return common_utils::errors::fail(update.error());
  return cm_events::CallManagerEventUpdatePermissions{std::move(update).value()};
}

namespace {

namespace errors = common_utils::errors;

// An unanswered event is an interrupted operation of the command's own domain.
template <class Read>
void participant_command(PloxaCallClient* client, std::uint64_t request_id, const char* text_arg,
                         std::string_view api_name, std::string_view request_name, Read read,
                         errors::CallError interrupted) {
  // The shared body of the three exports. They differ in their two names, in the reader that
  // builds the event, and in the error used when the event goes unanswered. The reader must accept
  // the optional text and return a result holding the event or an error message.
  common_utils::log::SpanGuard guard(client->span);
  auto text = read_text(text_arg);
  // request_name is the name the responder answers under and api_name the one logged, for example
  // updatePermissions and update_permissions. Both are string views, so callers should pass text
  // that outlives the request, as the literals below do.
  CallClientRequestResponder responder(request_name, request_id, client->emitter);
  log_api_call(false, api_name, {ApiArg::of(text)});
  auto event = read(text);
  // A failed read is answered at once and nothing is posted, so the request loop is not held for
  // it.
  if (!event) return std::move(responder).respond_with_error_msg(event.error());
  // The responder, the event and the interruption error are all moved away here, so nothing may
  // use them afterwards.
  post_and_wait(*client, std::move(responder), std::move(event).value(),
                AnswerWithoutValueOr{std::move(interrupted)});
}

// Shared by update and eject, which belong to the same error domain. It builds a new value each
// time because the command moves its copy away.
errors::CallError remote_interrupted() {
  return errors::CallError(errors::RemoteParticipantsError(errors::OperationInterrupted{}));
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;
namespace errors = ploxa::common_utils::errors;

extern "C" {

void ploxa_core_call_client_update_remote_participants(PloxaCallClient* client,
                                                       PloxaRequestId request_id,
                                                       const char* updates) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_update_remote_participants", [&] {
    // The interruption error is an argument, so it is built on every call, even when the request
    // is refused for bad text or answered normally.
    participant_command(client, request_id, updates, "update_remote_participants",
                        "updateRemoteParticipants", read_update_remote_participants_args,
                        remote_interrupted());
  });
}

void ploxa_core_call_client_eject_remote_participants(PloxaCallClient* client,
                                                      PloxaRequestId request_id,
                                                      const char* participant_ids) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_eject_remote_participants", [&] {
    participant_command(client, request_id, participant_ids, "eject_remote_participants",
                        "ejectRemoteParticipants", read_eject_remote_participants_args,
                        remote_interrupted());
  });
}

void ploxa_core_call_client_update_permissions(PloxaCallClient* client, PloxaRequestId request_id,
                                               const char* permissions) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_update_permissions", [&] {
    // Permissions of the local participant have their own domain, so an interruption is reported
    // as a PermissionsError and not as the remote participants' error.
    participant_command(
        client, request_id, permissions, "update_permissions", "updatePermissions",
        read_update_permissions_args,
        errors::CallError(errors::PermissionsError(errors::OperationInterrupted{})));
  });
}

}  // extern "C"
