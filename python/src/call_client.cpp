// The `CallClient` object: construction, release, the cached getters, join and leave, the
// request ids and the completion registry, and the registry behind the delegate's user data.
#include "call_client.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "call_client_docs.h"
#include "json_convert.h"
#include "module.h"

namespace ploxa::python {
namespace {

std::mutex g_registry_mutex;  // guards g_registry and g_next_key; never held around Python code
std::unordered_map<std::uint64_t, std::weak_ptr<Inner>> g_registry;
std::uint64_t g_next_key = 1;

thread_local std::uint64_t t_delivering_key = 0;

// How long the exit hook waits for releases still running on threads of their own.
constexpr std::chrono::milliseconds kDestroyThreadsLimit{10000};

// Clients constructed and not yet released; guarded by the interpreter lock.
std::unordered_set<PyObject*> g_live_clients;

std::mutex g_getters_mutex;  // guards Inner::getters_in_flight
std::condition_variable g_getters_done;

// Runs a blocking getter export without the interpreter lock: the engine may take a while to
// answer, and the threads that deliver its events need the lock meanwhile.
template <class F>
char* blocking_getter(Inner& inner, F&& getter) {
  {
    std::lock_guard lock(g_getters_mutex);
    ++inner.getters_in_flight;
  }
  char* text = nullptr;
  {
    GilRelease unlocked;
    text = getter();
    {
      std::lock_guard lock(g_getters_mutex);
      --inner.getters_in_flight;
    }
    g_getters_done.notify_all();
  }
  return text;
}

// Waits (without the interpreter lock) until no getter uses the client's handle.
void wait_for_getters(const Inner& inner) {
  std::unique_lock lock(g_getters_mutex);
  g_getters_done.wait(lock, [&] { return inner.getters_in_flight == 0; });
}

// A blocking getter's text as a Python object; None when the engine gave none.
Ref getter_value(char* text) {
  if (text == nullptr) return Ref::borrow(Py_None);
  std::string owned(text);
  std::free(text);
  auto value = parse_engine_json(owned);
  if (!value) {
    raise_internal(fmt::format("the engine answered text that is not JSON: {}", owned));
    return {};
  }
  return to_python(*value);
}

// Destroying a client does not leave its call: a client released while in a call (or on its
// way in) would keep its connections, and the others would list it, until the process ends.
// The leave is queued first, and destroy performs it before the client goes. Lock not held.
void leave_and_destroy(PloxaCallClient* handle) {
  constexpr std::int32_t kJoining = 1;
  constexpr std::int32_t kJoined = 2;
  const std::int32_t state = ploxa_core_call_client_call_state(handle);
  if (state == kJoining || state == kJoined) {
    // No completion is stored under this id: its answer goes nowhere.
    ploxa_core_call_client_leave(handle, PloxaContext::get().next_request_id());
  }
  ploxa_core_call_client_destroy(handle);
}

// Hands the handle to a thread of its own for destruction: used when the delivery thread that
// destroy would wait for is the calling thread.
// Those threads are joined by the exit hook before the engine goes: one still destroying its
// client then would use a context being torn down.
struct DestroyThreads {
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::thread> threads;  // guarded by mutex
  std::size_t running = 0;           // guarded by mutex
};
DestroyThreads& destroy_threads() {
  static auto* instance = new DestroyThreads;  // never destroyed: used up to the process's end
  return *instance;
}

void destroy_detached(std::shared_ptr<Inner> inner, PloxaCallClient* handle) {
  auto& owned = destroy_threads();
  std::lock_guard lock(owned.mutex);
  ++owned.running;
  owned.threads.emplace_back([inner = std::move(inner), handle]() mutable {
    wait_for_getters(*inner);
    leave_and_destroy(handle);
    {
      // The record holds Python objects: its last reference may only go under the lock, and
      // stays when the interpreter is ending.
      GilGuard gil;
      if (gil) {
        inner.reset();
      } else {
        static_cast<void>(new std::shared_ptr<Inner>(std::move(inner)));
      }
    }
    auto& threads = destroy_threads();
    {
      std::lock_guard ended(threads.mutex);
      --threads.running;
    }
    threads.ended.notify_all();
  });
}

// Joins the destroy threads, waiting a bounded time for those still at work; called without
// the interpreter lock, which they need at their end. False when one still runs.
bool join_destroy_threads(std::chrono::milliseconds limit) {
  auto& owned = destroy_threads();
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(owned.mutex);
    if (!owned.ended.wait_for(lock, limit, [&] { return owned.running == 0; })) return false;
    threads.swap(owned.threads);
  }
  for (auto& thread : threads) thread.join();
  return true;
}

// Release: the handle leaves the slot before the interpreter lock is given up, so no other
// thread can pass it to an export meanwhile.
bool release_client(PyObject* self) {
  CallClientObject* client = as_client(self);
  PloxaCallClient* handle = client->handle;
  if (handle == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "this object has already been released");
    return false;
  }
  client->handle = nullptr;
  g_live_clients.erase(self);
  Inner& inner = **client->inner;
  inner.deliver_audio = false;
  inner.deliver_video = false;
  if (delivering_on_this_thread(client->key)) {
    destroy_detached(*client->inner, handle);
  } else {
    GilRelease unlocked;
    wait_for_getters(inner);
    leave_and_destroy(handle);
  }
  Ref handler = std::move(inner.event_handler);
  inner.event_handler = Ref();
  return true;
}

