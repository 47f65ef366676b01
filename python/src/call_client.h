// `CallClient`: one call participant. Owns one engine client handle, installs the binding's
// delegate on it (events, remote audio and video come back through it), keeps the last known
// values of seven pieces of call state, and turns every call operation into one non-blocking
// exported call tagged with a request id whose "request-completed" event finds the stored
// completion.
//
// Threads: methods run on the caller's Python thread. Deliveries run on the engine's emitter
// and renderer threads and take the interpreter lock first. All shared state (`Inner`) is
// guarded by the interpreter lock: no native lock is ever held while Python code runs or while
// a thread waits for the interpreter lock. Deliveries find `Inner` through a registry key (the
// delegate's user data), so a delivery after the Python object is gone finds nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ploxa/ploxa_core.h"
#include "py.h"

namespace ploxa::python {

enum class CompletionForm { OneParam = 0, TwoParams = 1, None = 2 };

struct Completion {
  CompletionForm form;
  Ref callable;
};

struct AudioRendererData {
  std::string participant_id;
  std::string audio_source;
  std::vector<std::uint8_t> pending_audio;
  std::chrono::nanoseconds logging_interval{};
  std::chrono::steady_clock::time_point last_logged_at;
  Ref callback;
  std::uint32_t callback_interval_ms = 0;
  std::uint32_t chunk_count = 0;
};

// A text a delivery hands to Python, kept as a str while every frame brings the same one.
struct CachedText {
  std::string text;
  Ref object;
};

struct VideoRendererData {
  std::string participant_id;
  std::string video_source;
  std::chrono::nanoseconds logging_interval{};
  std::chrono::steady_clock::time_point last_logged_at;
  Ref callback;
  CachedText participant_text;
  CachedText source_text;
  CachedText format_text;
};

// The state a client shares with its deliveries; guarded by the interpreter lock.
struct Inner {
  std::unordered_map<std::uint64_t, Completion> completions;
  std::map<std::uint64_t, VideoRendererData> video_renderers;
  std::map<std::uint64_t, AudioRendererData> audio_renderers;
  // Renderer registrations awaiting the engine's answer, which is logged when it refuses.
  std::unordered_map<std::uint64_t, std::string> renderer_registrations;
  Ref event_handler;
  bool deliver_events = true;
  bool deliver_audio = true;
  bool deliver_video = true;
  Ref active_speaker;
  Ref inputs;
  Ref participant_counts;
  Ref publishing;
  Ref subscriptions;
  Ref subscription_profiles;
  Ref network_stats;
  // Blocking getters waiting without the interpreter lock; release waits for them before it
  // destroys the handle they use. Guarded by a mutex of its own (call_client.cpp).
  int getters_in_flight = 0;
  // The virtual microphone this client's inputs select. The process records from one
  // microphone only, so another client may select only the same one.
  std::optional<std::string> microphone;
};

struct CallClientObject {
  PyObject_HEAD std::shared_ptr<Inner>* inner;  // owned
  std::uint64_t key;                            // the delegate's user data
  PloxaCallClient* handle;                      // null once released
};

inline CallClientObject* as_client(PyObject* self) {
  return reinterpret_cast<CallClientObject*>(self);
}

// The live handle, or RuntimeError "this object has already been released".
PloxaCallClient* check_released(PyObject* self);
// Takes a request id and, unless `form` is None or the completion is None, stores it.
std::uint64_t register_completion(PyObject* self, CompletionForm form, PyObject* completion);

// The last steps of every call operation: the release check again (argument conversion may
// have run Python code on another thread), the request id and completion, the export call.
template <class F>
PyObject* finish_call(PyObject* self, CompletionForm form, PyObject* completion, F&& call) {
  if (!arg_completion(completion)) return nullptr;
  PloxaCallClient* handle = check_released(self);
  if (handle == nullptr) return nullptr;
  const auto id = register_completion(self, form, completion);
  call(handle, id);
  Py_RETURN_NONE;
}

// Input settings that name a camera no device has, or a virtual microphone other than the one
// another live client holds, are refused with a ValueError; after the export call, `record`
// notes the microphone the client now holds.
bool check_input_settings(PyObject* self, const nlohmann::json& inputs, const char* argument);
void record_input_settings(PyObject* self, const nlohmann::json& inputs);

// Clients not yet released, for `deinit` (which refuses while any lives: the engine's context
// must outlive every client) and for the exit hook (which releases them all).
std::size_t live_client_count();
// The exit's share of a live client: marked released, its handle handed over with its record
// for destruction without the interpreter lock.
struct ExitRelease {
  PloxaCallClient* handle = nullptr;
  std::shared_ptr<Inner> inner;
};
// Lock held: takes every live client.
std::vector<ExitRelease> take_clients_for_exit();
// Lock not held: destroys one taken client, then (for the last) waits for the releases still
// running on threads of their own. Either may wait as long as a callback of the host runs.
void destroy_for_exit(const ExitRelease& taken);
void join_destroy_threads_at_exit();
// Lock held: drops the event handlers of the destroyed clients.
void finish_exit_releases(std::vector<ExitRelease>& taken);
// Waits (bounded) for the releases running on threads of their own, then destroys the engine's
// context; with the interpreter lock held. False, with a RuntimeError set, when a release still
// runs: the context stays, since it must outlive every client.
bool destroy_engine_context();

// The registry that maps the delegate's user data to a client's shared state.
std::uint64_t register_inner(const std::shared_ptr<Inner>& inner);
void unregister_inner(std::uint64_t key);
std::shared_ptr<Inner> find_inner(void* user_data);

// Set while a delivery of this client runs on the current thread (release must not wait on
// its own thread).
bool delivering_on_this_thread(std::uint64_t key);
class DeliveryScope {
 public:
  explicit DeliveryScope(std::uint64_t key);
  ~DeliveryScope();
  DeliveryScope(const DeliveryScope&) = delete;
  DeliveryScope& operator=(const DeliveryScope&) = delete;

