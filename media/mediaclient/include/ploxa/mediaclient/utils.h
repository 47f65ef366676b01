// Text helpers of the local SDP utilities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ploxa::mediaclient::Utils {

// Pieces between delimiters; a trailing delimiter adds no empty piece, "" gives none.
[[nodiscard]] std::vector<std::string> split(const std::string& text, char delimiter);
[[nodiscard]] std::string join(const std::vector<std::uint32_t>& values, char delimiter);

}  // namespace ploxa::mediaclient::Utils
