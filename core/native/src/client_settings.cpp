#include "ploxa/native/client_settings.h"

namespace ploxa::native {

namespace helpers = api_settings::helpers;

helpers::ApiResult<ClientSettings> ClientSettings::try_from(const nlohmann::json& value) {
  if (!value.is_object()) return helpers::api_error("ClientSettings is not an object");
  if (auto strict = helpers::check_strict(value, {"inputs", "publishing"}); !strict) {
    return helpers::fail(strict.error());
  }
  ClientSettings settings;
  if (auto it = value.find("inputs"); it != value.end()) {
    auto inputs = api_settings::read_input_settings_update(*it);
    if (!inputs) return helpers::fail(inputs.error());
    settings.inputs = std::move(inputs).value();
  }
  if (auto it = value.find("publishing"); it != value.end()) {
    auto publishing = api_settings::read_publishing_settings(*it);
    if (!publishing) return helpers::fail(publishing.error());
    settings.publishing = std::move(publishing).value();
  }
  return settings;
}

}  // namespace ploxa::native
