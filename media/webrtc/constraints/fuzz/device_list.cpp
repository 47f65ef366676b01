// The host's device list (an array of device records): any text reads or fails with an error
// value, and a list that reads is written back to text that reads the same.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ploxa/constraints/media_device_info.h"
#include "ploxa/fuzz/fuzz.h"
#include "ploxa/wire_json/wire_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Devices = std::vector<ploxa::webrtc::MediaDeviceInfo>;
  auto devices = ploxa::wire_json::from_text<Devices>(ploxa::fuzz::as_text(data, size));
  if (!devices) return 0;
  for (const auto& device : *devices) (void)ploxa::webrtc::as_user_facing(device);
  auto again = ploxa::wire_json::from_text<Devices>(ploxa::wire_json::to_text(*devices));
  PLOXA_FUZZ_CHECK(again && *again == *devices);
  return 0;
}
