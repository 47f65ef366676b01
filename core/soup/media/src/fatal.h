// Broken invariants of the media session manager: logged, written to stderr (the log
// subscriber may be gone by then), and the process ends.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/soup/media/manager.h"

namespace ploxa::soup::media::detail {

[[noreturn]] inline void fatal(const std::string& message) {
  PLOXA_ERROR(kManagerLogTarget, "{}", message);
  std::fputs((message + "\n").c_str(), stderr);
  std::abort();
}

}  // namespace ploxa::soup::media::detail
