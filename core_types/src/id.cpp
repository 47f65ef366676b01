/*
 * Makes, reads and prints 16-byte ids and the types wrapped around them. `parse` picks a form by
 * the text's length and hands the digits to parse_digits; if no bytes come back, describe_fault
 * scans the text again to word the error. So describe_fault must return a message for whatever
 * `parse` refuses. PeerId reads through Uuid, while CallId takes any text that isn't empty.
 */
#include "ploxa/core_types/id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "ploxa/common_utils/fatal.h"

namespace ploxa::core_types {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses exactly 32 hex digits, skipping hyphens at the given positions only.
std::optional<std::array<std::uint8_t, 16>> parse_digits(std::string_view text, bool hyphenated) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // These four places split the text 8-4-4-4-12, and a hyphen anywhere else fails as a bad
    // digit.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_value(text[i]);
    // The bound must come before the write below, since a 33rd digit would index past the 16
    // bytes.
    if (value < 0 || digit >= 32) return std::nullopt;
    // The first digit of a pair goes to the high half: 'a' gives 0xA0, then '7' gives 0xA7.
    bytes[digit / 2] =
        static_cast<std::uint8_t>(bytes[digit / 2] | (value << ((digit % 2) ? 0 : 4)));
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return bytes;
}

// Says what is wrong with a text that is no UUID: the first bad character, else the
// number of groups, else the first group of the wrong length, else the length.
UuidParseError describe_fault(std::string_view input) {
  std::string_view body = input;
  std::size_t offset = 0;
  bool simple = true;
  // The wrapper is cut off but its length is kept in `offset`, so reported positions count from 1
  // in the whole input: "{g}" has its bad character at 2.
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    offset = 1;
    simple = false;
  } else if (input.starts_with("urn:uuid:")) {
    body = input.substr(9);
    offset = 9;
    simple = false;
  }
  std::size_t hyphens = 0;
  std::array<std::size_t, 4> hyphen_at{};
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto byte = static_cast<unsigned char>(body[i]);
    if (byte == '-') {
      if (hyphens < 4) hyphen_at[hyphens] = i;
      ++hyphens;
    } else if (byte >= 0x80) {
      // Show the whole UTF-8 sequence, not a lone byte.
      std::size_t len = 1;
      while (i + len < body.size() && (static_cast<unsigned char>(body[i + len]) & 0xC0) == 0x80) {
        ++len;
      }
      return {
          fmt::format("invalid character: found `{}` at {}", body.substr(i, len), i + offset + 1)};
    } else if (hex_value(body[i]) < 0) {
      return {fmt::format("invalid character: found `{}` at {}", body[i], i + offset + 1)};
    }
  }
  if (hyphens == 0 && simple) {
    return {fmt::format("invalid length: expected length 32 for simple format, found {}",
                        input.size())};
  }
  // Groups are one more than hyphens: three hyphens report 4 groups. Past this check hyphen_at is
  // fully filled, which the loop below needs.
  if (hyphens != 4) {
    return {fmt::format("invalid group count: expected 5, found {}", hyphens + 1)};
  }
  constexpr std::array<std::size_t, 5> kExpected{8, 4, 4, 4, 12};
  std::size_t start = 0;
  for (std::size_t group = 0; group < 5; ++group) {
    const std::size_t end = group < 4 ? hyphen_at[group] : body.size();
    if (end - start != kExpected[group]) {
      return {fmt::format("invalid group length in group {}: expected {}, found {}", group,
                          kExpected[group], end - start)};
    }
    start = end + 1;
  }
  // Every group is right, so the fault is a character or length the checks above missed.
  return {
      fmt::format("invalid length: expected length 32 for simple format, found {}", input.size())};
}

}  // namespace

Uuid Uuid::new_v4() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // The call may be interrupted or return fewer bytes than asked, so the loop asks for the rest
    // until all 16 are filled.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without entropy no id is safe to hand out; there is no recovery.
      common_utils::fatal(
          fmt::format("could not retrieve random bytes for uuid: {}", std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  // Sets the version to 4 and, in the next line, the variant bits to binary 10: 0xFF becomes 0x4F
  // in byte 6 and 0xBF in byte 8. The other 122 bits stay random.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

result::Result<Uuid, UuidParseError> Uuid::parse(std::string_view text) {
  std::optional<std::array<std::uint8_t, 16>> bytes;
  // 32 is digits alone, 36 has hyphens, 38 adds braces and 45 the nine characters of "urn:uuid:".
  // Other lengths go straight to the error.
  if (text.size() == 32) {
    bytes = parse_digits(text, false);
  } else if (text.size() == 36) {
    bytes = parse_digits(text, true);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    bytes = parse_digits(text.substr(1, 36), true);
  } else if (text.size() == 45 && text.starts_with("urn:uuid:")) {
    bytes = parse_digits(text.substr(9), true);
  }
  if (bytes) return Uuid(*bytes);
  return describe_fault(text);
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Output is lower case with hyphens and no wrapper, whatever form was parsed, so equal ids
    // print alike.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0x0F]);
  }
  return out;
}

result::Result<PeerId, UuidParseError> PeerId::from_str(std::string_view text) {
  auto parsed = Uuid::parse(text);
  if (!parsed) return std::move(parsed).error();
  return PeerId(*parsed);
}

std::string PeerId::debug_string() const {
  return "PeerId(" + to_string() + ")";
}

std::optional<CallId> CallId::from_str(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return CallId(std::string(text));
}

}  // namespace ploxa::core_types

std::size_t std::hash<ploxa::core_types::Uuid>::operator()(
    const ploxa::core_types::Uuid& uuid) const noexcept {
  std::size_t seed = 0;
  // Equal ids have equal bytes and so equal hashes; the unsigned arithmetic may wrap, which is
  // well defined.
  for (const auto byte : uuid.bytes()) seed = seed * 131 + byte;
  return seed;
}
