// `UrlParseError`: why a meeting URL could not be turned into its parameters.
//
// Raised by the room URL processing (common_utils/url) and shown to the host as the failure
// of a join. `InvalidUrl` names the URL parser's error kind by its fixed name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ploxa/common_utils/errors/error_variant.h"

namespace ploxa::common_utils::errors {

enum class UrlErrorKind : std::uint8_t {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  SetHostOnCannotBeABaseUrl,
  Overflow,
};

std::string_view url_error_kind_name(UrlErrorKind kind);

struct InvalidUrl {
  std::string url;
  UrlErrorKind kind;

  std::string text() const;
  std::string diagnostic() const;
  friend bool operator==(const InvalidUrl&, const InvalidUrl&) = default;
};

// The origin is kept in its diagnostic form, the only way it is ever shown.
struct OpaqueOrigin {
  std::string origin_diagnostic;

  std::string text() const;
  std::string diagnostic() const;
  friend bool operator==(const OpaqueOrigin&, const OpaqueOrigin&) = default;
};

struct UrlParseErrorCases {
  using InvalidUrl = errors::InvalidUrl;
  using RoomNameMissing = Fixed<"RoomNameMissing", "Room name missing">;
  using PortNotANumber = TextPayload<"PortNotANumber", "Port not a number: ">;
  using UnsupportedProtocol = TextPayload<"UnsupportedProtocol", "Unsupported protocol: ">;
  using OpaqueOrigin = errors::OpaqueOrigin;
  using Alternatives =
      ErrorVariant<InvalidUrl, RoomNameMissing, PortNotANumber, UnsupportedProtocol, OpaqueOrigin>;
};
class UrlParseError : public ErrorOf<UrlParseErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

}  // namespace ploxa::common_utils::errors
