/*
 * Masks secrets in text, keeping just enough to recognise the value. Plain secrets vanish whole,
 * long tokens keep a short prefix, and URLs lose their user info or, for streams, also the last
 * path segment and the query.
 */
#include "ploxa/common_utils/log/redact.h"

namespace ploxa::common_utils::log {
namespace {

constexpr std::string_view kRedacted = "<redacted>";
constexpr std::size_t kTokenShownChars = 4;
constexpr std::size_t kTokenMinLength = 12;

// Where the authority of `url` starts and ends; npos when the URL has no "://".
std::pair<std::size_t, std::size_t> authority_bounds(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {std::string_view::npos, std::string_view::npos};
  const auto start = scheme_end + 3;
  auto end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  return {start, end};
}

}  // namespace

std::string redact_secret(std::string_view secret) {
  return secret.empty() ? std::string() : std::string(kRedacted);
}

// A 12-character "abcdefghijkl" becomes "abcd" plus an ellipsis; with 11 characters, four would
// reveal too much, so all of it is hidden.
std::string redact_token(std::string_view token) {
  if (token.size() < kTokenMinLength) return redact_secret(token);
  std::string shown;
  for (char c : token.substr(0, kTokenShownChars)) {
    if (static_cast<unsigned char>(c) >= 0x80) break;  // never cut a multi-byte character
    shown.push_back(c);
  }
  return shown + "\u2026";
}

std::string redact_url_userinfo(std::string_view url) {
  const auto [start, end] = authority_bounds(url);
  if (start == std::string_view::npos) return std::string(url);
  const auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += kRedacted;
  out += url.substr(start + at);
  return out;
}

std::string redact_stream_url(std::string_view url) {
  std::string out = redact_url_userinfo(url);
  // Measured on `out`, since masking the user info shifts the offsets.
  const auto [start, end] = authority_bounds(out);
  if (start == std::string_view::npos) return redact_secret(url);  // not a URL: all secret
  const auto query = out.find_first_of("?#", end);
  if (query != std::string::npos) out.erase(query);
  const auto last_slash = out.rfind('/');
  if (last_slash != std::string::npos && last_slash >= end && last_slash + 1 < out.size()) {
    out.replace(last_slash + 1, std::string::npos, kRedacted);
  }
  if (query != std::string::npos) out += "?<redacted>";
  return out;
}

}  // namespace ploxa::common_utils::log
