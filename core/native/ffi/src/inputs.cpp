// The inputs, publishing and call-state exports: three getters answered by the call
// manager, and the two commands that change the inputs (answered when the update has been
// applied, without holding the request loop) and the publishing settings (holding it).
#include "inputs.h"

#include "getter.h"
#include "ploxa/call_manager/input/inputs.h"
#include "ploxa/call_manager/legacy_support/get_call_state.h"
#include "ploxa/call_manager/publishing/publishing_settings.h"
#include "ploxa/host_values/host_values.h"
#include "request.h"

namespace ploxa::native::ffi {

namespace cm_events = call_manager::events;
namespace settings = api_settings;

// The checks run from coarse to fine: null, JSON syntax, value ranges, then the typed read. The
// first one that fails decides the text, and update_inputs sends that text to the host, so
// changing the order changes which message a doubly wrong argument gets.
ArgResult<cm_events::CallManagerEventUpdateInputs> read_update_inputs_args(
    const std::optional<std::string>& text) {
  if (!text) return arg_error("input settings argument was null");
  auto value = parse_json_arg(*text);
  if (!value) {
    return arg_error(fmt::format("Input settings parameter was not valid JSON: {}",
                                 value.error().debug_string()));
  }
  // A filled optional is the failure here, the reverse of the results around it, where a false
  // value means failure. The check runs before the typed read, so a value out of range is reported
  // with this check's own text.
  if (auto refused = host_values::check_input_values(*value)) {
    return arg_error(
        fmt::format("Input settings were not valid: {}", json_api_error_debug(*refused)));
  }
  auto update = settings::read_input_settings_update(*value);
  if (!update) {
    return arg_error(
        fmt::format("Input settings were not valid: {}", update.error().debug_string()));
  }
  return cm_events::CallManagerEventUpdateInputs{std::move(update).value(), false, false};
}

// Same order of checks as the inputs reader, but the texts differ: there is no colon after "not
// valid". A syntax error is wrapped twice: first as "Failed to parse publishing settings JSON:
// ...", then through json_api_error_debug, so that it has the form of a refused value.
ArgResult<cm_events::CallManagerEventUpdatePublishing> read_update_publishing_args(
    const std::optional<std::string>& text) {
  if (!text) return arg_error("Publishing settings argument was null");
  auto value = parse_json_arg(*text);
  if (!value) {
    return arg_error(
        fmt::format("Publishing settings were not valid {}",
                    json_api_error_debug(fmt::format("Failed to parse publishing settings JSON: {}",
                                                     value.error().debug_string()))));
  }
  if (auto refused = host_values::check_publishing_values(*value)) {
    return arg_error(
        fmt::format("Publishing settings were not valid {}", json_api_error_debug(*refused)));
  }
  auto publishing = settings::read_publishing_settings(*value);
  if (!publishing) {
    return arg_error(
        fmt::format("Publishing settings were not valid {}", publishing.error().debug_string()));
  }
  return cm_events::CallManagerEventUpdatePublishing{std::nullopt, std::move(publishing).value()};
}

// The cast hands out the enumerator's own value, so reordering the kinds or inserting one would
// change the numbers the host reads. Joined has to stay 2, for example, and no kind may become -1,
// which is kCallStateUnknown.
std::int32_t call_state_number(const core_types::CallState& state) {
  return static_cast<std::int32_t>(state.kind);
}

namespace {

// The lambda gives ask a default of the answer's type, with all inputs off. That differs from an
// empty answer, which reaches the host as null and not as settings.
char* inputs(PloxaCallClient* client) {
  common_utils::log::SpanGuard guard(client->span);
  auto answer = ask<cm_events::CallManagerEventGetterInputs, settings::PloxaInputSettings>(
      client, "ploxa_core_call_client_inputs", "inputs",
      [] { return std::optional(settings::PloxaInputSettings::new_all_off()); });
  if (!answer) return nullptr;
  return render_json(settings::as_user_facing(*answer), "inputs");
}

// The default here is a value-initialised settings object, converted by as_user_facing like a real
// answer, so the host cannot tell the two apart by their form.
char* publishing(PloxaCallClient* client) {
  common_utils::log::SpanGuard guard(client->span);
  auto answer =
      ask<cm_events::CallManagerEventGetterPublishingSettings, settings::PloxaPublishingSettings>(
          client, "ploxa_core_call_client_publishing", "",
          [] { return std::optional(settings::PloxaPublishingSettings{}); });
  if (!answer) return nullptr;
  return render_json(settings::as_user_facing(*answer), "publishing");
}

// The default and the missing answer stay distinct: an initialized state gives 0, while no answer
// at all gives -1.
std::int32_t call_state(PloxaCallClient* client) {
  common_utils::log::SpanGuard guard(client->span);
  auto answer = ask<cm_events::CallManagerEventGetCallState, core_types::CallState>(
      client, "ploxa_core_call_client_call_state", "",
      [] { return std::optional(core_types::CallState::initialized()); });
  if (!answer) return kCallStateUnknown;
  return call_state_number(*answer);
}

void update_inputs(PloxaCallClient* client, std::uint64_t request_id, const char* settings_arg) {
  common_utils::log::SpanGuard guard(client->span);
  auto text = read_text(settings_arg);
  log_api_call(false, "update_inputs", {ApiArg::of(text)});
  // Built before the argument is read, so that a bad argument can be answered under the same
  // request id.
  CallClientRequestResponder responder("updateInputs", request_id, client->emitter);
  auto event = read_update_inputs_args(text);
  // Answering uses up the responder, and the return keeps the moved-from object from being posted
  // below. A refused argument never becomes an event for the call manager.
  if (!event) return std::move(responder).respond_with_error_msg(event.error());
  // The loop is free again before the update has been applied, so a request queued after this one
  // may run while the update is still under way.
  post_later(*client, std::move(responder), std::move(event).value(), kAnswerWithoutValue);
}

// Differs from update_inputs in its last step: post_and_wait keeps the loop until the call manager
// has answered, so requests queued later start after that answer.
void update_publishing(PloxaCallClient* client, std::uint64_t request_id,
                       const char* settings_arg) {
  common_utils::log::SpanGuard guard(client->span);
  auto text = read_text(settings_arg);
  log_api_call(false, "update_publishing", {ApiArg::of(text)});
  CallClientRequestResponder responder("updatePublishing", request_id, client->emitter);
  auto event = read_update_publishing_args(text);
  if (!event) return std::move(responder).respond_with_error_msg(event.error());
  post_and_wait(*client, std::move(responder), std::move(event).value(), kAnswerWithoutValue);
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

// The host gets null both for a null client and for a request without an answer. The cast gives
// the null the type that the lambda returns, char*.
char* ploxa_core_call_client_inputs(PloxaCallClient* client) {
  if (client == nullptr) return nullptr;
  return guarded("ploxa_core_call_client_inputs", static_cast<char*>(nullptr),
                 [&] { return inputs(client); });
}

char* ploxa_core_call_client_publishing(PloxaCallClient* client) {
  if (client == nullptr) return nullptr;
  return guarded("ploxa_core_call_client_publishing", static_cast<char*>(nullptr),
                 [&] { return publishing(client); });
}

int32_t ploxa_core_call_client_call_state(PloxaCallClient* client) {
  if (client == nullptr) return kCallStateUnknown;
  return guarded("ploxa_core_call_client_call_state", kCallStateUnknown,
                 [&] { return call_state(client); });
}

// With a null client the request id gets no answer, because answers travel through the client's
// own emitter.
void ploxa_core_call_client_update_inputs(PloxaCallClient* client, PloxaRequestId request_id,
                                          const char* input_settings) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_update_inputs",
               [&] { update_inputs(client, request_id, input_settings); });
}

void ploxa_core_call_client_update_publishing(PloxaCallClient* client, PloxaRequestId request_id,
                                              const char* publishing_settings) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_update_publishing",
               [&] { update_publishing(client, request_id, publishing_settings); });
}

}  // extern "C"
