// A broken internal invariant ends the process: nothing on the way can mistake it for a
// failure to recover from, as a thrown exception could be.
#pragma once

#include <string_view>

namespace ploxa::common_utils {

// Logs `what_broke` as an error, writes it to stderr (the log's subscriber may be gone by
// then) and aborts.
[[noreturn]] void fatal(std::string_view what_broke);

}  // namespace ploxa::common_utils
