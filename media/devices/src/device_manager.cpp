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

std::string PloxaDeviceManager::EnumeratedDevices() const {
  // Speakers and microphones first; without an initialised module there is no list at all.
  std::optional<json> devices = module_devices();
  if (!devices) return "[]";
  std::lock_guard lock(mutex_);
  for (const auto& [name, camera] : cameras_) devices->push_back(device_record(name, "videoinput"));
  return devices->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<nlohmann::json> PloxaDeviceManager::module_devices() const {
  return std::nullopt;
}

webrtc::ScopedRefPtr<PloxaVirtualCameraDevice> PloxaDeviceManager::CreateCameraDevice(
    const std::string& name, int width, int height, const std::string& color_format) {
  auto camera = PloxaVirtualCameraDevice::Create(name, width, height, color_format);
  webrtc::ScopedRefPtr<PloxaVirtualCameraDevice> replaced;
  {
    std::lock_guard lock(mutex_);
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

bool PloxaDeviceManager::SelectMicrophoneDevice(const std::string& /*name*/) {
  return false;
}

std::optional<webrtc::ScopedRefPtr<webrtc::PloxaAudioSource>> PloxaDeviceManager::RecordingSource()
    const {
  return std::nullopt;
}

}  // namespace ploxa::devices
