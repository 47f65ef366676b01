// Deep merge of JSON values, used to assemble host events and signalling messages.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace ploxa::common_utils::url {

// Objects merge member by member (in ascending key order); anything else in `source`,
// arrays and null included, replaces `target`.
void merge_json(nlohmann::json& target, const nlohmann::json& source);

}  // namespace ploxa::common_utils::url
