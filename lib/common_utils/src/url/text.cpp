/*
 * Splits, trims, percent-encodes and decodes text for the URL code. Encoding asks keeps_literally,
 * for the given component, which characters may stand as they are; both decoders share one loop
 * and differ in how they treat '+'. The functions work byte by byte and keep no state.
 */
#include "url/text.h"

#include <cctype>

namespace ploxa::common_utils::url {
namespace {

bool is_unreserved(char c) {
  // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

bool is_sub_delim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// The sets widen from Segment, which keeps unreserved characters alone, to Query, which also
// admits '/' and '?'.
bool keeps_literally(char c, Component component) {
  if (is_unreserved(c)) return true;
  switch (component) {
    case Component::Segment:
      return false;
    case Component::Userinfo:
      return is_sub_delim(c) || c == ':';
    case Component::PathSegment:
      return is_sub_delim(c) || c == ':' || c == '@';
    case Component::Path:
    case Component::Opaque:
      return is_sub_delim(c) || c == ':' || c == '@' || c == '/';
    case Component::Query:
      return is_sub_delim(c) || c == ':' || c == '@' || c == '/' || c == '?';
  }
  return false;
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Empty pieces are kept: "a&&b" gives "a", "" and "b", and empty text gives one empty piece.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    if (end == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string strip_url_whitespace(std::string_view text) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

std::string encode_component(std::string_view text, Component component) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool valid_escape = c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                              hex_value(text[i + 2]) >= 0;
    // When the '%' of a valid escape is kept, its two digits pass as unreserved on the next turns.
    // So "%41" stays in a PathSegment but becomes "%2541" in a Segment, and the invalid "%zz"
    // becomes "%25zz".
    if (keeps_literally(c, component) || (valid_escape && component != Component::Segment)) {
      out.push_back(c);
      continue;
    }
    // An unsigned byte keeps both table indexes within 0 to 15; 0xE9 is written "%E9".
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xf]);
  }
  return out;
}

namespace {

// One pass, with no second look at decoded output: "%2541" yields "%41". A literal '+' may become
// a space, but an escaped "%2B" still yields '+'.
std::string decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (plus_is_space && text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  return decode(text, false);
}

std::string form_decode(std::string_view text) {
  return decode(text, true);
}

}  // namespace ploxa::common_utils::url