PyObject* cc_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"event_handler", nullptr};
  PyObject* handler = nullptr;
  if (!parse_args(args, kwargs, "|O:CallClient", kw, &handler)) return nullptr;
  if (!is_none(handler) && PyObject_TypeCheck(handler, event_handler_type()) == 0) {
    return raise(PyExc_TypeError, "event_handler should be a subclass of `EventHandler`");
  }
  // Without the engine context the create export would stop the process.
  if (!engine_context_alive()) {
    return raise(PyExc_RuntimeError, "unable to create a CallClient() object");
  }
  PloxaCallClient* handle = ploxa_core_call_client_create();
  if (handle == nullptr) return raise(PyExc_RuntimeError, "unable to create a CallClient() object");

  auto inner = std::make_shared<Inner>();
  std::array<char*, 7> texts{};
  {
    // Nobody else knows the handle yet.
    GilRelease unlocked;
    texts = {ploxa_core_call_client_active_speaker(handle),
             ploxa_core_call_client_inputs(handle),
             ploxa_core_call_client_participant_counts(handle),
             ploxa_core_call_client_publishing(handle),
             ploxa_core_call_client_subscriptions(handle),
             ploxa_core_call_client_subscription_profiles(handle),
             ploxa_core_call_client_get_network_stats(handle)};
  }
  inner->active_speaker = getter_value(texts[0]);
  inner->inputs = getter_value(texts[1]);
  inner->participant_counts = getter_value(texts[2]);
  inner->publishing = getter_value(texts[3]);
  inner->subscriptions = getter_value(texts[4]);
  inner->subscription_profiles = getter_value(texts[5]);
  inner->network_stats = getter_value(texts[6]);
  if (PyErr_Occurred()) {
    GilRelease unlocked;
    ploxa_core_call_client_destroy(handle);
    return nullptr;
  }
  if (!is_none(handler)) inner->event_handler = Ref::borrow(handler);

  PyObject* self = alloc_object(type);
  if (self == nullptr) {
    GilRelease unlocked;
    ploxa_core_call_client_destroy(handle);
    return nullptr;
  }
  CallClientObject* client = as_client(self);
  client->inner = new std::shared_ptr<Inner>(inner);
  client->key = register_inner(inner);
  client->handle = handle;
  g_live_clients.insert(self);

  PloxaCallClientDelegate delegate{};
  delegate.user_data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(client->key));
  delegate.on_event = &on_event_native;
  delegate.on_audio_data = &on_audio_data_native;
  delegate.on_video_frame = &on_video_frame_native;
  {
    // Events raised before the delegate are delivered before this returns, on an engine thread
    // that needs the interpreter lock.
    GilRelease unlocked;
    ploxa_core_call_client_set_delegate(handle, delegate);
  }
  return self;
}

void cc_dealloc(PyObject* self) {
  CallClientObject* client = as_client(self);
  if (client->handle != nullptr) {
    if (!release_client(self)) PyErr_Clear();
  }
  if (client->key != 0) unregister_inner(client->key);
  delete client->inner;
  client->inner = nullptr;
  free_object(self);
}

PyObject* cc_release(PyObject* self, PyObject*) {
  if (!release_client(self)) return nullptr;
  Py_RETURN_NONE;
}

template <Ref Inner::*Member>
PyObject* cc_cached(PyObject* self, PyObject*) {
  if (check_released(self) == nullptr) return nullptr;
  Ref value = (**as_client(self)->inner).*Member;
  return value.release();
}

