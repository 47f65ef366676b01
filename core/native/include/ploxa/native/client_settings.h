// Client settings at join: the inputs and publishing settings a call starts with.
//
// The join export reads the host's JSON text into `ClientSettings` before anything is
// queued; the join task applies them in one publishing update once the call is joining.
// Plain values and a pure reader; any thread.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/helpers/json_api_error.h"
#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/api_settings/publishing/publishing.h"

namespace ploxa::native {

struct ClientSettings {
  std::optional<api_settings::PloxaInputSettingsUpdate> inputs;
  std::optional<api_settings::PloxaPublishingSettings> publishing;

  // An object with at most "inputs" and "publishing"; the first failure is the message.
  static api_settings::helpers::ApiResult<ClientSettings> try_from(const nlohmann::json& value);
};

}  // namespace ploxa::native
