// Checks on what goes into and comes out of a request: header fields, Location values,
// UTF-8 bodies, and the origin a URL belongs to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url_view.hpp>

namespace ploxa::common_utils::http {

bool is_valid_header_name(std::string_view name);
// No control characters but horizontal tab: a CR or LF would split the header.
bool is_valid_header_value(std::string_view value);
// Visible ASCII and tabs only.
bool is_visible_ascii(std::string_view value);
// The position-bearing reason the text is not UTF-8, or none.
std::optional<std::string> utf8_error(std::string_view text);
// "scheme://host:port" with the scheme's default port filled in, lower-cased.
std::string origin_of(const boost::urls::url_view& url);
bool iequals(std::string_view a, std::string_view b);

}  // namespace ploxa::common_utils::http