PyObject* cc_participants(PyObject* self, PyObject*) {
  PloxaCallClient* handle = check_released(self);
  if (handle == nullptr) return nullptr;
  char* text = blocking_getter(**as_client(self)->inner,
                               [handle] { return ploxa_core_call_client_participants(handle); });
  return getter_value(text).release();
}

PyObject* cc_join(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"meeting_url", "meeting_token", "client_settings", "completion",
                             nullptr};
  PyObject *url_arg = nullptr, *token_arg = nullptr, *settings_arg = nullptr, *completion = nullptr;
  if (!parse_args(args, kwargs, "O|OOO:join", kw, &url_arg, &token_arg, &settings_arg,
                  &completion)) {
    return nullptr;
  }
  if (!arg_completion(completion)) return nullptr;
  auto url = arg_text(url_arg, "meeting_url");
  if (!url) return nullptr;
  std::optional<std::string> token;
  if (!arg_optional_text(token_arg, "meeting_token", token)) return nullptr;
  if (check_released(self) == nullptr) return nullptr;
  if (!no_nul(*url, "invalid meeting URL string")) return nullptr;
  if (token && !no_nul(*token, "invalid meeting token string")) return nullptr;
  std::optional<std::string> settings;
  std::optional<nlohmann::json> inputs;
  if (!is_none(settings_arg)) {
    auto value = to_json(settings_arg);
    if (!value) return nullptr;
    if (value->is_object() && value->contains("inputs")) {
      inputs = (*value)["inputs"];
      if (!check_input_settings(self, *inputs, "client_settings")) return nullptr;
    }
    if (value->is_object() && value->contains("publishing") &&
        !check_publishing_values((*value)["publishing"], "client_settings")) {
      return nullptr;
    }
    settings = json_text(*value);
  }
  PloxaCallClient* handle = check_released(self);
  if (handle == nullptr) return nullptr;
  const auto id = register_completion(self, CompletionForm::TwoParams, completion);
  ploxa_core_call_client_join(handle, id, url->c_str(), token ? token->c_str() : nullptr,
                              settings ? settings->c_str() : nullptr);
  if (inputs) record_input_settings(self, *inputs);
  Py_RETURN_NONE;
}

PyObject* cc_leave(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"completion", nullptr};
  PyObject* completion = nullptr;
  if (!parse_args(args, kwargs, "|O:leave", kw, &completion)) return nullptr;
  if (!arg_completion(completion)) return nullptr;
  PloxaCallClient* handle = check_released(self);
  if (handle == nullptr) return nullptr;
  const auto id = register_completion(self, CompletionForm::OneParam, completion);
  ploxa_core_call_client_leave(handle, id);
  Py_RETURN_NONE;
}

#define PLOXA_KW_METHOD(name, fn)                                          \
  {                                                                        \
    name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), \
        METH_VARARGS | METH_KEYWORDS, docs::fn##_doc                       \
  }
#define PLOXA_NOARG_METHOD(name, fn, doc) \
  { name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_NOARGS, doc }

