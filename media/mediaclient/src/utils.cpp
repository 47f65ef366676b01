/*
 * Splits text at a delimiter and joins numbers with one.
 */
#include "ploxa/mediaclient/utils.h"

namespace ploxa::mediaclient::Utils {

std::vector<std::string> split(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Empty pieces in the middle are kept but a trailing one is not: "a,,b," gives "a", "" and "b".
  // Empty text gives none.
  while (start < text.size()) {
    std::size_t end = text.find(delimiter, start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string join(const std::vector<std::uint32_t>& values, char delimiter) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += delimiter;
    text += std::to_string(values[i]);
  }
  return text;
}

}  // namespace ploxa::mediaclient::Utils
