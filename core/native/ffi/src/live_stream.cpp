// The live streaming commands: start, stop and update a live stream, and add or remove
// pre-configured endpoints of a running one. Answered when the call manager answers (a start
// with the stream id), without holding the request loop. RTMP URLs carry stream keys: the
// logged arguments show them redacted.
#include "ploxa/wire_json/wire_json.h"
#include "request.h"
#include "streaming.h"

namespace ploxa::native::ffi {

namespace settings = api_settings;
using settings::UpdateLiveStreamingEndpointsOperation;

// The parse error may quote part of the properties, and these hold stream URLs, so the whole text
// is redacted before it becomes the answer. Broken JSON and a wrong shape share one message,
// because from_text both parses and reads.
ArgResult<cm_events::CallManagerEventStartLivestream> read_start_live_stream_args(
    const Opt& properties) {
  if (!properties) return arg_error("start_live_stream properties were null");
  auto read = wire_json::from_text<settings::PloxaStartLiveStreamProperties>(*properties);
  if (!read) {
    return arg_error(redact_stream_urls_in_text(
        fmt::format("Failed to parse live stream settings: {}", read.error().to_string())));
  }
  return cm_events::CallManagerEventStartLivestream{std::move(read).value()};
}

// A null id is not tested here: read_stream_id gets the optional as it is, and its error is passed
// on unchanged.
ArgResult<cm_events::CallManagerEventStopLivestream> read_stop_live_stream_args(
    const Opt& stream_id) {
  auto id = read_stream_id(stream_id);
  if (!id) return common_utils::errors::fail(id.error());
  return cm_events::CallManagerEventStopLivestream{std::move(id).value()};
}

// Settings are judged before the id, so when both are wrong the host reads about the settings.
// Both parameters have the same type, so the compiler would not notice them being swapped.
ArgResult<cm_events::CallManagerEventUpdateLivestream> read_update_live_stream_args(
    const Opt& settings_text, const Opt& stream_id) {
  if (!settings_text) return arg_error("settings argument was null in update_live_stream");
  auto read = wire_json::from_text<settings::PloxaStreamingUpdateSettings>(*settings_text);
  if (!read) {
    return arg_error(
        fmt::format("Failed to parse live stream update settings: {}", read.error().to_string()));
  }
  auto id = read_stream_id(stream_id);
  if (!id) return common_utils::errors::fail(id.error());
  return cm_events::CallManagerEventUpdateLivestream{std::move(read).value(),
                                                     std::move(id).value()};
}

namespace {
// Whatever is not AddEndpoints gets the remove name, so a third operation would need a branch of
// its own. These strings repeat the names that the exported functions below pass for logging; the
// two sets must be kept equal by hand.
std::string_view endpoints_api_name(UpdateLiveStreamingEndpointsOperation operation) {
  return operation == UpdateLiveStreamingEndpointsOperation::AddEndpoints
             ? "add_live_streaming_endpoints"
             : "remove_live_streaming_endpoints";
}
}  // namespace

// One reader serves both commands. The operation picks the name in the null message and travels in
// the event, where it tells the call manager what to do. Null endpoints with RemoveEndpoints give
// "endpoints argument was null in remove_live_streaming_endpoints".
ArgResult<cm_events::CallManagerEventUpdateLivestreamEndpoints> read_live_stream_endpoints_args(
    const Opt& endpoints, const Opt& stream_id, UpdateLiveStreamingEndpointsOperation operation) {
  if (!endpoints) {
    return arg_error(
        fmt::format("endpoints argument was null in {}", endpoints_api_name(operation)));
  }
  auto read = wire_json::from_text<settings::PloxaLiveStreamEndpoints>(*endpoints);
  // Redacted for the same reason as a start's parse error: the reader's message may repeat text
  // from the argument.
  if (!read)
    return arg_error(redact_stream_urls_in_text(
        fmt::format("Failed to parse endpoints: {}", read.error().to_string())));
  auto id = read_stream_id(stream_id);
  if (!id) return common_utils::errors::fail(id.error());
  return cm_events::CallManagerEventUpdateLivestreamEndpoints{std::move(read).value(),
                                                              std::move(id).value(), operation};
}

namespace {

// The common path of start, update and the two endpoint commands. Read is called with the first
// argument and the stream id, in that order, and must give an ArgResult holding an event. api_name
// goes to the log, while request_name labels the answer, so the two spellings are not
// interchangeable.
template <class Read>
void live_stream_command(PloxaCallClient* client, std::uint64_t request_id, const char* first_arg,
                         const char* stream_id_arg, bool has_stream_id, std::string_view api_name,
                         std::string_view request_name, Read read) {
  common_utils::log::SpanGuard guard(client->span);
  auto first = read_text(first_arg);
  auto stream_id = read_text(stream_id_arg);
  CallClientRequestResponder responder(request_name, request_id, client->emitter);
  // Only the logged copy is redacted. The reader below gets the original text, since the stream
  // needs its real URLs.
  std::vector<ApiArg> logged{ApiArg::of(redacted_streaming_text(first))};
  // A start has no stream id parameter, and the flag keeps its null out of the log. For the other
  // commands a null id is logged, because there it is what the host passed.
  if (has_stream_id) logged.push_back(ApiArg::of(stream_id));
  log_api_call(false, api_name, logged);
  // The readers are plain functions of their texts, so a bad argument is answered here and nothing
  // is posted.
  auto event = read(first, stream_id);
  if (!event) return std::move(responder).respond_with_error_msg(event.error());
  // The loop does not wait for the call manager's answer, so a slow start does not hold up the
  // requests queued behind it.
  post_later(*client, std::move(responder), std::move(event).value(), kAnswerWithId);
}

// Does not use the shared path because its only argument is the stream id, which is logged as it
// is, while the shared path treats its first argument as text to be redacted.
void stop_live_stream(PloxaCallClient* client, std::uint64_t request_id, const char* id_arg) {
  common_utils::log::SpanGuard guard(client->span);
  auto stream_id = read_text(id_arg);
  CallClientRequestResponder responder("stopLiveStream", request_id, client->emitter);
  log_api_call(false, "stop_live_stream", {ApiArg::of(stream_id)});
  auto event = read_stop_live_stream_args(stream_id);
  if (!event) return std::move(responder).respond_with_error_msg(event.error());
  post_later(*client, std::move(responder), std::move(event).value(), kAnswerWithId);
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;
using ploxa::api_settings::UpdateLiveStreamingEndpointsOperation;

extern "C" {

// The null and false stand for the id that a start does not have. The lambda drops the second
// argument, to fit a reader of one text into the shape that live_stream_command calls.
void ploxa_core_call_client_start_live_stream(PloxaCallClient* client, PloxaRequestId request_id,
                                              const char* properties) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_start_live_stream", [&] {
    live_stream_command(
        client, request_id, properties, nullptr, false, "start_live_stream", "startLiveStream",
        [](const Opt& props, const Opt&) { return read_start_live_stream_args(props); });
  });
}

void ploxa_core_call_client_stop_live_stream(PloxaCallClient* client, PloxaRequestId request_id,
                                             const char* stream_id) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_stop_live_stream",
               [&] { stop_live_stream(client, request_id, stream_id); });
}