 private:
  std::uint64_t previous_;
};

// Delegate callbacks (event bridge, renderers).
void on_event_native(void* user_data, const char* text, std::size_t length);
void on_audio_data_native(void* user_data, std::uint64_t renderer_id, const char* participant_id,
                          const NativeAudioData* data);
void on_video_frame_native(void* user_data, std::uint64_t renderer_id, const char* participant_id,
                           const NativeVideoFrame* frame);

// Methods defined beside their Parts; `CallClient`'s method table lists them in order.
#define PLOXA_CC_METHOD(name) PyObject* cc_##name(PyObject* self, PyObject* args, PyObject* kwargs)
PLOXA_CC_METHOD(set_proxy_url);
PLOXA_CC_METHOD(set_ice_config);
PLOXA_CC_METHOD(set_user_name);
PLOXA_CC_METHOD(update_remote_participants);
PLOXA_CC_METHOD(eject_remote_participants);
PLOXA_CC_METHOD(update_inputs);
PLOXA_CC_METHOD(update_publishing);
PLOXA_CC_METHOD(update_subscriptions);
PLOXA_CC_METHOD(update_subscription_profiles);
PLOXA_CC_METHOD(update_permissions);
PLOXA_CC_METHOD(send_app_message);
PLOXA_CC_METHOD(send_veltrano_chat_message);
PLOXA_CC_METHOD(start_recording);
PLOXA_CC_METHOD(stop_recording);
PLOXA_CC_METHOD(update_recording);
PLOXA_CC_METHOD(start_live_stream_with_endpoints);
PLOXA_CC_METHOD(start_live_stream_with_rtmp_urls);
PLOXA_CC_METHOD(stop_live_stream);
PLOXA_CC_METHOD(update_live_stream);
PLOXA_CC_METHOD(add_live_streaming_endpoints);
PLOXA_CC_METHOD(remove_live_streaming_endpoints);
PLOXA_CC_METHOD(start_transcription);
PLOXA_CC_METHOD(stop_transcription);
PLOXA_CC_METHOD(update_transcription);
PLOXA_CC_METHOD(start_dialout);
PLOXA_CC_METHOD(stop_dialout);
PLOXA_CC_METHOD(sip_call_transfer);
PLOXA_CC_METHOD(sip_refer);
PLOXA_CC_METHOD(send_dtmf);
PLOXA_CC_METHOD(add_custom_audio_track);
PLOXA_CC_METHOD(update_custom_audio_track);
PLOXA_CC_METHOD(remove_custom_audio_track);
PLOXA_CC_METHOD(add_custom_video_track);
PLOXA_CC_METHOD(update_custom_video_track);
PLOXA_CC_METHOD(remove_custom_video_track);
PLOXA_CC_METHOD(set_audio_renderer);
PLOXA_CC_METHOD(set_video_renderer);
#undef PLOXA_CC_METHOD

// The native track of a custom track object.
void* custom_audio_track_ptr(PyObject* track);
void* custom_video_track_ptr(PyObject* track);

}  // namespace ploxa::python
