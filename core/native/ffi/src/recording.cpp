// The recording commands: start, stop and update the call's recording. Answered when the
// call manager answers (a start with the recording's stream id), without holding the
// request loop.
#include "ploxa/wire_json/wire_json.h"
#include "request.h"
#include "streaming.h"

namespace ploxa::native::ffi {

namespace settings = api_settings;

// Null properties are valid for a start: the event then goes out with its properties as
// default-constructed. Only text that is present and does not parse is an error. An empty string
// counts as present and goes to the parser.
ArgResult<cm_events::CallManagerEventStartRecording> read_start_recording_args(
    const std::optional<std::string>& properties) {
  cm_events::CallManagerEventStartRecording event;
  if (properties) {
    auto read = wire_json::from_text<settings::PloxaStartRecordingProperties>(*properties);
    if (!read) {
      return arg_error(
          fmt::format("Failed to parse recording settings: {}", read.error().to_string()));
    }
    event.properties = std::move(read).value();
  }
  return event;
}

// The stream id's rules, null included, are left to read_stream_id. Its error is passed on
// unchanged, wrapped anew by fail because the two result types differ.
ArgResult<cm_events::CallManagerEventStopRecording> read_stop_recording_args(
    const std::optional<std::string>& stream_id) {
  auto id = read_stream_id(stream_id);
  if (!id) return common_utils::errors::fail(id.error());
  return cm_events::CallManagerEventStopRecording{std::move(id).value()};
}

// Unlike a start, an update needs its settings, so null is refused. The settings are checked
// before the id and the first failure ends the read: with both arguments null the host hears only
// that the settings parameter was null.
ArgResult<cm_events::CallManagerEventUpdateRecording> read_update_recording_args(
    const std::optional<std::string>& settings_text, const std::optional<std::string>& stream_id) {
  if (!settings_text) return arg_error("settings parameter was null");
  auto read = wire_json::from_text<settings::PloxaStreamingUpdateSettings>(*settings_text);
  if (!read) {
    return arg_error(
        fmt::format("Failed to parse recording update settings: {}", read.error().to_string()));
  }
  auto id = read_stream_id(stream_id);
  if (!id) return common_utils::errors::fail(id.error());
  return cm_events::CallManagerEventUpdateRecording{std::move(read).value(), std::move(id).value()};
}

namespace {

// Arguments are read and parsed on the caller's side and only a finished event is posted, so bad
// settings never reach the call manager. The stop and update commands below follow the same steps.
void start_recording(PloxaCallClient* client, std::uint64_t request_id, const char* props_arg) {
  common_utils::log::SpanGuard guard(client->span);
  auto properties = read_text(props_arg);
  // Built before the arguments are checked, so that a parse failure can be answered under this
  // request id.
  CallClientRequestResponder responder("startRecording", request_id, client->emitter);
  log_api_call(false, "start_recording", {ApiArg::of(properties)});
  auto event = read_start_recording_args(properties);
  // Answering consumes the responder, hence the move. The return keeps the two uses apart: the
  // responder goes either into this error reply or into post_later, never both.
  if (!event) return std::move(responder).respond_with_error_msg(event.error());
  post_later(*client, std::move(responder), std::move(event).value(), kAnswerWithId);
}

void stop_recording(PloxaCallClient* client, std::uint64_t request_id, const char* id_arg) {
  common_utils::log::SpanGuard guard(client->span);
  auto stream_id = read_text(id_arg);
  CallClientRequestResponder responder("stopRecording", request_id, client->emitter);
  log_api_call(false, "stop_recording", {ApiArg::of(stream_id)});
  auto event = read_stop_recording_args(stream_id);
  if (!event) return std::move(responder).respond_with_error_msg(event.error());
  // post_later takes over the responder, and with it the duty to answer; neither the responder nor
  // the event may be used after this call.
  post_later(*client, std::move(responder), std::move(event).value(), kAnswerWithId);
}

void update_recording(PloxaCallClient* client, std::uint64_t request_id, const char* settings_arg,
                      const char* id_arg) {
  common_utils::log::SpanGuard guard(client->span);
  auto settings_text = read_text(settings_arg);
  auto stream_id = read_text(id_arg);
  CallClientRequestResponder responder("updateRecording", request_id, client->emitter);
  // Both texts are logged before either is checked, so a refused update still shows in the log
  // what the host passed.
  log_api_call(false, "update_recording", {ApiArg::of(settings_text), ApiArg::of(stream_id)});
  auto event = read_update_recording_args(settings_text, stream_id);
  if (!event) return std::move(responder).respond_with_error_msg(event.error());
  post_later(*client, std::move(responder), std::move(event).value(), kAnswerWithId);
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

void ploxa_core_call_client_start_recording(PloxaCallClient* client, PloxaRequestId request_id,
                                            const char* properties) {
  // The emitter that carries answers belongs to the client, so a call with a null client returns
  // without any answer to request_id.
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_start_recording",
               [&] { start_recording(client, request_id, properties); });
}

void ploxa_core_call_client_stop_recording(PloxaCallClient* client, PloxaRequestId request_id,
                                           const char* stream_id) {
  if (client == nullptr) return;
  // The lambda captures by reference, which holds because the command reads the host's strings
  // during this call and posts an event built from them.
  guarded_void("ploxa_core_call_client_stop_recording",
               [&] { stop_recording(client, request_id, stream_id); });
}

void ploxa_core_call_client_update_recording(PloxaCallClient* client, PloxaRequestId request_id,
                                             const char* settings, const char* stream_id) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_update_recording",
               [&] { update_recording(client, request_id, settings, stream_id); });
}

}  // extern "C"
