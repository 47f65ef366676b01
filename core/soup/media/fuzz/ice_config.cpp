// The ICE readers of the media session manager: the room-lookup service's answer and the
// host's override, then the assembly and the log forms of whatever they accepted. A log form
// never depends on a secret's text: with every credential (and the user name beside it)
// changed to another non-empty text, it stays the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/fuzz/fuzz.h"
#include "ploxa/soup/media/ice_setup.h"

namespace media = ploxa::soup::media;

namespace {

void change_secret(std::optional<std::string>& secret) {
  if (secret && !secret->empty()) secret->push_back(secret->back() == 'x' ? 'y' : 'x');
}

// Each server's credential changed, and the user name beside it, which is as secret.
std::vector<media::IceServers> with_other_secrets(std::vector<media::IceServers> servers) {
  for (auto& server : servers) {
    if (!server.credential) continue;
    change_secret(server.credential);
    change_secret(server.username);
  }
  return servers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = ploxa::fuzz::as_text(data, size);
  media::PloxaPCConfig config;
  if (auto answer = media::read_sfu_ice_config(text)) {
    const auto assembled = media::assemble_ice_config(config, *answer);
    PLOXA_FUZZ_CHECK(!assembled.ice_servers.empty());
    auto other = *answer;
    other.ice_config.ice_servers = with_other_secrets(other.ice_config.ice_servers);
    PLOXA_FUZZ_CHECK(media::redacted_diagnostic(other) == media::redacted_diagnostic(*answer));
  }
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  if (auto user = media::UserOverrideIceConfig::try_from(value)) {
    const std::size_t count = user->ice_servers.size();
    config.update_user_override(*user);
    const auto merged = media::assemble_ice_config(config, std::nullopt);
    PLOXA_FUZZ_CHECK(merged.ice_servers.size() == count + 1);
    auto other = *user;
    other.ice_servers = with_other_secrets(other.ice_servers);
    PLOXA_FUZZ_CHECK(media::redacted_diagnostic(std::optional(other)) ==
                     media::redacted_diagnostic(config.user_override()));
  }
  return 0;
}
