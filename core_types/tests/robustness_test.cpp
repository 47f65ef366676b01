// Damaged server input must come back as an error value, never as a crash or a hang.
#include <gtest/gtest.h>

#include "ploxa/core_types/presence/presence_json.h"
#include "ploxa/core_types/room_json.h"
#include "ploxa/core_types/soup_types_json.h"

namespace ploxa::core_types {
namespace {

// Valid as it stands and mixed on purpose: nested objects, an array for "version" and a number for
// "user_id" lead the damage into different readers.
constexpr const char* kPresence =
    R"({"id":"67e55044-10b1-11ef-8b2c-0242ac120002","audioState":"UIO","joinedAt":5,)"
    R"("devices":{"video":"v","defaults":{"audio":"a"}},"customTracks":{"s":{"kind":"v"}},)"
    R"("permissions":{"hasPresence":true,"canSend":["video"],"canReceive":{"base":)"
    R"({"video":true,"customVideo":{"*":false}},"byUserId":{"u":false}},"canAdmin":true},)"
    R"("browser":{"name":"C","version":[1,2]},"chatMessage":7,"user_id":12})";

constexpr const char* kRoom =
    R"({"roomName":"r","sigAuthz":"t","domainProps":{"api_plan_id":"PLAN_PAID",)"
    R"("max_live_streams":"3"},"roomProps":{"exp":"100","eject_after_elapsed":60},)"
    R"("joinProps":{"u":"n","sro":{"a":1}},"worker":{"workerId":"w","wssUri":"wss://x"},)"
    R"("stun":"a,b","iceConfig":{"iceServers":[{"urls":["turn:x"],"credential":"c"}]},)"
    R"("permissions":{"hasPresence":true}})";

// Every one-byte change and every truncation of a valid text.
template <class Read>
void for_each_damage(std::string_view text, Read read) {
  // Mostly JSON punctuation, which shifts the structure, plus a NUL byte and 0xC3, which opens a
  // two-byte UTF-8 sequence that the ASCII after it cannot complete.
  const char replacements[] = {'"', '{', '[', ']', '}', ',', '0', 'x', '\0', '\xC3'};
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Starts with the empty text at i = 0. With the ten replacements, each position costs eleven
    // reads.
    read(text.substr(0, i));
    for (const char r : replacements) {
      std::string damaged(text);
      damaged[i] = r;
      // The view points into a local string, so read must not keep it after returning.
      read(damaged);
    }
  }
}

TEST(RobustnessTest, DamagedPresenceTextsFailCleanly) {
  // If the undamaged text did not read, the loop would prove nothing.
  ASSERT_TRUE(wire_json::from_text<presence::PresenceData>(kPresence));
  int failures = 0;
  for_each_damage(kPresence, [&](std::string_view text) {
    const auto result = wire_json::from_text<presence::PresenceData>(text);
    // Success is allowed, since some changes leave valid input, such as another letter inside a
    // name. Only a failure has to carry a message.
    if (!result) {
      ++failures;
      EXPECT_FALSE(result.error().message().empty());
    }
  });
  EXPECT_GT(failures, 0);
}

TEST(RobustnessTest, DamagedRoomAnswersFailCleanly) {
  ASSERT_TRUE(room::read_room_lookup_result(kRoom));
  for_each_damage(kRoom, [](std::string_view text) {
    const auto result = room::read_room_lookup_result(text);
    if (!result) {
      EXPECT_FALSE(result.error().message().empty());
    }
  });
}

}  // namespace
}  // namespace ploxa::core_types
