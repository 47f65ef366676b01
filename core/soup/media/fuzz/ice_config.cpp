// The ICE readers of the media session manager: the room-lookup service's answer and the
// host's override, then the assembly and the log forms of whatever they accepted.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "ploxa/fuzz/fuzz.h"
#include "ploxa/soup/media/ice_setup.h"

namespace media = ploxa::soup::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = ploxa::fuzz::as_text(data, size);
  media::PloxaPCConfig config;
  if (auto answer = media::read_sfu_ice_config(text)) {
    const auto assembled = media::assemble_ice_config(config, *answer);
    PLOXA_FUZZ_CHECK(!assembled.ice_servers.empty());
    (void)media::redacted_diagnostic(*answer);
  }
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  if (auto user = media::UserOverrideIceConfig::try_from(value)) {
    const std::size_t count = user->ice_servers.size();
    config.update_user_override(*user);
    const auto merged = media::assemble_ice_config(config, std::nullopt);
    PLOXA_FUZZ_CHECK(merged.ice_servers.size() == count + 1);
    (void)media::redacted_diagnostic(config.user_override());
  }
  return 0;
}
