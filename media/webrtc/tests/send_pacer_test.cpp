// The video's pacing: when each packet of a burst may leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "send_pacer.h"

namespace ploxa::webrtc {
namespace {

TEST(SendPacerTest, ABurstLeavesSpreadAtAMultipleOfTheEstimate) {
  struct Case {
    const char* name;
    std::optional<double> estimate_bps;
    int packets;                // of 1250 bytes, all ready at 0
    std::int64_t last_leaves;   // when the last one may leave
  };
  // 1250 bytes at 1.5 times 1 Mbit/s: 6666 µs each.
  const std::vector<Case> cases = {
      {"no estimate yet: at once", std::nullopt, 10, 0},
      {"a frame of ten packets: over 60 ms", 1e6, 10, 59'994},
      // 200 ms of backlog, then each leaves as soon as the one before it.
      {"a key frame far over the estimate: held no more than 200 ms", 1e5, 40, 200'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendPacer pacer;
    std::int64_t at = 0;
    for (int i = 0; i < c.packets; ++i) {
      const std::int64_t previous = at;
      at = pacer.departure_us(0, 1250, c.estimate_bps);
      EXPECT_GE(at, previous);
    }
    EXPECT_EQ(at, c.last_leaves);
  }
}

TEST(SendPacerTest, PacketsHandedOverAsTheOneBeforeLeavesAreHeldNoMoreThan200Ms) {
  // A key frame sent as single packets had its tail held for seconds: its caller's thread,
  // held for each packet, handed the next over only as the one before left, and each counted
  // its 200 ms from then.
  struct Case {
    const char* name;
    double estimate_bps;
    int packets;  // of 1250 bytes; the first ready at 0
    std::int64_t last_leaves_by;
  };
  // Each packet reaches the pacer 0.1 ms after the one before left.
  const std::vector<Case> cases = {
      {"within the bound: paced at 1.5 times the estimate", 1e6, 10, 9 * 6'766},
      {"a key frame far over the estimate", 1e5, 40, 200'000 + 40 * 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendPacer pacer;
    std::int64_t now = 0;
    std::int64_t at = 0;
    for (int i = 0; i < c.packets; ++i) {
      at = pacer.departure_us(now, 1250, c.estimate_bps);
      EXPECT_GE(at, now);
      now = at + 100;
    }
    EXPECT_LE(at, c.last_leaves_by);
    EXPECT_GE(at, c.last_leaves_by - c.packets * 100);
  }
}

TEST(SendPacerTest, AnIdlePacerSavesNoCredit) {
  SendPacer pacer;
  EXPECT_EQ(pacer.departure_us(0, 1250, 1e6), 0);
  // A second later, a burst: its second packet still waits its turn.
  EXPECT_EQ(pacer.departure_us(1'000'000, 1250, 1e6), 1'000'000);
  EXPECT_EQ(pacer.departure_us(1'000'000, 1250, 1e6), 1'006'666);
}

}  // namespace
}  // namespace ploxa::webrtc
