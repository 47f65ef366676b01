/*
 * Parses and joins URLs by rewriting the text into a normal form first and letting Boost.URL parse
 * the result. Schemes with a default port get their authority and path normalized; for others the
 * parts are only percent-encoded. join_url() sends references with their own scheme or authority
 * back through parse_url() and resolves the rest against the base. Failures travel up as
 * UrlErrorKind values, which describe() puts into words. Hiding credentials works on the raw text,
 * without parsing.
 */
#include "ploxa/common_utils/url/parse.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include <unicode/uidna.h>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include "url/text.h"

namespace ploxa::common_utils::url {
namespace {

namespace urls = boost::urls;

// An absent part differs from an empty one: "a?" has an empty query and "a" has none, and
// join_parts() writes the '?' back only for the first.
struct SplitUrl {
  std::string hier;  // everything before '?' and '#'
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

SplitUrl split_query_fragment(std::string_view rest) {
  SplitUrl out;
  // The fragment must be cut off before the query, because a '?' after the '#' belongs to the
  // fragment: "p#a?b" has the fragment "a?b" and no query.
  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    out.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    out.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  out.hier = std::string(rest);
  return out;
}

std::string join_parts(std::string head, const SplitUrl& parts) {
  if (parts.query) head += "?" + encode_component(*parts.query, Component::Query);
  if (parts.fragment) head += "#" + encode_component(*parts.fragment, Component::Query);
  return head;
}

// WHATWG IPv4 number: decimal, 0x-hex or 0-octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // The prefix picks the base: "0x10" is 16, "010" is 8 and "10" is 10. A bare "0x" has no digits
  // left and counts as 0.
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    // One digit lookup serves all three bases, so a digit too large for its base is refused here;
    // "08" fails because 8 is no octal digit.
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Checking after every digit keeps the 64-bit value from wrapping, however long the text is.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return value;
}

// Decides whether a host has to be an IPv4 address, judging only the last label after dropping one
// trailing dot. "1.a" stays a name, while "a.1" goes to parse_ipv4() and is refused there. An
// all-digit label counts even if it is no valid number, so "08" is refused as well and does not
// pass as a domain name.
bool ends_in_a_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const auto dot = host.rfind('.');
  const auto last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  return digits || parse_ipv4_number(last).has_value();
}

errors::Result<std::string, UrlErrorKind> parse_ipv4(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::vector<std::uint64_t> numbers;
  for (const auto& part : split(host, '.')) {
    auto number = parse_ipv4_number(part);
    if (!number) return errors::fail(UrlErrorKind::InvalidIpv4Address);
    numbers.push_back(*number);
  }
  if (numbers.empty() || numbers.size() > 4) return errors::fail(UrlErrorKind::InvalidIpv4Address);
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return errors::fail(UrlErrorKind::InvalidIpv4Address);
  }
  const std::size_t free_bytes = 5 - numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * free_bytes))) {
    return errors::fail(UrlErrorKind::InvalidIpv4Address);
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xff) + "." + std::to_string((address >> 16) & 0xff) +
         "." + std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// A host in its ASCII form by UTS #46 as URLs use it: non-transitional, joiners and bidi
// rules checked, "xn--" labels decoded and checked too; hyphen placement and DNS lengths are not
// checked, nor the STD3 character rules (the forbidden characters are refused afterwards).
// Text that is not UTF-8 or names no valid international domain is refused.
errors::Result<std::string, UrlErrorKind> to_ascii_host(std::string_view host) {
  // Opened once, on first use, and kept for the life of the process. If opening fails the pointer
  // stays null and every conversion returns IdnaError.
  static UIDNA* const converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  // The converter reports these conditions in info.errors whatever the options are, so they are
  // masked out of the result below.
  constexpr std::uint32_t kNotChecked =
      UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // The size limit also keeps the casts to 32-bit lengths below in range.
  if (converter == nullptr || host.size() > 4096) return errors::fail(UrlErrorKind::IdnaError);
  std::string out(host.size() * 4 + 64, '\0');
  // The second attempt is only for a buffer that was too small: the converter then reports the
  // length it needs, and one more byte is added for the terminating NUL. Other errors leave the
  // loop at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(converter, host.data(), static_cast<std::int32_t>(host.size()),
                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kNotChecked) != 0) break;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return errors::fail(UrlErrorKind::IdnaError);
}

