/*
 * Turns URL failures into two kinds of text: a sentence for messages and a constructor-like form
 * for diagnostics. Both forms of InvalidUrl take the kind's name from the same switch, so they
 * agree.
 */
#include "ploxa/common_utils/errors/url_parse_error.h"

#include "ploxa/common_utils/errors/diagnostic.h"

namespace ploxa::common_utils::errors {

std::string_view url_error_kind_name(UrlErrorKind kind) {
  switch (kind) {
    case UrlErrorKind::EmptyHost:
      return "EmptyHost";
    case UrlErrorKind::IdnaError:
      return "IdnaError";
    case UrlErrorKind::InvalidPort:
      return "InvalidPort";
    case UrlErrorKind::InvalidIpv4Address:
      return "InvalidIpv4Address";
    case UrlErrorKind::InvalidIpv6Address:
      return "InvalidIpv6Address";
    case UrlErrorKind::InvalidDomainCharacter:
      return "InvalidDomainCharacter";
    case UrlErrorKind::RelativeUrlWithoutBase:
      return "RelativeUrlWithoutBase";
    case UrlErrorKind::RelativeUrlWithCannotBeABaseBase:
      return "RelativeUrlWithCannotBeABaseBase";
    case UrlErrorKind::SetHostOnCannotBeABaseUrl:
      return "SetHostOnCannotBeABaseUrl";
    case UrlErrorKind::Overflow:
      return "Overflow";
  }
  // Reached only by a value outside the kinds above. The switch has no default, which lets a
  // compiler warn when a new kind is not listed.
  return "Unknown";
}

std::string InvalidUrl::text() const {
  return "Invalid URL " + url + " - " + std::string(url_error_kind_name(kind));
}

std::string InvalidUrl::diagnostic() const {
  return "InvalidUrl(" + debug_quote(url) + ", " + std::string(url_error_kind_name(kind)) + ")";
}

std::string OpaqueOrigin::text() const {
  return "Expected a tuple origin, got an opaque origin: " + origin_diagnostic;
}

// The origin goes in unquoted, so it must already be diagnostic text.
std::string OpaqueOrigin::diagnostic() const {
  return "OpaqueOrigin(" + origin_diagnostic + ")";
}

}  // namespace ploxa::common_utils::errors
