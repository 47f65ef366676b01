// UTC timestamps for console lines and diagnostic forms.
#pragma once

#include <chrono>
#include <string>

namespace ploxa::common_utils::log::detail {

// "2026-12-12T17:23:00.123456Z"
std::string format_utc(std::chrono::system_clock::time_point time);

}  // namespace ploxa::common_utils::log::detail
