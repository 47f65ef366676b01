/*
 * Cleans up presence updates and describes them for logs. The display name of a present
 * participant is percent-decoded to bytes, and the bytes are then made valid UTF-8, with
 * replacement characters for what cannot be read.
 */
#include "ploxa/call_manager/state/presence.h"

#include <cstdint>

namespace ploxa::call_manager::state {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at `i`, or 0.
std::size_t utf8_sequence(const std::string& s, std::size_t i) {
  // The cast to unsigned keeps bytes from 0x80 up from turning negative where char is signed.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  std::size_t len = 0;
  std::uint32_t min = 0;
  std::uint32_t cp = 0;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this length, which exposes overlong forms: C0 AF
    // yields 0x2F, below 0x80, and is rejected. C3 A9 yields 0xE9 and passes.
    len = 2, min = 0x80, cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Surrogates and values above 0x10FFFF fit the bit pattern but are not valid UTF-8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string percent_decode_utf8_lossy(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two more characters after the sign. An incomplete or non-hex escape such as "%4" or
    // "%zz" is copied literally, and "+" is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = utf8_sequence(bytes, i);
    if (len == 0) {
      // Writes U+FFFD and moves on by one byte only, so E2 82 41 becomes two replacement
      // characters followed by "A".
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes, i, len);
      i += len;
    }
  }
  return out;
}

// Should run once per update, since a second pass would decode again: "%2541" becomes "%41", then
// "A".
void PresenceUpdate::preprocess() {
  auto* present = std::get_if<Present>(&value);
  if (present == nullptr || !present->presence.name) return;
  present->presence.name = percent_decode_utf8_lossy(*present->presence.name);
}

std::string PresenceUpdate::debug_string() const {
  if (const auto* present = std::get_if<Present>(&value)) {
    return "Present(" + core_types::presence::debug_string(present->presence) + ")";
  }
  return "Left(" + std::get<Left>(value).peer_id.debug_string() + ")";
}

}  // namespace ploxa::call_manager::state
