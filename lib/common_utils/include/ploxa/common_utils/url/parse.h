// URL parsing in the manner of the WHATWG URL Standard, on top of Boost.URL.
//
// Boost.URL follows RFC 3986 and refuses much of what browsers (and meeting links pasted by
// people) contain. `parse_url` first brings the text into the standard's shape: it strips
// surrounding spaces and embedded tabs and newlines, lower-cases scheme and host, reads
// backslashes as slashes in special URLs, percent-encodes characters a component may not
// hold, drops a default port and removes dot segments. `join_url` resolves a reference
// against a base, as a redirect's Location is resolved. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/errors/url_parse_error.h"

namespace ploxa::common_utils::url {

using errors::UrlErrorKind;

// A short sentence for the kind, for messages that wrap it.
std::string_view describe(UrlErrorKind kind) noexcept;

// True for http, https, ws, wss, ftp and file: the schemes with an authority-based origin
// or special parsing rules.
bool is_special_scheme(std::string_view scheme) noexcept;
// 80, 443, 80, 443, 21 for http, https, ws, wss, ftp; none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

[[nodiscard]] errors::Result<boost::urls::url, UrlErrorKind> parse_url(std::string_view text);
[[nodiscard]] errors::Result<boost::urls::url, UrlErrorKind> join_url(const boost::urls::url& base,
                                                                      std::string_view reference);

// Percent-encodes `text` for use as one path segment: everything but the unreserved
// characters is escaped, so "/", "?", "#", "%", CR and LF cannot change the request.
std::string encode_path_segment(std::string_view text);
// Percent-encodes the characters a path may not hold and keeps valid escapes as they are.
std::string encode_path_keep_escapes(std::string_view text);

// The URL text with any user and password in the authority masked, for log lines.
std::string redact_credentials(std::string_view url_text);

}  // namespace ploxa::common_utils::url
