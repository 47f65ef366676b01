#pragma once
// The log field that has a debug event uploaded with the call's log lines. It must be a bool:
// the capture layer reads no other form.
#include <vector>

#include "ploxa/common_utils/log/log.h"

namespace ploxa::soup::media {

inline const std::vector<common_utils::log::Field>& send_log() {
  static const auto& fields = *new std::vector<common_utils::log::Field>{{"SendLog", true}};
  return fields;
}

}  // namespace ploxa::soup::media
