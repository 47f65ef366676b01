/*
 * Keeps the audio module, the voice engine built on it and a map of cameras by name, and hands out
 * virtual devices and audio sources from them. CreateAudioDeviceModule has to run before anything
 * audio works: until then selection returns false, the sources are empty and the device list is
 * "[]", while cameras can already be created and found. The mutex covers these three members;
 * methods that fetch the module through AudioDeviceModule() use it after the lock is released.
 */
#include "ploxa/devices/device_manager.h"

#include <nlohmann/json.hpp>

namespace ploxa::devices {
namespace {

using nlohmann::json;

json device_record(const std::string& name, const char* kind) {
  return json{{"deviceId", name}, {"groupId", name}, {"kind", kind}, {"label", name}};
}

}  // namespace

webrtc::ScopedRefPtr<PloxaDeviceManager> PloxaDeviceManager::Create() {
  return webrtc::make_ref_counted<PloxaDeviceManager>();
}

PloxaDeviceManager::~PloxaDeviceManager() {
  // The voice engine detaches from the module and the factory before the module goes.
  voice_engine_.reset();
}

// The returned pointer carries no reference. The manager's own reference keeps the module alive
// until the next call here replaces it or the manager is destroyed, so a caller that needs it
// longer must take its own.
PloxaAudioDeviceModule* PloxaDeviceManager::CreateAudioDeviceModule(
    const webrtc::PeerConnectionFactory& factory) {
  auto module = PloxaAudioDeviceModule::Create();
  std::lock_guard lock(mutex_);
  // The old engine lets go of the factory before the new one takes it.
  voice_engine_.reset();
  module_ = module;
  voice_engine_ = std::make_unique<VoiceEngine>(factory, module);
  return module.get();
}

// Returns a counted reference rather than a pointer, so the module outlives the lock even if
// CreateAudioDeviceModule replaces it while the caller is still using it.
std::optional<ScopedRefPtr<PloxaAudioDeviceModule>> PloxaDeviceManager::AudioDeviceModule() const {
  std::lock_guard lock(mutex_);
  if (!module_) return std::nullopt;
  return module_;
}

webrtc::Result<ScopedRefPtr<PloxaVirtualSpeakerDevice>> PloxaDeviceManager::CreateSpeakerDevice(
    const std::string& name, std::uint32_t sample_rate, std::uint8_t channels, bool non_blocking) {
  auto module = AudioDeviceModule();
  // A missing module is passed on as null, which leaves the result for that case to
  // create_virtual_speaker_device.
  return create_virtual_speaker_device(module ? module->get() : nullptr, name, sample_rate,
                                       channels, non_blocking);
}

webrtc::Result<ScopedRefPtr<PloxaVirtualMicrophoneDevice>>
PloxaDeviceManager::CreateMicrophoneDevice(const std::string& name, std::uint32_t sample_rate,
                                           std::uint8_t channels, bool non_blocking) {
  auto module = AudioDeviceModule();
  return create_virtual_microphone_device(module ? module->get() : nullptr, name, sample_rate,
                                          channels, non_blocking);
}

webrtc::ScopedRefPtr<PloxaVirtualCameraDevice> PloxaDeviceManager::CreateCameraDevice(
    const std::string& name, int width, int height, const std::string& color_format) {
  auto camera = PloxaVirtualCameraDevice::Create(name, width, height, color_format);
  webrtc::ScopedRefPtr<PloxaVirtualCameraDevice> replaced;  // released outside the lock
  {
    std::lock_guard lock(mutex_);
    // For a new name, operator[] inserts an empty slot and nothing is replaced. For a known name
    // the map drops the old camera, but holders of a reference to it keep it.
    auto& slot = cameras_[name];
    replaced = std::move(slot);
    slot = camera;
  }
  return camera;
}

std::optional<webrtc::ScopedRefPtr<PloxaVirtualCameraDevice>> PloxaDeviceManager::FindCameraDevice(
    const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = cameras_.find(name);
  if (it == cameras_.end()) return std::nullopt;
  return it->second;
}

std::string PloxaDeviceManager::EnumeratedDevices() const {
  auto module = AudioDeviceModule();
  // Speakers and microphones first; without an initialised module there is no list at all.
  std::optional<std::string> text = module ? (*module)->EnumeratedDevices() : std::nullopt;
  if (!text) return "[]";
  // Malformed text yields a discarded value instead of an exception, and the array check below
  // turns that into "[]".
  json devices = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!devices.is_array()) return "[]";
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, camera] : cameras_) {
      devices.push_back(device_record(name, "videoinput"));
    }
  }
  // With the replace handler, a name that is not valid UTF-8 gets replacement characters; the
  // default handler would throw.
  return devices.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Stops playout, switches, then restarts only if it was playing, which is why the state is read
// before the stop. If SetPlayoutDevice fails, no restart is attempted. True means that the switch
// and any needed restart both returned 0.
bool PloxaDeviceManager::SelectSpeakerDevice(const std::string& name) {
  auto module = AudioDeviceModule();
  if (!module) return false;
  const bool playing = (*module)->Playing();
  (*module)->StopPlayoutDevice();
  std::int32_t result = (*module)->SetPlayoutDevice(name);
  if (result == 0 && playing) result = (*module)->StartPlayoutDevice();
  return result == 0;
}

// Same sequence as SelectSpeakerDevice, applied to recording.
bool PloxaDeviceManager::SelectMicrophoneDevice(const std::string& name) {
  auto module = AudioDeviceModule();
  if (!module) return false;
  const bool recording = (*module)->Recording();
  (*module)->StopRecordingDevice();
  std::int32_t result = (*module)->SetRecordingDevice(name);
  if (result == 0 && recording) result = (*module)->StartRecordingDevice();
  return result == 0;
}

std::optional<ScopedRefPtr<PloxaVirtualSpeakerDevice>>
PloxaDeviceManager::GetSelectedSpeakerDevice() const {
  auto module = AudioDeviceModule();
  auto* speaker = module ? (*module)->GetSelectedSpeakerDevice() : nullptr;
  if (speaker == nullptr) return std::nullopt;
  return ScopedRefPtr<PloxaVirtualSpeakerDevice>::retain(speaker);
}

std::optional<ScopedRefPtr<PloxaVirtualMicrophoneDevice>>
PloxaDeviceManager::GetSelectedMicrophoneDevice() const {
  auto module = AudioDeviceModule();
  auto* microphone = module ? (*module)->GetSelectedMicrophoneDevice() : nullptr;
  if (microphone == nullptr) return std::nullopt;
  return ScopedRefPtr<PloxaVirtualMicrophoneDevice>::retain(microphone);
}

std::optional<webrtc::ScopedRefPtr<webrtc::PloxaAudioSource>>
PloxaDeviceManager::RecordingSource() {
  // The engine has a single owner and no reference to hand out, so the lock stays held through the
  // call to keep CreateAudioDeviceModule from destroying it midway.
  std::lock_guard lock(mutex_);
  if (!voice_engine_) return std::nullopt;
  return voice_engine_->CreateAudioSource();
}

std::optional<webrtc::ScopedRefPtr<webrtc::PloxaAudioSource>> PloxaDeviceManager::PlayedAudio()
    const {
  std::lock_guard lock(mutex_);
  if (!module_) return std::nullopt;
  return module_->played_audio();
}

}  // namespace ploxa::devices
