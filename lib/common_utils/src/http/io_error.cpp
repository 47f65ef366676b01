/*
 * Renders an I/O error and its kind as text for diagnostics.
 */
#include "ploxa/common_utils/http/io_error.h"

#include "ploxa/common_utils/errors/diagnostic.h"

namespace ploxa::common_utils::http {

std::string_view to_string(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::InvalidInput:
      return "InvalidInput";
    case IoErrorKind::InvalidData:
      return "InvalidData";
    case IoErrorKind::TimedOut:
      return "TimedOut";
    case IoErrorKind::Other:
      return "Other";
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer.
  return "Other";
}

// The message is quoted by debug_quote, while the kind stays a bare word.
std::string IoError::diagnostic() const {
  return "Custom { kind: " + std::string(to_string(kind)) +
         ", error: " + errors::debug_quote(message) + " }";
}

}  // namespace ploxa::common_utils::http