PyMethodDef kCallClientMethods[] = {
    PLOXA_NOARG_METHOD("release", &cc_release, docs::release),
    PLOXA_KW_METHOD("set_proxy_url", cc_set_proxy_url),
    PLOXA_KW_METHOD("set_ice_config", cc_set_ice_config),
    PLOXA_KW_METHOD("join", cc_join),
    PLOXA_KW_METHOD("leave", cc_leave),
    PLOXA_KW_METHOD("set_user_name", cc_set_user_name),
    PLOXA_NOARG_METHOD("active_speaker", &cc_cached<&Inner::active_speaker>, docs::active_speaker),
    PLOXA_NOARG_METHOD("participants", &cc_participants, docs::participants),
    PLOXA_NOARG_METHOD("participant_counts", &cc_cached<&Inner::participant_counts>,
                       docs::participant_counts),
    PLOXA_KW_METHOD("update_remote_participants", cc_update_remote_participants),
    PLOXA_KW_METHOD("eject_remote_participants", cc_eject_remote_participants),
    PLOXA_NOARG_METHOD("inputs", &cc_cached<&Inner::inputs>, docs::inputs),
    PLOXA_KW_METHOD("update_inputs", cc_update_inputs),
    PLOXA_KW_METHOD("add_custom_audio_track", cc_add_custom_audio_track),
    PLOXA_KW_METHOD("update_custom_audio_track", cc_update_custom_audio_track),
    PLOXA_KW_METHOD("remove_custom_audio_track", cc_remove_custom_audio_track),
    PLOXA_KW_METHOD("add_custom_video_track", cc_add_custom_video_track),
    PLOXA_KW_METHOD("update_custom_video_track", cc_update_custom_video_track),
    PLOXA_KW_METHOD("remove_custom_video_track", cc_remove_custom_video_track),
    PLOXA_NOARG_METHOD("publishing", &cc_cached<&Inner::publishing>, docs::publishing),
    PLOXA_KW_METHOD("update_publishing", cc_update_publishing),
    PLOXA_NOARG_METHOD("subscriptions", &cc_cached<&Inner::subscriptions>, docs::subscriptions),
    PLOXA_KW_METHOD("update_subscriptions", cc_update_subscriptions),
    PLOXA_NOARG_METHOD("subscription_profiles", &cc_cached<&Inner::subscription_profiles>,
                       docs::subscription_profiles),
    PLOXA_KW_METHOD("update_permissions", cc_update_permissions),
    PLOXA_KW_METHOD("start_live_stream_with_endpoints", cc_start_live_stream_with_endpoints),
    PLOXA_KW_METHOD("start_live_stream_with_rtmp_urls", cc_start_live_stream_with_rtmp_urls),
    PLOXA_KW_METHOD("stop_live_stream", cc_stop_live_stream),
    PLOXA_KW_METHOD("update_live_stream", cc_update_live_stream),
    PLOXA_KW_METHOD("add_live_streaming_endpoints", cc_add_live_streaming_endpoints),
    PLOXA_KW_METHOD("remove_live_streaming_endpoints", cc_remove_live_streaming_endpoints),
    PLOXA_KW_METHOD("start_recording", cc_start_recording),
    PLOXA_KW_METHOD("stop_recording", cc_stop_recording),
    PLOXA_KW_METHOD("update_recording", cc_update_recording),
    PLOXA_KW_METHOD("start_transcription", cc_start_transcription),
    PLOXA_KW_METHOD("stop_transcription", cc_stop_transcription),
    PLOXA_KW_METHOD("update_transcription", cc_update_transcription),
    PLOXA_KW_METHOD("start_dialout", cc_start_dialout),
    PLOXA_KW_METHOD("stop_dialout", cc_stop_dialout),
    PLOXA_KW_METHOD("send_dtmf", cc_send_dtmf),
    PLOXA_KW_METHOD("sip_call_transfer", cc_sip_call_transfer),
    PLOXA_KW_METHOD("sip_refer", cc_sip_refer),
    PLOXA_KW_METHOD("send_app_message", cc_send_app_message),
    PLOXA_KW_METHOD("send_veltrano_chat_message", cc_send_veltrano_chat_message),
    PLOXA_NOARG_METHOD("get_network_stats", &cc_cached<&Inner::network_stats>,
                       docs::get_network_stats),
    PLOXA_KW_METHOD("set_audio_renderer", cc_set_audio_renderer),
    PLOXA_KW_METHOD("set_video_renderer", cc_set_video_renderer),
    PLOXA_KW_METHOD("update_subscription_profiles", cc_update_subscription_profiles),
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

namespace {

// What input settings do to the client's virtual microphone.
struct MicrophoneChoice {
  bool changes = false;
  std::optional<std::string> device;  // none: the client no longer holds one
};

MicrophoneChoice microphone_choice(const nlohmann::json& inputs) {
  if (!inputs.is_object() || !inputs.contains("microphone")) return {};
  const auto& microphone = inputs["microphone"];
  if (!microphone.is_object()) return {};
  if (auto enabled = microphone.find("isEnabled");
      enabled != microphone.end() && enabled->is_boolean() && !enabled->get<bool>()) {
    return {true, std::nullopt};
  }
  if (!microphone.contains("settings") || !microphone["settings"].is_object()) return {};
  const auto& settings = microphone["settings"];
  if (!settings.contains("deviceId")) return {};
  const nlohmann::json* id = &settings["deviceId"];
  if (id->is_object()) id = id->contains("exact") ? &(*id)["exact"] : nullptr;
  if (id == nullptr || !id->is_string()) return {};
  if (*id == "fromDefaults") return {true, std::nullopt};
  return {true, id->get<std::string>()};
}

}  // namespace

bool check_input_settings(PyObject* self, const nlohmann::json& inputs, const char* argument) {
  if (!check_input_values(inputs, argument) || !check_camera_device(inputs)) return false;
  const auto choice = microphone_choice(inputs);
  if (!choice.device) return true;
  for (PyObject* other : g_live_clients) {
    if (other == self) continue;
    const auto& held = (**as_client(other)->inner).microphone;
    if (held && *held != *choice.device) {
      raise(PyExc_ValueError,
            fmt::format("the virtual microphone '{}' is in use by another CallClient, and only "
                        "one can be active per process: '{}' would replace it for every client",
                        *held, *choice.device));
      return false;
    }
  }
  return true;
}

void record_input_settings(PyObject* self, const nlohmann::json& inputs) {
  const auto choice = microphone_choice(inputs);
  if (choice.changes) (**as_client(self)->inner).microphone = choice.device;
}

std::size_t live_client_count() {
  return g_live_clients.size();
}

std::vector<ExitRelease> take_clients_for_exit() {
  std::vector<ExitRelease> taken;
  for (PyObject* self : g_live_clients) {
    CallClientObject* client = as_client(self);
    if (client->handle == nullptr) continue;
    Inner& inner = **client->inner;
    inner.deliver_audio = false;
    inner.deliver_video = false;
    taken.push_back({std::exchange(client->handle, nullptr), *client->inner});
  }
  g_live_clients.clear();
  return taken;
}

void destroy_for_exit(const ExitRelease& taken) {
  wait_for_getters(*taken.inner);
  ploxa_core_call_client_destroy(taken.handle);
}

void join_destroy_threads_at_exit() {
  // The exit's own deadline bounds this wait.
  while (!join_destroy_threads(std::chrono::hours(1))) {
  }
}

void finish_exit_releases(std::vector<ExitRelease>& taken) {
  for (auto& released : taken) {
    Ref handler = std::move(released.inner->event_handler);
    released.inner->event_handler = Ref();
  }
  taken.clear();
}

bool destroy_engine_context() {
  bool joined = false;
  {
    // Without the lock: the engine's threads may need it to end.
    GilRelease unlocked;
    joined = join_destroy_threads(kDestroyThreadsLimit);
    if (joined) {
      std::lock_guard lock(context_mutex());
      ploxa_core_context_destroy();
    }
  }
  if (!joined) {
    PyErr_SetString(PyExc_RuntimeError,
                    "unable to deinitialize: a CallClient release is still running");
  }
  return joined;
}

PloxaCallClient* check_released(PyObject* self) {
  PloxaCallClient* handle = as_client(self)->handle;
  if (handle == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "this object has already been released");
  }
  return handle;
}

