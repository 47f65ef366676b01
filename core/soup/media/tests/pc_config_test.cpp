/*
 * Checks how two kinds of ICE configuration are read from JSON: the override a host supplies, and
 * the answer of the SFU's ICE service. The override is read from a parsed value and its refusals
 * are plain texts compared in full, while the service answer is read from raw text and its errors
 * are matched by a part. A last test runs both readers over a directory of sample inputs.
 */
#include "ploxa/soup/media/pc_config.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ploxa::soup::media {
namespace {

// The texts are compared whole, so rewording a message in the reader breaks this test.
TEST(UserOverrideIceConfigTest, RefusalTexts) {
  struct Case {
    const char* label;
    const char* json;
    const char* error;
  };
  // The unknown keys are given as zeta then alpha but named as alpha then zeta: the message lists
  // them sorted, independent of the input's order. Placement names must match in case as well.
  const std::vector<Case> cases = {
      {"not an object", "[1]", "IceConfig is not an object"},
      {"unknown key", R"({"iceServers":[],"zeta":1,"alpha":2})",
       R"(Object contains unknown keys: ["alpha", "zeta"]. Allowed keys: ["placement", "iceServers"])"},
      // The policy comes from the room's ICE answer; the host's was taken and won over it.
      {"a transport policy", R"({"iceServers":[],"iceTransportPolicy":"relay"})",
       R"(Object contains unknown keys: ["iceTransportPolicy"]. Allowed keys: ["placement", "iceServers"])"},
      {"numeric placement", R"({"placement":2,"iceServers":[]})", "Number(2) is not a string"},
      {"placement in other case", R"({"placement":"Front","iceServers":[]})",
       R"("Front" is not one of 'replace', 'back', 'front')"},
      {"servers missing", R"({"placement":"back"})", "iceServers key is missing"},
      {"servers an object", R"({"iceServers":{"urls":[]}})", "iceServers must be an array"},
      {"bad entry", R"({"iceServers":[5]})", "IceServers is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = UserOverrideIceConfig::try_from(nlohmann::json::parse(c.json));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

// A missing placement stays empty in the result instead of being turned into one of the three
// values, so the reader's caller can tell an omitted placement from a chosen one.
TEST(UserOverrideIceConfigTest, Reads) {
  struct Case {
    const char* label;
    const char* json;
    std::optional<IceConfigPlacement> placement;
  };
  const std::vector<Case> cases = {
      {"no placement", R"({"iceServers":[{"urls":["stun:127.0.0.1"]}]})", std::nullopt},
      {"replace", R"({"placement":"replace","iceServers":[{"urls":["stun:127.0.0.1"]}]})",
       IceConfigPlacement::Replace},
      {"back", R"({"placement":"back","iceServers":[{"urls":["stun:127.0.0.1"]}]})",
       IceConfigPlacement::Back},
      {"front", R"({"placement":"front","iceServers":[{"urls":["stun:127.0.0.1"]}]})",
       IceConfigPlacement::Front},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = UserOverrideIceConfig::try_from(nlohmann::json::parse(c.json));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->placement, c.placement);
    ASSERT_EQ(read->ice_servers.size(), 1u);
    EXPECT_EQ(read->ice_servers[0].urls, std::vector<std::string>{"stun:127.0.0.1"});
  }
}

// Credentials and transport policy must survive the reading, as a TURN server and a relay-only
// policy are of no use without them. The two adjacent literals form one JSON text.
TEST(SfuIceConfigTest, ReadsTheServiceAnswer) {
  auto read = read_sfu_ice_config(
      R"({"iceConfig":{"iceServers":[{"urls":["turn:127.0.0.1"],"username":"u","credential":"c"}],)"
      R"("iceTransportPolicy":"relay"},"ttl":60})");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->ice_config.ice_transport_policy, "relay");
  ASSERT_EQ(read->ice_config.ice_servers.size(), 1u);
  EXPECT_EQ(read->ice_config.ice_servers[0].credential, "c");

  auto missing = read_sfu_ice_config(R"({"ttl":60})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("missing field `iceConfig`"), std::string::npos);
  // This text is valid JSON of the wrong shape, so it gets past the parser and must be refused by
  // the check for an object.
  auto not_object = read_sfu_ice_config("[]");
  ASSERT_FALSE(not_object);
  EXPECT_NE(not_object.error().to_string().find("struct SfuIceConfig"), std::string::npos)
      << not_object.error().to_string();
}

// The results are thrown away on purpose: either outcome is fine for an input, as long as neither
// reader throws or crashes on it.
TEST(SfuIceConfigTest, CorpusReadsWithoutFault) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PLOXA_SOUP_MEDIA_CORPUS)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    (void)read_sfu_ice_config(text.str());
    // With exceptions turned off, text that is not JSON gives a discarded value. Such a value is
    // kept from the override reader, which works on parsed JSON only.
    const auto value = nlohmann::json::parse(text.str(), nullptr, false);
    if (!value.is_discarded()) (void)UserOverrideIceConfig::try_from(value);
    ++files;
  }
  // Without this an empty directory would let the test pass with nothing read.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace ploxa::soup::media
