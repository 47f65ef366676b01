/*
 * Renders floating-point numbers and UUID bytes as JSON values.
 */
#include "ploxa/user_facing/user_facing.h"

#include <cmath>

namespace ploxa::user_facing {

nlohmann::json as_user_facing(double value) {
  // The value itself becomes null here, not just its dumped text.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

nlohmann::json uuid_as_user_facing(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Two digits per byte, so hyphens before bytes 4, 6, 8 and 10 follow digits 8, 12, 16 and 20.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace ploxa::user_facing
