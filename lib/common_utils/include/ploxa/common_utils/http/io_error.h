// `IoError`: an I/O failure with its kind, boxed into `HttpError::IoError` by the HTTP GET.
//
// Callers that need the kind (a time-out, say) look inside the box:
//   if (auto* io = error.get_if<HttpError::IoError>()) io->error.get_if<http::IoError>()
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ploxa::common_utils::http {

enum class IoErrorKind : std::uint8_t { InvalidInput, InvalidData, TimedOut, Other };

std::string_view to_string(IoErrorKind kind);

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;

  // The message alone.
  std::string text() const { return message; }
  // Custom { kind: TimedOut, error: "request timeout" }
  std::string diagnostic() const;
  friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace ploxa::common_utils::http
