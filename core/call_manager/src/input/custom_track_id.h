// The custom track an input names in place of a device, if any.
#pragma once

#include <optional>
#include <string>

#include "ploxa/api_settings/api_settings.h"

namespace ploxa::call_manager::events::input {

template <class S>
std::optional<std::string> custom_track_id(const api_settings::BuiltinInputSettings<S>& settings) {
  if (const auto* custom = std::get_if<api_settings::PloxaCustomInputSettings>(&settings.value))
    return custom->custom_track.id;
  return std::nullopt;
}

}  // namespace ploxa::call_manager::events::input
