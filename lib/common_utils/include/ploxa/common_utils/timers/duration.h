// Duration: how the engine spells a length of time, apart from the clock, for records that
// carry a time limit without waiting on it.
#pragma once

#include <chrono>
#include <string>

namespace ploxa::common_utils::timers {

using Duration = std::chrono::nanoseconds;

// The diagnostic text of a duration, as log lines show limits: "5s", "1.5s", "100ms",
// "2.5µs", "0ns" (the largest unit that keeps a whole part, trailing zeros dropped).
std::string duration_debug_text(Duration duration);

}  // namespace ploxa::common_utils::timers
