// The `ploxa` extension module: its fourteen classes and the process-wide state the binding
// keeps of its own (`PloxaContext`: the device manager and the request-id counter).
//
// The binding reaches the engine only through the exported ploxa_core_* functions. Types are
// built once per process, on first need; each file registers the classes it defines.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "py.h"

namespace ploxa::python {

// The binding's one process-wide object: created on first use, never destroyed.
class PloxaContext {
 public:
  static PloxaContext& get();

  // The device manager (one reference held for the process's life).
  void* device_manager() const { return device_manager_; }
  // Every request id and renderer id comes from here.
  std::uint64_t next_request_id() { return next_id_.fetch_add(1); }
  std::uint64_t peek_request_id() const { return next_id_.load(); }
  // At interpreter exit: the device manager goes, and with it the audio device module and its
  // threads, before the process's exit handlers tear down what those threads log through.
  static void release_at_exit();

 private:
  PloxaContext();
  void* device_manager_ = nullptr;
  std::atomic<std::uint64_t> next_id_{0};
};

// True when `init` created the engine's context and `deinit` has not destroyed it.
bool engine_context_alive();
// Held, without the interpreter lock, while the engine's context is created or destroyed.
std::mutex& context_mutex();

// Type objects, built by the functions below on first need.
PyTypeObject* audio_data_type();
PyTypeObject* call_client_type();
PyTypeObject* custom_audio_source_type();
PyTypeObject* custom_audio_track_type();
PyTypeObject* custom_video_source_type();
PyTypeObject* custom_video_track_type();
PyTypeObject* ploxa_type();
PyTypeObject* event_handler_type();
PyTypeObject* log_level_type();
PyTypeObject* native_vad_type();
PyTypeObject* video_frame_type();
PyTypeObject* virtual_camera_device_type();
PyTypeObject* virtual_microphone_device_type();
PyTypeObject* virtual_speaker_device_type();

// The value (0 to 5) of a `LogLevel` member, or nullopt with a TypeError naming `name`.
std::optional<int> log_level_value(PyObject* member, const char* name);

// Factories of the `Ploxa` static methods, defined beside their classes.
PyObject* create_camera_device(PyObject* args, PyObject* kwargs);
PyObject* create_microphone_device(PyObject* args, PyObject* kwargs);
PyObject* create_speaker_device(PyObject* args, PyObject* kwargs);
PyObject* select_speaker_device(PyObject* args, PyObject* kwargs);
PyObject* create_native_vad(PyObject* args, PyObject* kwargs);

// Pixel layouts of video frames, matched byte for byte.
enum class ColorFormat { ABGR, ARGB, BGRA, RGBA, RGB, I420 };
std::optional<ColorFormat> parse_color_format(std::string_view text);
const char* color_format_name(ColorFormat format);
// Bytes of one frame: 4 per pixel, 3 for RGB, 1.5 for I420 (rounded down).
std::uint64_t frame_bytes(ColorFormat format, std::uint32_t width, std::uint32_t height);

// Input settings whose camera names a `deviceId` that no camera has are refused with a
// ValueError: the engine would wait for that camera for ever.
bool check_camera_device(const nlohmann::json& input_settings);

// The name a virtual microphone was created with ("" for a device the binding did not make).
std::string virtual_microphone_name(void* device);

// The exit hook's work, lock held: releases every client and stops the engine, waiting a
// bounded time for the program's callbacks still running; ends the process at once past it.
void end_at_interpreter_exit();
// True once that hook stopped waiting for a callback and left the engine as it was: nothing may
// tear it down after the interpreter's end.
bool exit_left_engine();

// Setting values the engine cannot apply, refused with a ValueError naming `argument` and the
// setting (input settings; publishing settings).
bool check_input_values(const nlohmann::json& inputs, const char* argument);
bool check_publishing_values(const nlohmann::json& publishing, const char* argument);

// Refuses audio formats the device layer cannot serve, with a ValueError.
bool check_audio_format(std::uint32_t sample_rate, std::uint8_t channels);

}  // namespace ploxa::python
