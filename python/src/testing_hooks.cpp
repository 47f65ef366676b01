// Test hooks of the test build of the module (never in the installed one): deliveries as the
// engine's emitter and renderer threads make them, and a look at the request-id counter.
// Called from Python through ctypes.PyDLL, with the interpreter lock held.
#include <thread>

#include "call_client.h"
#include "module.h"

using namespace ploxa::python;

namespace {

// Reads the client's key and widens it into a pointer-sized value, the form in which the
// deliveries below pass user data. It is a number in a pointer's clothing, so it must not be
// dereferenced. It touches the Python object, so each hook calls it before on_engine_thread gives
// up the interpreter lock.
void* user_data_of(PyObject* client) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(as_client(client)->key));
}

// Runs `f` on a thread of its own, as the engine does, without the interpreter lock here.
template <class F>
void on_engine_thread(F&& f) {
  // The lock has to be free before the join: a delivery that takes the interpreter lock would
  // otherwise wait for this thread while this thread waits for it.
  GilRelease unlocked;
  // The join is what lets the callers hand over lambdas that capture their locals by reference:
  // those locals outlive the thread.
  std::thread(std::forward<F>(f)).join();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void ploxa_testing_deliver_event(PyObject* client,
                                                                        const char* text,
                                                                        size_t length) {
  void* user_data = user_data_of(client);
  // The copy holds exactly `length` bytes and ends in a NUL, so `text` itself needs no terminator
  // at that place.
  std::string copy(text, length);
  on_engine_thread([&] { on_event_native(user_data, copy.c_str(), copy.size()); });
}

__attribute__((visibility("default"))) void ploxa_testing_deliver_audio(
    PyObject* client, uint64_t renderer_id, const char* participant_id, int32_t bits_per_sample,
    int32_t sample_rate, uint64_t channels, uint64_t frames, const int16_t* samples) {
  void* user_data = user_data_of(client);
  // Filled by position, so the order must follow the struct's fields. The samples are not copied:
  // they remain the caller's and have to stay valid until this hook returns, which is after the
  // delivery has ended.
  NativeAudioData data{bits_per_sample, sample_rate, channels, frames, samples};
  on_engine_thread([&] { on_audio_data_native(user_data, renderer_id, participant_id, &data); });
}

__attribute__((visibility("default"))) void ploxa_testing_deliver_video(
    PyObject* client, uint64_t renderer_id, const char* participant_id, const uint8_t* buffer,
    uint64_t size, int32_t width, int32_t height, int64_t timestamp_us, const char* format) {
  void* user_data = user_data_of(client);
  // Borrows `buffer` and `format` from the caller in the same way as the audio hook; `size` is
  // passed on as given, with no check against width and height.
  NativeVideoFrame frame{buffer, size, width, height, timestamp_us, format};
  on_engine_thread([&] { on_video_frame_native(user_data, renderer_id, participant_id, &frame); });
}

// `count` frames on one engine thread, back to back: the cost of a delivery alone.
__attribute__((visibility("default"))) void ploxa_testing_deliver_video_repeated(
    PyObject* client, uint64_t renderer_id, const char* participant_id, const uint8_t* buffer,
    uint64_t size, int32_t width, int32_t height, uint64_t count) {
  void* user_data = user_data_of(client);
  // One frame description serves the whole run, with timestamp 0 and a fixed format, so nothing is
  // built between two deliveries.
  NativeVideoFrame frame{buffer, size, width, height, 0, "RGBA"};
  on_engine_thread([&] {
    // The loop sits inside the thread, so starting and joining a thread is paid once and not per
    // frame. A count of 0 starts the thread and delivers nothing.
    for (uint64_t i = 0; i < count; ++i) {
      on_video_frame_native(user_data, renderer_id, participant_id, &frame);
    }
  });
}

__attribute__((visibility("default"))) uint64_t ploxa_testing_peek_request_id(void) {
  return PloxaContext::get().peek_request_id();
}

}  // extern "C"

// ---- Recording the exported commands -------------------------------------------------------
// The test build defines the command exports itself: each records its arguments, then calls
// the engine's own function (the next definition in load order). The module binds to these
// definitions; the engine is unaffected.
#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

namespace {

// Guards g_calls alone. It is held while a call is appended or the list is taken, and not while a
// command runs in the engine.
std::mutex g_calls_mutex;
nlohmann::json g_calls = nlohmann::json::array();
// Atomic because it is read on whichever thread issues a command, outside the mutex. Forwarding is
// on until a test turns it off.
std::atomic<bool> g_forward{true};

// A null text becomes JSON null and so stays distinct from an empty string; building a std::string
// from null would be undefined. Text that is itself JSON is kept as one string, not parsed.
nlohmann::json arg_json(const char* text) {
  return text == nullptr ? nlohmann::json(nullptr) : nlohmann::json(std::string(text));
}
// Records only whether a track was given: an address would differ from run to run and could not be
// compared in a test.
nlohmann::json arg_json(void* pointer) {
  return pointer == nullptr ? nlohmann::json(nullptr) : nlohmann::json("<track>");
}
// Limited to integer types, which covers the renderer ids, the 32-bit numbers and any other
// integer a command carries.
template <class I, class = std::enable_if_t<std::is_integral_v<I>>>
nlohmann::json arg_json(I value) {
  return nlohmann::json(value);
}

// The client pointer is accepted but left out of the record. What follows the id goes to `args` in
// order, each value through the arg_json overload for its type.
template <class... A>
void record(const char* name, PloxaCallClient*, PloxaRequestId id, A... args) {
  // A list of pairs that each start with a string becomes a JSON object. A join with id 7 and
  // texts "a", null, "b" gives fn "join", id 7 and args ["a", null, "b"].
  nlohmann::json call = {{"fn", name}, {"id", id}, {"args", nlohmann::json::array()}};
  (call["args"].push_back(arg_json(args)), ...);
  std::lock_guard lock(g_calls_mutex);
  g_calls.push_back(std::move(call));
}

}  // namespace

