/*
 * Renders a UTF-8 decoding failure as text such as InvalidString(Utf8Error { valid_up_to: 3,
 * error_len: Some(1) }); the doubled braces print as single ones.
 */
#include "ploxa/common_utils/errors/call_error.h"

#include <fmt/format.h>

namespace ploxa::common_utils::errors {

std::string InvalidString::diagnostic() const {
  const std::string len = error_len ? fmt::format("Some({})", *error_len) : "None";
  return fmt::format("InvalidString(Utf8Error {{ valid_up_to: {}, error_len: {} }})", valid_up_to,
                     len);
}

}  // namespace ploxa::common_utils::errors
