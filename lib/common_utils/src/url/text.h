// Small text helpers shared by the URL code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ploxa::common_utils::url {

// `Segment` is plain text for one path segment; `PathSegment` is one segment as written in a
// URL, whose escapes stay.
enum class Component { Path, Query, Opaque, Userinfo, Segment, PathSegment };

std::string to_lower(std::string_view text);
std::vector<std::string> split(std::string_view text, char separator);
// -1 for a character that is not a hexadecimal digit.
int hex_value(char c) noexcept;
// Leading and trailing C0 controls and spaces go, and every tab, CR and LF inside.
std::string strip_url_whitespace(std::string_view text);
// Percent-encodes what `component` may not hold literally. Valid escapes are kept, except in
// a `Segment`, whose input is plain text and whose every '%' is escaped.
std::string encode_component(std::string_view text, Component component);
// Decodes every valid "%XX" escape into its byte; anything else stays as it is.
std::string percent_decode(std::string_view text);
// Decodes an application/x-www-form-urlencoded name or value ('+' is a space).
std::string form_decode(std::string_view text);

}  // namespace ploxa::common_utils::url
