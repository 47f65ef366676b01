// `PloxaDeviceManager`: the host's registry of virtual devices, and user media over it.
//
// What it owns: the audio device module that serves the virtual speakers and microphones
// (none until the host asks for one) and the virtual cameras by name (a camera made under an
// existing name replaces it; nothing removes a camera while the manager lives).
// What it does: lists every virtual device as device-record JSON (speakers, microphones,
// then cameras in name order), switches the selected speaker and microphone while audio
// flows, and opens local media from stream constraints
// (`webrtc_ploxa_device_manager_get_user_media`): a video track on the named camera, an
// audio track fed by the named microphone.
// Threads: any host thread. The manager's lock guards its module and camera map only; the
// module guards its own lists. User-media calls run one at a time (a process-wide lock).
// Callers: the exported context functions and the host's user-media callback.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ploxa/devices/video_source.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::devices {

class PloxaDeviceManager : public webrtc::RefCountInterface {
 public:
  static webrtc::ScopedRefPtr<PloxaDeviceManager> Create();

  // Compact JSON array of device records; "[]" without an initialised audio device module.
  std::string EnumeratedDevices() const;
  // A new camera, replacing (and releasing) one of the same name.
  webrtc::ScopedRefPtr<PloxaVirtualCameraDevice> CreateCameraDevice(
      const std::string& name, int width, int height, const std::string& color_format);
  std::optional<webrtc::ScopedRefPtr<PloxaVirtualCameraDevice>> FindCameraDevice(
      const std::string& name) const;

  // Makes the named virtual microphone the recording device; false when there is no such
  // microphone (or no audio device module).
  bool SelectMicrophoneDevice(const std::string& name);
  // What the selected microphone records, as a source local audio tracks follow; none
  // without an audio device module.
  std::optional<webrtc::ScopedRefPtr<webrtc::PloxaAudioSource>> RecordingSource() const;

 private:
  std::optional<nlohmann::json> module_devices() const;

  mutable std::mutex mutex_;  // guards cameras_
  std::map<std::string, webrtc::ScopedRefPtr<PloxaVirtualCameraDevice>> cameras_;
};

}  // namespace ploxa::devices