// `args` arrives with its parentheses: `real args` uses them as the call's own, while
// PLOXA_UNPAREN strips them so that the name can go in front. The engine's function is looked up
// once per command, on its first call, even when forwarding is off. Recording comes first, so a
// command that is held back is still listed.
#define PLOXA_RECORDED(fn, params, args)                                         \
  extern "C" void ploxa_core_call_client_##fn params {                           \
    record(#fn, PLOXA_UNPAREN args);                                             \
    static auto real = reinterpret_cast<decltype(&ploxa_core_call_client_##fn)>( \
        dlsym(RTLD_NEXT, "ploxa_core_call_client_" #fn));                        \
    if (g_forward.load()) real args;                                             \
  }
#define PLOXA_UNPAREN(...) __VA_ARGS__

using C = PloxaCallClient*;
using Id = PloxaRequestId;
using T = const char*;

// Each entry gives the parameters twice, once with types and once as names. The names must begin
// with the client and the id, as record expects, and the types must match the engine's export,
// since the looked-up address is cast to the type of this definition.
PLOXA_RECORDED(join, (C c, Id id, T a, T b, T d), (c, id, a, b, d))
PLOXA_RECORDED(leave, (C c, Id id), (c, id))
PLOXA_RECORDED(set_proxy_url, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(set_ice_config, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(set_user_name, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(update_remote_participants, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(eject_remote_participants, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(update_inputs, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(update_publishing, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(update_subscriptions, (C c, Id id, T a, T b), (c, id, a, b))
PLOXA_RECORDED(update_subscription_profiles, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(update_permissions, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(send_app_message, (C c, Id id, T a, T b), (c, id, a, b))
PLOXA_RECORDED(send_veltrano_chat_message, (C c, Id id, T a, T b, T d), (c, id, a, b, d))
PLOXA_RECORDED(start_recording, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(stop_recording, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(update_recording, (C c, Id id, T a, T b), (c, id, a, b))
PLOXA_RECORDED(start_live_stream, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(stop_live_stream, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(update_live_stream, (C c, Id id, T a, T b), (c, id, a, b))
PLOXA_RECORDED(add_live_streaming_endpoints, (C c, Id id, T a, T b), (c, id, a, b))
PLOXA_RECORDED(remove_live_streaming_endpoints, (C c, Id id, T a, T b), (c, id, a, b))
PLOXA_RECORDED(start_transcription, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(stop_transcription, (C c, Id id), (c, id))
PLOXA_RECORDED(update_transcription, (C c, Id id, T a, T b), (c, id, a, b))
PLOXA_RECORDED(start_dialout, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(stop_dialout, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(sip_call_transfer, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(sip_refer, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(send_dtmf, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(add_custom_audio_track, (C c, Id id, T a, void* t, int32_t f), (c, id, a, t, f))
PLOXA_RECORDED(update_custom_audio_track, (C c, Id id, T a, void* t, int32_t f), (c, id, a, t, f))
PLOXA_RECORDED(remove_custom_audio_track, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(add_custom_video_track, (C c, Id id, T a, void* t), (c, id, a, t))
PLOXA_RECORDED(update_custom_video_track, (C c, Id id, T a, void* t), (c, id, a, t))
PLOXA_RECORDED(remove_custom_video_track, (C c, Id id, T a), (c, id, a))
PLOXA_RECORDED(set_participant_audio_renderer, (C c, Id id, uint64_t r, T a, T b, uint32_t s),
               (c, id, r, a, b, s))
PLOXA_RECORDED(set_participant_video_renderer, (C c, Id id, uint64_t r, T a, T b, T d),
               (c, id, r, a, b, d))

// Whether recorded commands go on to the engine (1) or stop at the recorder (0).
extern "C" __attribute__((visibility("default"))) void ploxa_testing_forward_commands(int on) {
  // Takes effect for commands that reach the check afterwards; one already past it still goes to
  // the engine.
  g_forward.store(on != 0);
}

// The calls recorded since the last take, as JSON text: [{"fn", "id", "args"}...].
extern "C" __attribute__((visibility("default"))) PyObject* ploxa_testing_take_calls(void) {
  std::string text;
  {
    // Dumping and emptying happen under one lock, so a call recorded meanwhile lands in this take
    // or the next and is not lost. With nothing recorded the text is "[]".
    std::lock_guard lock(g_calls_mutex);
    text = g_calls.dump();
    g_calls = nlohmann::json::array();
  }
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
