/*
 * Supplies a HostMedia for callers that have no host behind them. Each query returns an empty
 * optional, which says that no host answered and differs from a Result holding a device error.
 * Code that calls it must therefore check the optional before looking at the Result inside.
 */
#include <memory>

#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/call_manager/actor/collaborators.h"
#include "ploxa/common_utils/errors/call_error.h"
#include "ploxa/constraints/media_device_info.h"

namespace ploxa::call_manager {

namespace {

class NoHostMedia final : public HostMedia {
 public:
  std::optional<
      common_utils::errors::Result<webrtc::MediaStream, common_utils::errors::InputsError>>
  open_user_media(const api_settings::PloxaInputSettings&) override {
    return std::nullopt;
  }
  std::optional<webrtc::MediaStream> open_display_media() override { return std::nullopt; }
  std::optional<common_utils::errors::Result<std::string, common_utils::errors::DeviceError>>
  audio_device() override {
    return std::nullopt;
  }
  // The choice is discarded, so audio_device() still answers empty afterwards.
  void set_audio_device(const std::optional<std::string>&) override {}
  std::optional<
      common_utils::errors::Result<std::vector<MediaDeviceInfo>, common_utils::errors::DeviceError>>
  enumerated_devices() override {
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<HostMedia> no_host_media() {
  return std::make_shared<NoHostMedia>();
}

}  // namespace ploxa::call_manager
