// The JSON the host hands the engine: options of the device-list getter, the platform's
// device list, the network ignore list, the ICE override and the client settings of a join. Every
// input reads or fails with a value, never a crash.
#include <cstddef>
#include <cstdint>

#include "ploxa/core_types/room_json.h"
#include "ploxa/fuzz/fuzz.h"
#include "ploxa/native/available_devices.h"
#include "ploxa/native/client_settings.h"
#include "ploxa/webrtc/webrtc_context.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = ploxa::fuzz::as_text(data, size);
  (void)ploxa::native::read_device_options(text);
  if (auto devices = ploxa::native::read_device_list(text)) {
    auto grouped = ploxa::native::AvailableDevices::from_list(*devices);
    (void)as_user_facing(grouped).dump();
  }
  (void)ploxa::webrtc::parse_network_ignore_list(std::string(text));
  if (auto value = ploxa::wire_json::parse_json(text)) {
    (void)ploxa::wire_json::from_value<ploxa::core_types::room::IceConfig>(*value);
    (void)ploxa::native::ClientSettings::try_from(*value);
  }
  return 0;
}