std::uint64_t register_completion(PyObject* self, CompletionForm form, PyObject* completion) {
  const std::uint64_t id = PloxaContext::get().next_request_id();
  if (form != CompletionForm::None && !is_none(completion)) {
    auto& completions = (**as_client(self)->inner).completions;
    Completion entry{form, Ref::borrow(completion)};
    auto [it, inserted] = completions.try_emplace(id, std::move(entry));
    if (!inserted) std::swap(it->second, entry);  // the old entry goes after the map is settled
  }
  return id;
}

std::uint64_t register_inner(const std::shared_ptr<Inner>& inner) {
  std::lock_guard lock(g_registry_mutex);
  const std::uint64_t key = g_next_key++;
  g_registry.emplace(key, inner);
  return key;
}

void unregister_inner(std::uint64_t key) {
  std::lock_guard lock(g_registry_mutex);
  g_registry.erase(key);
}

std::shared_ptr<Inner> find_inner(void* user_data) {
  const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(user_data));
  std::lock_guard lock(g_registry_mutex);
  auto it = g_registry.find(key);
  return it == g_registry.end() ? nullptr : it->second.lock();
}

bool delivering_on_this_thread(std::uint64_t key) {
  return key != 0 && t_delivering_key == key;
}

DeliveryScope::DeliveryScope(std::uint64_t key) : previous_(t_delivering_key) {
  t_delivering_key = key;
}

DeliveryScope::~DeliveryScope() {
  t_delivering_key = previous_;
}

PyTypeObject* call_client_type() {
  static PyTypeObject* type = [] {
    static PyType_Slot slots[] = {{Py_tp_doc, const_cast<char*>(docs::call_client)},
                                  {Py_tp_new, reinterpret_cast<void*>(&cc_new)},
                                  {Py_tp_dealloc, reinterpret_cast<void*>(&cc_dealloc)},
                                  {Py_tp_methods, kCallClientMethods},
                                  {0, nullptr}};
    static PyType_Spec spec = {"ploxa.CallClient", sizeof(CallClientObject), 0, Py_TPFLAGS_DEFAULT,
                               slots};
    return make_type(&spec);
  }();
  return type;
}

}  // namespace ploxa::python