// Whether a host goes through the conversion: one with non-ASCII characters or an "xn--" label
// (any case); any other is only lower-cased.
bool needs_idna(std::string_view host) {
  if (std::any_of(host.begin(), host.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return true;
  }
  for (const auto& label : split(host, '.')) {
    if (label.size() >= 4 && to_lower(label.substr(0, 4)) == "xn--") return true;
  }
  return false;
}

// Turns a host into the one form used in the normalized URL. The order matters: decoding and
// conversion can both produce characters that were not visible before, so the forbidden list and
// the IPv4 test must look at their output. "%2F" decodes to a slash that is refused, and
// full-width digits convert to ASCII ones that may form an IPv4 address.
errors::Result<std::string, UrlErrorKind> normalize_host(std::string_view host) {
  if (host.empty()) return errors::fail(UrlErrorKind::EmptyHost);
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']')
      return errors::fail(UrlErrorKind::InvalidIpv6Address);
    auto address = urls::parse_ipv6_address(host.substr(1, host.size() - 2));
    if (!address) return errors::fail(UrlErrorKind::InvalidIpv6Address);
    // Printing the parsed address gives its different spellings one text: "[0:0:0:0:0:0:0:1]"
    // becomes "[::1]".
    return "[" + address->to_string() + "]";
  }
  // Hosts are percent-decoded before anything else looks at them: "ex%41mple.com" names
  // example.com, and a '%' left after decoding is refused below.
  const std::string decoded = percent_decode(host);
  // From here on the view points into a local string, first decoded and later converted, so both
  // must stay alive and unchanged until the end.
  host = decoded;
  std::string converted;
  if (needs_idna(host)) {
    // The converter reads up to a NUL: what follows one must not vanish unchecked.
    if (host.find('\0') != std::string_view::npos)
      return errors::fail(UrlErrorKind::InvalidDomainCharacter);
    auto ascii = to_ascii_host(host);
    if (!ascii) return errors::fail(ascii.error());
    converted = std::move(*ascii);
    host = converted;
    // The conversion can remove everything, for example from a host made only of soft hyphens,
    // which the first check for an empty host does not see.
    if (host.empty()) return errors::fail(UrlErrorKind::EmptyHost);
  }
  constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return errors::fail(UrlErrorKind::IdnaError);  // never after conversion
    if (byte < 0x20 || byte == 0x7f || forbidden.find(c) != std::string_view::npos) {
      return errors::fail(UrlErrorKind::InvalidDomainCharacter);
    }
  }
  std::string lowered = to_lower(host);
  if (ends_in_a_number(lowered)) return parse_ipv4(lowered);
  return lowered;
}

// Host and port of a special URL's authority, validated; the port is dropped when it is
// the scheme's default.
errors::Result<std::string, UrlErrorKind> normalize_authority(std::string_view scheme,
                                                              std::string_view authority) {
  std::string userinfo;
  // The last '@' ends the user information, so in "a@b@host" the host is "host" and "a@b" comes
  // before it.
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    userinfo = encode_component(authority.substr(0, at), Component::Userinfo) + "@";
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::optional<std::string_view> port_text;
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  // A colon inside brackets is part of an IPv6 address. In "[::1]" the last colon stands before
  // the ']' and starts no port; in "[::1]:80" it stands after it.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  auto normal_host = normalize_host(host);
  if (!normal_host) return errors::fail(normal_host.error());
  std::string out = userinfo + *normal_host;
  // An empty port, as in "host:", is accepted and the colon dropped.
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char c : *port_text) {
      if (!std::isdigit(static_cast<unsigned char>(c)))
        return errors::fail(UrlErrorKind::InvalidPort);
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing after each digit keeps the number from overflowing. Leading zeros do no harm:
      // "0080" is 80.
      if (port > 65535) return errors::fail(UrlErrorKind::InvalidPort);
    }
    if (default_port(scheme) != port) out += ":" + std::to_string(port);
  }
  return out;
}

// Removes "." and ".." segments (also in their percent-encoded spellings).
std::string remove_dot_segments(std::string_view path) {
  // A path without a leading slash comes back unchanged. That includes the empty path, for which
  // normalize_special() puts in "/" itself.
  if (path.empty() || path.front() != '/') return std::string(path);
  auto is_dot = [](std::string_view s) { return s == "." || to_lower(s) == "%2e"; };
  auto is_dot_dot = [](std::string_view s) {
    const auto l = to_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
  };
  const auto segments = split(path.substr(1), '/');
  std::vector<std::string> out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (is_dot_dot(segments[i])) {
      // A ".." at the root has nothing to remove and is ignored, so "/../a" becomes "/a".
      if (!out.empty()) out.pop_back();
      // A dot segment at the end leaves an empty segment behind to keep the trailing slash:
      // "/a/b/.." becomes "/a/", not "/a".
      if (last) out.emplace_back();
    } else if (is_dot(segments[i])) {
      if (last) out.emplace_back();
    } else {
      out.push_back(segments[i]);
    }
  }
  std::string result;
  for (const auto& segment : out) result += "/" + segment;
  return result.empty() ? "/" : result;
}

errors::Result<std::string, UrlErrorKind> normalize_special(std::string_view scheme,
                                                            std::string rest) {
  // Backslashes count as slashes only up to the query or fragment; after that they are ordinary
  // text and stay as they are.
  const auto hier_end = std::min(rest.find_first_of("?#"), rest.size());
  for (std::size_t i = 0; i < hier_end; ++i) {
    if (rest[i] == '\\') rest[i] = '/';
  }
  const auto start = std::min(rest.find_first_not_of('/'), rest.size());
  std::string_view after_slashes = std::string_view(rest).substr(start);
  const auto authority_end = std::min(after_slashes.find_first_of("/?#"), after_slashes.size());
  auto authority = normalize_authority(scheme, after_slashes.substr(0, authority_end));
  if (!authority) return errors::fail(authority.error());
  const auto parts = split_query_fragment(after_slashes.substr(authority_end));
  std::string path = remove_dot_segments(encode_component(parts.hier, Component::Path));
  if (path.empty()) path = "/";
  return join_parts(std::string(scheme) + "://" + *authority + path, parts);
}

