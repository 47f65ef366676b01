/*
 * Validates header names, header values and UTF-8 text byte by byte, and reduces a URL to a
 * comparable origin. The functions share no state. Characters are cast to unsigned char before the
 * ctype calls, since a negative char there is undefined behaviour.
 */
#include "http/request_checks.h"

#include <cctype>

#include <fmt/format.h>

#include "ploxa/common_utils/url/parse.h"

namespace ploxa::common_utils::http {

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && kTokenPunctuation.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass here, unlike in is_visible_ascii, so UTF-8 text is accepted.
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
  }
  return true;
}

bool is_visible_ascii(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte >= 0x7f) return false;
  }
  return true;
}

std::optional<std::string> utf8_error(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    std::uint32_t min = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2, min = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3, min = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4, min = 0x10000;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    // Keeps the payload bits of the lead byte: the mask is 0x1f for two bytes, 0x0f for three and
    // 0x07 for four.
    std::uint32_t code = lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= text.size())
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) {
        // k counts the bytes that were good before the bad one: E2 28 at index 0 fails at k = 1
        // and reports 1 byte.
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
      }
      code = (code << 6) | (next & 0x3f);
    }
    // Well-formed bits can still encode a forbidden value. C0 80 decodes to 0, below the two-byte
    // minimum 0x80, and ED A0 80 decodes to the surrogate 0xD800.
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    i += length;
  }
  return std::nullopt;
}

std::string origin_of(const boost::urls::url_view& u) {
  std::string scheme(u.scheme());
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string host(u.encoded_host());
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // An explicit port wins; a scheme with no known default falls back to 443. The scheme is
  // lower-cased before this lookup.
  const auto port = u.has_port() ? u.port_number() : url::default_port(scheme).value_or(443);
  return fmt::format("{}://{}:{}", scheme, host, port);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace ploxa::common_utils::http
