// Test hooks of the test build of the module (never in the installed one): deliveries as the
// engine's emitter and renderer threads make them, and a look at the request-id counter.
// Called from Python through ctypes.PyDLL, with the interpreter lock held.
#include <thread>

#include "call_client.h"
#include "module.h"

using namespace ploxa::python;

namespace {

void* user_data_of(PyObject* client) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(as_client(client)->key));
}

// Runs `f` on a thread of its own, as the engine does, without the interpreter lock here.
template <class F>
void on_engine_thread(F&& f) {
  GilRelease unlocked;
  std::thread(std::forward<F>(f)).join();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void ploxa_testing_deliver_event(PyObject* client,
                                                                        const char* text,
                                                                        size_t length) {
  void* user_data = user_data_of(client);
  std::string copy(text, length);
  on_engine_thread([&] { on_event_native(user_data, copy.c_str(), copy.size()); });
}

__attribute__((visibility("default"))) void ploxa_testing_deliver_audio(
    PyObject* client, uint64_t renderer_id, const char* participant_id, int32_t bits_per_sample,
    int32_t sample_rate, uint64_t channels, uint64_t frames, const int16_t* samples) {
  void* user_data = user_data_of(client);
  NativeAudioData data{bits_per_sample, sample_rate, channels, frames, samples};
  on_engine_thread([&] { on_audio_data_native(user_data, renderer_id, participant_id, &data); });
}

__attribute__((visibility("default"))) void ploxa_testing_deliver_video(
    PyObject* client, uint64_t renderer_id, const char* participant_id, const uint8_t* buffer,
    uint64_t size, int32_t width, int32_t height, int64_t timestamp_us, const char* format) {
  void* user_data = user_data_of(client);
  NativeVideoFrame frame{buffer, size, width, height, timestamp_us, format};
  on_engine_thread([&] { on_video_frame_native(user_data, renderer_id, participant_id, &frame); });
}

__attribute__((visibility("default"))) uint64_t ploxa_testing_peek_request_id(void) {
  return PloxaContext::get().peek_request_id();
}

}  // extern "C"
