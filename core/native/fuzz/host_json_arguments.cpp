// The JSON the host hands the engine: options of the device-list getter, the platform's
// device list, the network ignore list, the ICE override and the client settings of a join. Every
// input reads or fails with a value, never a crash. The devices the host is shown are the ones
// read, each once under its kind in the platform's order; options written read back the same;
// an ignore list read is the text's array of names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/core_types/room_json.h"
#include "ploxa/fuzz/fuzz.h"
#include "ploxa/native/available_devices.h"
#include "ploxa/native/client_settings.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace {

namespace native = ploxa::native;
using nlohmann::json;

void devices_shown(const std::vector<native::MediaDeviceInfo>& devices) {
  const auto grouped = native::AvailableDevices::from_list(devices);
  const auto of_kind = [&](native::MediaDeviceKind kind) {
    std::vector<native::MediaDeviceInfo> out;
    std::copy_if(devices.begin(), devices.end(), std::back_inserter(out),
                 [&](const auto& device) { return device.kind == kind; });
    return out;
  };
  PLOXA_FUZZ_CHECK(grouped.camera == of_kind(native::MediaDeviceKind::VideoInput));
  PLOXA_FUZZ_CHECK(grouped.microphone == of_kind(native::MediaDeviceKind::AudioInput));
  PLOXA_FUZZ_CHECK(grouped.speaker == of_kind(native::MediaDeviceKind::AudioOutput));
  PLOXA_FUZZ_CHECK(grouped.audio == grouped.microphone);
  const json shown = as_user_facing(grouped);
  for (const auto& [key, list] :
       {std::pair{"camera", &grouped.camera}, std::pair{"microphone", &grouped.microphone},
        std::pair{"speaker", &grouped.speaker}, std::pair{"audio", &grouped.audio}}) {
    PLOXA_FUZZ_CHECK(shown.contains(key) && shown[key].is_array());
    PLOXA_FUZZ_CHECK(shown[key].size() == list->size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wj = ploxa::wire_json;
  const auto text = ploxa::fuzz::as_text(data, size);
  if (auto options = native::read_device_options(text)) {
    const json written = wj::to_value(*options);
    auto again = wj::from_value<native::DeviceOptions>(written);
    PLOXA_FUZZ_CHECK(again.ok() && wj::to_value(*again) == written);
  }
  if (auto devices = native::read_device_list(text)) devices_shown(*devices);
  if (auto ignored = ploxa::webrtc::parse_network_ignore_list(std::string(text))) {
    const auto plain = json::parse(text, nullptr, false);
    PLOXA_FUZZ_CHECK(!plain.is_discarded() && plain == json(*ignored));
  }
  if (auto value = wj::parse_json(text)) {
    (void)wj::from_value<ploxa::core_types::room::IceConfig>(*value);
    (void)native::ClientSettings::try_from(*value);
  }
  return 0;
}