std::optional<std::size_t> scheme_length(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') return i;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string_view describe(UrlErrorKind kind) noexcept {
  // Indexed by the numeric value of the enum, so the texts must keep the order of UrlErrorKind and
  // cover every value.
  static constexpr std::array<std::string_view, 10> kTexts = {
      "empty host",
      "invalid international domain name",
      "invalid port number",
      "invalid IPv4 address",
      "invalid IPv6 address",
      "invalid domain character",
      "relative URL without a base",
      "relative URL with a cannot-be-a-base base",
      "a cannot-be-a-base URL doesn't have a host to set",
      "URLs more than 4 GB are not supported"};
  return kTexts[static_cast<std::size_t>(kind)];
}

bool is_special_scheme(std::string_view scheme) noexcept {
  // "file" counts as special here although it has no default port. parse_url() and join_url() test
  // default_port() instead, so they handle "file" like the non-special schemes.
  return scheme == "file" || default_port(scheme).has_value();
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

errors::Result<urls::url, UrlErrorKind> parse_url(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max())
    return errors::fail(UrlErrorKind::Overflow);
  std::string input = strip_url_whitespace(text);
  const auto colon = scheme_length(input);
  if (!colon) return errors::fail(UrlErrorKind::RelativeUrlWithoutBase);
  const std::string scheme = to_lower(std::string_view(input).substr(0, *colon));
  std::string rest = input.substr(*colon + 1);
  std::string normal;
  if (default_port(scheme)) {
    auto special = normalize_special(scheme, std::move(rest));
    if (!special) return errors::fail(special.error());
    normal = std::move(*special);
  } else {
    const auto parts = split_query_fragment(rest);
    // Boost.URL 1.81 stops a debug build on an empty path followed by a query or fragment
    // ("a:?", "l:#"), so such a URL never reaches it.
    if (parts.hier.empty() && (parts.query || parts.fragment)) {
      return errors::fail(UrlErrorKind::InvalidDomainCharacter);
    }
    normal = join_parts(scheme + ":" + encode_component(parts.hier, Component::Opaque), parts);
  }
  // Boost.URL has the last word on the normalized text; whatever it still refuses is reported as
  // an invalid domain character.
  auto parsed = urls::parse_uri(normal);
  if (!parsed) return errors::fail(UrlErrorKind::InvalidDomainCharacter);
  // The parse result only refers to the characters of normal, which ends with this function, so
  // the returned url takes its own copy.
  return urls::url(*parsed);
}

errors::Result<urls::url, UrlErrorKind> join_url(const urls::url& base,
                                                 std::string_view reference) {
  std::string ref = strip_url_whitespace(reference);
  if (scheme_length(ref)) return parse_url(ref);
  // A base like "mailto:x" has neither an authority nor a rooted path to resolve against. Even a
  // reference that is only a fragment is refused for it.
  if (!base.has_authority() && !base.encoded_path().starts_with("/")) {
    return errors::fail(UrlErrorKind::RelativeUrlWithCannotBeABaseBase);
  }
  const bool special = default_port(base.scheme()).has_value();
  if (special) {
    const auto hier_end = std::min(ref.find_first_of("?#"), ref.size());
    for (std::size_t i = 0; i < hier_end; ++i) {
      if (ref[i] == '\\') ref[i] = '/';
    }
  }
  // Such a reference takes only the scheme from the base. Going through parse_url() gives its new
  // host the same normalization and checks as any other.
  if (ref.starts_with("//")) return parse_url(std::string(base.scheme()) + ":" + ref);
  const auto parts = split_query_fragment(ref);
  // The parsed view points into this text, which must outlive it.
  const std::string encoded = join_parts(encode_component(parts.hier, Component::Path), parts);
  auto relative = urls::parse_relative_ref(encoded);
  if (!relative) return errors::fail(UrlErrorKind::RelativeUrlWithoutBase);
  urls::url joined;
  if (!urls::resolve(base, *relative, joined))
    return errors::fail(UrlErrorKind::RelativeUrlWithoutBase);
  if (special) joined.set_encoded_path(remove_dot_segments(joined.encoded_path()));
  return joined;
}

std::string encode_path_segment(std::string_view text) {
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  return encode_component(text, Component::Segment);
}

std::string encode_path_keep_escapes(std::string_view text) {
  return encode_component(text, Component::Path);
}

std::string redact_credentials(std::string_view url_text) {
  const auto scheme_end = url_text.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url_text);
  const auto start = scheme_end + 3;
  // The search ends at the first '/', '?' or '#', so an '@' in a path or query is not taken for
  // the end of credentials.
  const auto end = std::min(url_text.find_first_of("/?#", start), url_text.size());
  const auto at = url_text.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url_text);
  return std::string(url_text.substr(0, start)) + "***" + std::string(url_text.substr(start + at));
}

}  // namespace ploxa::common_utils::url
