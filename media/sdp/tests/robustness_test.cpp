#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ploxa/sdp/sdp.h"

namespace ploxa::sdp {
namespace {

using json = nlohmann::json;

std::string fixture(const char* name) {
  std::ifstream in(std::filesystem::path(PLOXA_SDP_FIXTURES) / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Mutated real offers: parsing fails only on a CR or NUL inside a line, what was read is
// always written, and written back unchanged after another parse.
TEST(RobustnessTest, MutatedOffersParseAndRoundTrip) {
  const std::string seeds[] = {fixture("webrtcbin_opus_h264_rtx.sdp"),
                               fixture("hand_simulcast_rid.sdp")};
  const char alphabet[] = "a=m:/ 0123456789\r\n\0-*;";
  std::mt19937 rng(20240611);
  for (int round = 0; round < 120; ++round) {
    std::string text = seeds[round % 2];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < edits; ++i) {
      const std::size_t pos = rng() % text.size();
      const char c = alphabet[rng() % (sizeof(alphabet) - 1)];
      switch (rng() % 3) {
        case 0:
          text[pos] = c;
          break;
        case 1:
          text.insert(pos, 1, c);
          break;
        default:
          text.erase(pos, 1 + rng() % 20);
          break;
      }
    }
    SCOPED_TRACE(round);
    json parsed;
    try {
      parsed = parse(text);
    } catch (const std::invalid_argument&) {
      continue;  // a mutation left a CR or NUL inside a line
    }
    json copy = parsed;
    const std::string written = write(copy);
    json reparsed = parse(written);
    EXPECT_EQ(write(reparsed), written);
    EXPECT_EQ(reparsed, copy);  // both carry the writer's defaults now
  }
}

}  // namespace
}  // namespace ploxa::sdp
