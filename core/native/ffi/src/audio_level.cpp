// The audio-level observer commands: each runs on the request loop and starts or stops one
// of the client's two observers.
#include "request.h"

namespace ploxa::native::ffi {
namespace {

// The interval a host passes as 0 means the default period.
constexpr std::uint64_t kDefaultIntervalMs = 200;

using Observer = AudioLevelObserver& (*)(CallClient&);
// These accessors let one start and one stop function serve both observers. The commands carry the
// function pointer and call it on the request loop, so the observer is not touched from the host's
// thread.
AudioLevelObserver& local(CallClient& client) {
  return client.local_audio_level_observer();
}
AudioLevelObserver& remote(CallClient& client) {
  return client.remote_participants_audio_level_observer();
}

// api_name goes into the API-call log and request_name labels the answer. The null check comes
// first because the span, the emitter and the loop are all reached through the client.
void start_observer(PloxaCallClient* client, std::uint64_t request_id, std::uint64_t interval_ms,
                    std::string_view api_name, std::string_view request_name, Observer observer) {
  if (client == nullptr) return;
  common_utils::log::SpanGuard guard(client->span);
  log_api_call(false, api_name, {ApiArg::of(interval_ms)});
  CallClientRequestResponder responder(request_name, request_id, client->emitter);
  // The log line above keeps the host's own value, so a 0 is recorded as 0 although 200 is used.
  // Other values, such as 50, pass through unchanged.
  const std::uint64_t interval = interval_ms == 0 ? kDefaultIntervalMs : interval_ms;
  send_loop_command(*client, std::move(responder),
                    [observer, interval](CallClient& c) -> boost::asio::awaitable<CommandAnswer> {
                      // Starting is not awaited but can fail, and its error becomes the answer to
                      // the request. The observer pointer and interval are captured by value
                      // because the command may run after start_observer has returned.
                      auto started = observer(c).start(interval);
                      if (!started.ok()) co_return CommandAnswer::failure(started.error());
                      co_return CommandAnswer::success();
                    });
}

void stop_observer(PloxaCallClient* client, std::uint64_t request_id, std::string_view api_name,
                   std::string_view request_name, Observer observer) {
  if (client == nullptr) return;
  common_utils::log::SpanGuard guard(client->span);
  log_api_call(false, api_name, {});
  CallClientRequestResponder responder(request_name, request_id, client->emitter);
  send_loop_command(*client, std::move(responder),
                    [observer](CallClient& c) -> boost::asio::awaitable<CommandAnswer> {
                      // Stopping is awaited, so the success answer is given only once the observer
                      // has finished stopping. It reports no failure of its own.
                      co_await observer(c).stop();
                      co_return CommandAnswer::success();
                    });
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

void ploxa_core_call_client_start_local_audio_level_observer(PloxaCallClient* client,
                                                             PloxaRequestId request_id,
                                                             uint64_t interval_ms) {
  guarded_void("start_local_audio_level_observer", [&] {
    // A null client is handled inside start_observer, so this export needs no check.
    start_observer(client, request_id, interval_ms, "start_local_audio_level_observer",
                   "startLocalAudioLevelObserver", &local);
  });
}

void ploxa_core_call_client_start_remote_participants_audio_level_observer(
    PloxaCallClient* client, PloxaRequestId request_id, uint64_t interval_ms) {
  guarded_void("start_remote_participants_audio_level_observer", [&] {
    // The accessor has to agree with the two names: &local has the same type and would compile
    // here, but would start the wrong observer under the remote name.
    start_observer(client, request_id, interval_ms,
                   "start_remote_participants_audio_level_observer",
                   "startRemoteParticipantsAudioLevelObserver", &remote);
  });
}

void ploxa_core_call_client_stop_local_audio_level_observer(PloxaCallClient* client,
                                                            PloxaRequestId request_id) {
  // The text given to guarded_void matches the API name that stop_observer logs, so both refer to
  // the call in the same way.
  guarded_void("stop_local_audio_level_observer", [&] {
    stop_observer(client, request_id, "stop_local_audio_level_observer",
                  "stopLocalAudioLevelObserver", &local);
  });
}

void ploxa_core_call_client_stop_remote_participants_audio_level_observer(
    PloxaCallClient* client, PloxaRequestId request_id) {
  guarded_void("stop_remote_participants_audio_level_observer", [&] {
    // Uses the same accessor as the remote start export, so start and stop act on the same
    // observer.
    stop_observer(client, request_id, "stop_remote_participants_audio_level_observer",
                  "stopRemoteParticipantsAudioLevelObserver", &remote);
  });
}

}  // extern "C"
