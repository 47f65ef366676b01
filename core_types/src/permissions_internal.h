// Shared between the server-form and user-input/host-form sources of the permissions.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "ploxa/core_types/participant_permissions_json.h"

namespace ploxa::core_types::participant_permissions::detail {

// Reads a media permission object whose keys are `keys` (kinds in value order).
wire_json::Status read_media_object_with(wire_json::Cursor c,
                                         const std::array<std::string_view, 6>& keys,
                                         const std::string& unknown_key_expectation,
                                         CanReceiveMediaPermission& out);
template <class J>
void write_media_object_with(const CanReceiveMediaPermission& v,
                             const std::array<std::string_view, 6>& keys, J& out);
extern template void write_media_object_with(const CanReceiveMediaPermission&,
                                             const std::array<std::string_view, 6>&,
                                             nlohmann::json&);

}  // namespace ploxa::core_types::participant_permissions::detail
