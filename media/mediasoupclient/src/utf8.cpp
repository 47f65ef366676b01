#include <cstdint>

#include "ploxa/mediasoupclient/error.h"

namespace ploxa::mediasoupclient {
namespace {

bool is_continuation(std::uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// Allowed range of the second byte of a sequence led by `lead` (overlong forms, surrogates
// and code points above U+10FFFF are invalid).
bool second_byte_ok(std::uint8_t lead, std::uint8_t byte) {
  if (lead == 0xE0) return byte >= 0xA0 && byte <= 0xBF;
  if (lead == 0xED) return byte >= 0x80 && byte <= 0x9F;
  if (lead == 0xF0) return byte >= 0x90 && byte <= 0xBF;
  if (lead == 0xF4) return byte >= 0x80 && byte <= 0x8F;
  return is_continuation(byte);
}

std::size_t sequence_width(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::optional<Utf8Error> check_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t width = sequence_width(bytes[i]);
    if (width == 0) {
      return Utf8Error{i, 1};
    }
    // Byte `k` of the sequence: missing means the text ended inside it, wrong means the
    // invalid part is the `k` bytes before it.
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= text.size()) {
        return Utf8Error{i, std::nullopt};
      }
      bool ok = k == 1 ? second_byte_ok(bytes[i], bytes[i + k]) : is_continuation(bytes[i + k]);
      if (!ok) {
        return Utf8Error{i, static_cast<std::uint8_t>(k)};
      }
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace ploxa::mediasoupclient
