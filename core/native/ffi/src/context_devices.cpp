// The context's device functions over the device layer: the device manager, virtual
// cameras, custom video sources and the tracks made from them. Objects cross as pointers to
// their reference-counted base; a pointer of another kind is treated as null.
#include "host_objects.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/devices/device_manager.h"
#include "ploxa/devices/user_media.h"
#include "ploxa/devices/video_source.h"
#include "ploxa/host_values/host_values.h"
#include "ploxa/native/execution_context.h"
#include "request.h"

namespace ploxa::native::ffi {
namespace {

// Shared by the camera and custom source writes. Both return nothing to the host, so this warning
// is the only sign that a frame was refused.
void log_refused_frame(std::string_view what, const devices::VideoFrameError& error) {
  PLOXA_WARN(kLogTarget, "{} frame refused: {}", what, error.message);
}

// Needs an installed context, whose factory makes the track, as well as a source. The factory is
// given the source's VideoTrackSource(), not the host's object itself, and the host receives the
// result of register_custom_track.
void* create_custom_video_track(void* source_object) {
  ExecutionContext* context = execution_context();
  auto* source = host_object<devices::PloxaVideoSource>(source_object);
  if (context == nullptr || source == nullptr) return nullptr;
  return register_custom_track(
      context->webrtc().factory()->CreateVideoTrack(source->VideoTrackSource()));
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;
namespace devices = ploxa::devices;

extern "C" {

void* ploxa_core_context_create_device_manager(void) {
  // This call looks up no execution context. That matters for order, because a manager is already
  // needed when the host's callback asks for an audio device module while the context is still
  // being built.
  return guarded("ploxa_core_context_create_device_manager", static_cast<void*>(nullptr),
                 [] { return hand_out(devices::PloxaDeviceManager::Create()); });
}

char* ploxa_core_context_device_manager_enumerated_devices(void* device_manager) {
  return guarded("ploxa_core_context_device_manager_enumerated_devices",
                 static_cast<char*>(nullptr), [&]() -> char* {
                   auto* manager = host_object<devices::PloxaDeviceManager>(device_manager);
                   // Null here means there was no manager to ask, as opposed to a manager whose
                   // list is empty.
                   if (manager == nullptr) return nullptr;
                   return to_host_text(manager->EnumeratedDevices());
                 });
}

// The parameters follow the order in which platform_callbacks calls the host's get_user_media,
// with the device manager in the place of user_data. The three threads are accepted for that shape
// and otherwise unused.
void* ploxa_core_context_device_manager_get_user_media(void* device_manager,
                                                       void* peer_connection_factory,
                                                       void* signaling_thread, void* worker_thread,
                                                       void* network_thread,
                                                       const char* constraints) {
  (void)signaling_thread;
  (void)worker_thread;
  (void)network_thread;
  return guarded(
      "ploxa_core_context_device_manager_get_user_media", static_cast<void*>(nullptr), [&] {
        // Neither handle is checked here: a null manager or factory, and the constraints pointer
        // as given, go straight to the device layer. The stream leaves as its reference-counted
        // base, the form from which platform_callbacks casts it back to a media stream.
        return hand_out(devices::webrtc_ploxa_device_manager_get_user_media(
            host_object<devices::PloxaDeviceManager>(device_manager),
            host_object<ploxa::webrtc::PeerConnectionFactoryInterface>(peer_connection_factory),
            constraints));
      });
}

void* ploxa_core_context_create_virtual_camera_device(void* device_manager, const char* name,
                                                      uint32_t width, uint32_t height,
                                                      const char* color_format) {
  return guarded("ploxa_core_context_create_virtual_camera_device", static_cast<void*>(nullptr),
                 [&]() -> void* {
                   auto* manager = host_object<devices::PloxaDeviceManager>(device_manager);
                   if (manager == nullptr) return nullptr;
                   // A size no encoder codes: the camera would be taken and send nothing.
                   if (auto refused = ploxa::host_values::check_video_size(width, height)) {
                     PLOXA_ERROR(ploxa::native::ffi::kLogTarget, "Virtual camera refused: {}",
                                 *refused);
                     return nullptr;
                   }
                   // The narrowing to int happens only for sizes that passed the check above. The
                   // colour format is passed on as text, empty if missing, so it is not validated
                   // here, unlike in the custom source's frame write.
                   return hand_out(manager->CreateCameraDevice(
                       read_text(name).value_or(""), static_cast<int>(width),
                       static_cast<int>(height), read_text(color_format).value_or("")));
                 });
}

void ploxa_core_context_virtual_camera_device_write_frame(void* camera, const uint8_t* frame,
                                                          size_t size) {
  guarded_void("ploxa_core_context_virtual_camera_device_write_frame", [&] {
    // The camera is not tested for null at this level; the device layer receives it together with
    // the frame and its byte size, and an error it returns is logged.
    auto written = devices::webrtc_ploxa_virtual_camera_device_write_frame(
        host_object<devices::PloxaVirtualCameraDevice>(camera), frame, size);
    if (!written.ok()) log_refused_frame("Virtual camera", written.error());
  });
}

void* ploxa_core_context_create_custom_video_source(void) {
  return guarded("ploxa_core_context_create_custom_video_source", static_cast<void*>(nullptr),
                 [] { return hand_out(devices::PloxaVideoSource::Create()); });
}

// Each frame brings its own size and colour format, so both are checked on every call, unlike for
// a virtual camera. The checks run from format to size to the write itself, and the first one to
// fail drops the frame.
void ploxa_core_context_custom_video_source_write_frame(void* source, const uint8_t* frame,
                                                        size_t size, uint32_t width,
                                                        uint32_t height, const char* color_format) {
  guarded_void("ploxa_core_context_custom_video_source_write_frame", [&] {
    auto format = devices::color_format_from_str(read_text(color_format).value_or(""));
    // Returns without a log line, while a refused size below leaves a warning. A missing format is
    // read as empty text and goes through the same lookup.
    if (!format) return;  // not one of the six: dropped
    if (auto refused = ploxa::host_values::check_video_size(width, height)) {
      PLOXA_WARN(ploxa::native::ffi::kLogTarget, "Custom video source frame refused: {}", *refused);
      return;
    }
    // The source may still be null here and is left to the device layer. The casts to int rely on
    // the size check above, and the dereference relies on the format having been recognised.
    auto written = devices::webrtc_ploxa_custom_video_source_write_frame(
        host_object<devices::PloxaVideoSource>(source), frame, size, static_cast<int>(width),
        static_cast<int>(height), *format);
    if (!written.ok()) log_refused_frame("Custom video source", written.error());
  });
}

void* ploxa_core_context_create_custom_video_track(void* source) {
  // Unlike creating the source, this gives null until a context has been installed.
  return guarded("ploxa_core_context_create_custom_video_track", static_cast<void*>(nullptr),
                 [&] { return create_custom_video_track(source); });
}

}  // extern "C"
