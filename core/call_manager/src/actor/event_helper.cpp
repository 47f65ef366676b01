#include "ploxa/call_manager/actor/event_helper.h"

namespace ploxa::call_manager::detail {

void log_helper_gone(std::string_view operation) {
  PLOXA_ERROR(kLogTarget, "Call manager does not exist in CallManagerEventHelper::{}", operation);
}

}  // namespace ploxa::call_manager::detail
