/*
 * Formats errors and the quoted text that goes into their messages. `debug_quote` walks its input
 * one UTF-8 sequence at a time, using `utf8_length` to decode and `needs_unicode_escape` to choose
 * between copying a character and escaping it. `one_of` words the list of names for "expected ..."
 * messages. The functions keep no state between calls.
 */
#include "ploxa/wire_json/error.h"

#include <utility>

#include <fmt/format.h>

namespace ploxa::wire_json {

std::string Error::to_string() const {
  if (line_ == 0) return message_;
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

std::string Error::debug_string() const {
  return fmt::format("Error({}, line: {}, column: {})", debug_quote(message_), line_, column_);
}

namespace {

// Length of the UTF-8 sequence starting at `text[i]`, or 0 when it is not valid.
std::size_t utf8_length(std::string_view text, std::size_t i, char32_t& code) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
  // continuation byte such as 0x80 matches no pattern and gives 0.
  std::size_t len = b0 < 0x80         ? 1
                    : (b0 >> 5) == 6  ? 2
                    : (b0 >> 4) == 14 ? 3
                    : (b0 >> 3) == 30 ? 4
                                      : 0;
  // The bounds check must come before the loop, which reads up to `i + len - 1`.
  if (len == 0 || i + len > text.size()) return 0;
  // The mask strips the length bits: 0x1F, 0x0F or 0x07 for two, three or four bytes. For C3 A9
  // this leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
  code = len == 1 ? b0 : b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  return len;
}

// Characters written as \u{...} inside quotes: controls, invisible format characters,
// private use, and combining marks (they would attach to the quote or the previous
// character). The common ranges, not the full Unicode tables.
bool needs_unicode_escape(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00, 0x1F},       {0x7F, 0x9F},       {0xAD, 0xAD},     {0x300, 0x36F},   {0x483, 0x489},
      {0x591, 0x5BD},     {0x610, 0x61A},     {0x64B, 0x65F},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
      {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F}, {0x20D0, 0x20FF}, {0xD800, 0xDFFF},
      {0xE000, 0xF8FF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB},
      {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF}};
  for (const auto& [first, last] : kRanges) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // There is no increment in the header because each pass advances by what it consumed: one byte
  // when invalid, the whole sequence otherwise.
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    std::size_t len = utf8_length(text, i, code);
    if (len == 0) {  // not UTF-8: show the byte
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      // Skipping just one byte lets decoding resume at the next one, so a broken sequence does not
      // swallow the valid character after it.
      ++i;
      continue;
    }
    switch (code) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (needs_unicode_escape(code)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code));
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

// An empty list gives an empty string, so a caller that may have no names has to word that case
// itself.
std::string one_of(const std::string_view* names, std::size_t count) {
  switch (count) {
    case 0:
      return {};
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

}  // namespace ploxa::wire_json
