// `PloxaDeviceManager`: the host's registry of virtual devices.
//
// What it owns: the audio device module that serves the virtual speakers and microphones,
// joined to one peer connection factory by a voice engine (none until the host asks for
// one; a new one replaces it), and the virtual cameras by name (a camera made under an
// existing name replaces it; nothing removes a camera while the manager lives).
// What it does: creates devices, lists every virtual device as device-record JSON (speakers,
// microphones, then cameras in name order), switches the selected speaker and microphone
// while audio flows, and gives user media (user_media.h) its cameras and the microphone's
// recorded audio. Devices asked for before the module exists are refused with an error.
// Threads: any host thread. The manager's lock guards its module, voice engine and camera
// map; the module guards its own lists and selections.
// Callers: the exported context functions and user media.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ploxa/devices/audio_device_module.h"
#include "ploxa/devices/video_source.h"
#include "ploxa/webrtc/media_stream.h"
#include "ploxa/webrtc/peer_connection_factory.h"

namespace ploxa::devices {

class PloxaDeviceManager : public webrtc::RefCountInterface {
 public:
  static webrtc::ScopedRefPtr<PloxaDeviceManager> Create();
  ~PloxaDeviceManager() override;

  // A new module, initialised and joined to the factory's calls (received audio plays on the
  // selected speaker, the selected microphone feeds microphone tracks), in place of an
  // earlier one. The manager keeps the module; the pointer is borrowed.
  PloxaAudioDeviceModule* CreateAudioDeviceModule(const webrtc::PeerConnectionFactory& factory);
  // The current module, or none.
  std::optional<ScopedRefPtr<PloxaAudioDeviceModule>> AudioDeviceModule() const;

  // Refused (with an error) before the module exists, and for formats it cannot serve.
  webrtc::Result<ScopedRefPtr<PloxaVirtualSpeakerDevice>> CreateSpeakerDevice(
      const std::string& name, std::uint32_t sample_rate, std::uint8_t channels, bool non_blocking);
  webrtc::Result<ScopedRefPtr<PloxaVirtualMicrophoneDevice>> CreateMicrophoneDevice(
      const std::string& name, std::uint32_t sample_rate, std::uint8_t channels, bool non_blocking);
  // A new camera, replacing (and releasing) one of the same name.
  webrtc::ScopedRefPtr<PloxaVirtualCameraDevice> CreateCameraDevice(
      const std::string& name, int width, int height, const std::string& color_format);
  std::optional<webrtc::ScopedRefPtr<PloxaVirtualCameraDevice>> FindCameraDevice(
      const std::string& name) const;

  // Compact JSON array of device records; "[]" without an initialised audio device module.
  std::string EnumeratedDevices() const;

  // Stops the selected device, selects the named one and, when audio was flowing, starts it.
  // False when there is no module or no device of that name; the previous device then stays
  // stopped.
  bool SelectSpeakerDevice(const std::string& name);
  bool SelectMicrophoneDevice(const std::string& name);
  std::optional<ScopedRefPtr<PloxaVirtualSpeakerDevice>> GetSelectedSpeakerDevice() const;
  std::optional<ScopedRefPtr<PloxaVirtualMicrophoneDevice>> GetSelectedMicrophoneDevice() const;

  // What the selected microphone records, for local audio tracks to follow (recording starts
  // when a microphone is selected); none without a module.
  std::optional<webrtc::ScopedRefPtr<webrtc::PloxaAudioSource>> RecordingSource();
  // What the selected speaker plays (the echo canceller's reference); none without a module.
  std::optional<webrtc::ScopedRefPtr<webrtc::PloxaAudioSource>> PlayedAudio() const;

 private:
  mutable std::mutex mutex_;  // guards module_, voice_engine_ and cameras_
  ScopedRefPtr<PloxaAudioDeviceModule> module_;
  std::unique_ptr<VoiceEngine> voice_engine_;
  std::map<std::string, webrtc::ScopedRefPtr<PloxaVirtualCameraDevice>> cameras_;
};

}  // namespace ploxa::devices
