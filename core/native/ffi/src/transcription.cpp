// The transcription commands: start, stop and update the call's transcription. Answered
// when the call manager answers, without holding the request loop.
#include "ploxa/core_types/id_json.h"
#include "ploxa/wire_json/wire_json.h"
#include "request.h"
#include "streaming.h"

namespace ploxa::native::ffi {

namespace settings = api_settings;

ArgResult<cm_events::CallManagerEventStartTranscription> read_start_transcription_args(
    const Opt& settings_text) {
  if (!settings_text) {
    return cm_events::CallManagerEventStartTranscription{
        settings::PloxaStartTranscriptionProperties{}};
  }
  auto value = parse_json_arg(*settings_text);
  if (!value) {
    return arg_error(
        fmt::format("Transcription settings are not valid JSON: {}", value.error().to_string()));
  }
  auto read = settings::PloxaStartTranscriptionProperties::try_from(*value);
  if (!read) {
    return arg_error(
        fmt::format("Transcription settings are not valid: {}", read.error().debug_string()));
  }
  return cm_events::CallManagerEventStartTranscription{std::move(read).value()};
}

ArgResult<cm_events::CallManagerEventUpdateTranscription> read_update_transcription_args(
    const Opt& participants, const Opt& instance_id) {
  cm_events::CallManagerEventUpdateTranscription event;
  event.instance_id = instance_id.value_or("");
  if (participants) {
    auto value = parse_json_arg(*participants);
    if (!value) {
      return arg_error(json_api_error_debug(
          fmt::format("Failed to parse participant IDs JSON: {}", value.error().debug_string())));
    }
    auto ids = wire_json::from_value<std::vector<core_types::PeerId>>(*value);
    if (!ids) {
      return arg_error(json_api_error_debug(fmt::format(
          "Failed to deserialize participant IDs JSON: {}", ids.error().debug_string())));
    }
    event.participants = std::move(ids).value();
  }
  return event;
}

namespace {

void start_transcription(PloxaCallClient* client, std::uint64_t request_id,
                         const char* settings_arg) {
  common_utils::log::SpanGuard guard(client->span);
  auto settings_text = read_text(settings_arg);
  CallClientRequestResponder responder("startTranscription", request_id, client->emitter);
  log_api_call(false, "start_transcription", {ApiArg::of(settings_text)});
  auto event = read_start_transcription_args(settings_text);
  if (!event) return std::move(responder).respond_with_error_msg(event.error());
  post_later(*client, std::move(responder), std::move(event).value(), kAnswerWithId);
}

void stop_transcription(PloxaCallClient* client, std::uint64_t request_id) {
  common_utils::log::SpanGuard guard(client->span);
  log_api_call(false, "stop_transcription", {});
  CallClientRequestResponder responder("stopTranscription", request_id, client->emitter);
  post_later(*client, std::move(responder), cm_events::CallManagerEventStopTranscription{},
             kAnswerWithId);
}

void update_transcription(PloxaCallClient* client, std::uint64_t request_id,
                          const char* participants_arg, const char* instance_id_arg) {
  common_utils::log::SpanGuard guard(client->span);
  auto participants = read_text(participants_arg);
  auto instance_id = read_text(instance_id_arg);
  CallClientRequestResponder responder("updateTranscription", request_id, client->emitter);
  log_api_call(false, "update_transcription", {ApiArg::of(participants)});
  auto event = read_update_transcription_args(participants, instance_id);
  if (!event) return std::move(responder).respond_with_error_msg(event.error());
  post_later(*client, std::move(responder), std::move(event).value(), kAnswerWithId);
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

void ploxa_core_call_client_start_transcription(PloxaCallClient* client, PloxaRequestId request_id,
                                                const char* settings) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_start_transcription",
               [&] { start_transcription(client, request_id, settings); });
}

void ploxa_core_call_client_stop_transcription(PloxaCallClient* client, PloxaRequestId request_id) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_stop_transcription",
               [&] { stop_transcription(client, request_id); });
}

void ploxa_core_call_client_update_transcription(PloxaCallClient* client, PloxaRequestId request_id,
                                                 const char* participants,
                                                 const char* instance_id) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_update_transcription",
               [&] { update_transcription(client, request_id, participants, instance_id); });
}

}  // extern "C"