// The reader fits without a lambda because its parameters, settings and then stream id, come in
// the order that live_stream_command passes them.
void ploxa_core_call_client_update_live_stream(PloxaCallClient* client, PloxaRequestId request_id,
                                               const char* settings, const char* stream_id) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_update_live_stream", [&] {
    live_stream_command(client, request_id, settings, stream_id, true, "update_live_stream",
                        "updateLiveStream", read_update_live_stream_args);
  });
}

// The lambda fixes the operation, which the shared path does not know about. The operation and
// both names have to agree: with the wrong operation the command would be logged as an add and
// carried out as a removal.
void ploxa_core_call_client_add_live_streaming_endpoints(PloxaCallClient* client,
                                                         PloxaRequestId request_id,
                                                         const char* endpoints,
                                                         const char* stream_id) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_add_live_streaming_endpoints", [&] {
    live_stream_command(client, request_id, endpoints, stream_id, true,
                        "add_live_streaming_endpoints", "addLiveStreamingEndpoints",
                        [](const Opt& e, const Opt& id) {
                          return read_live_stream_endpoints_args(
                              e, id, UpdateLiveStreamingEndpointsOperation::AddEndpoints);
                        });
  });
}

// Mirrors the add command, with RemoveEndpoints and the remove names. A null client returns
// without an answer, as in the other commands.
void ploxa_core_call_client_remove_live_streaming_endpoints(PloxaCallClient* client,
                                                            PloxaRequestId request_id,
                                                            const char* endpoints,
                                                            const char* stream_id) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_remove_live_streaming_endpoints", [&] {
    live_stream_command(client, request_id, endpoints, stream_id, true,
                        "remove_live_streaming_endpoints", "removeLiveStreamingEndpoints",
                        [](const Opt& e, const Opt& id) {
                          return read_live_stream_endpoints_args(
                              e, id, UpdateLiveStreamingEndpointsOperation::RemoveEndpoints);
                        });
  });
}

}  // extern "C"
