/*
 * Ends the process on a failure it cannot continue from: the message goes to the log and to
 * stderr, then the process aborts.
 */
#include "ploxa/common_utils/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "ploxa/common_utils/log/log.h"

namespace ploxa::common_utils {

void fatal(std::string_view what_broke) {
  PLOXA_ERROR("ploxa::fatal", "{}", what_broke);
  // A string_view need not end in a null byte, so its length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(what_broke.size()), what_broke.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace ploxa::common_utils
