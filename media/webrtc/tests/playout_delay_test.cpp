// The playout target on a simulated link: 20 ms audio packets sent in time, each held by the
// path for a fixed delay plus random jitter, in order or not.
#include "playout_delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;
using Clock = PlayoutDelay::Clock;

struct PathPhase {
  std::chrono::milliseconds length;
  int base_ms;
  int jitter_ms;
  bool reorder;
};

struct PathCase {
  const char* label;
  std::vector<PathPhase> phases;
  std::uint32_t first_rtp;
  std::chrono::milliseconds floor;
  std::chrono::milliseconds lowest;  // the final target's bounds
  std::chrono::milliseconds highest;
  int most_changes;
};

// Feeds the phases' packets in order of arrival; answers how often the target changed.
int feed(PlayoutDelay& delay, const PathCase& c) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  struct Packet {
    Clock::time_point arrival;
    std::uint32_t rtp;
  };
  std::vector<Packet> packets;
  const Clock::time_point start{};
  Clock::time_point sent = start + 1s;
  Clock::time_point last_arrival = start;
  std::uint32_t rtp = c.first_rtp;
  for (const auto& phase : c.phases) {
    for (int i = 0; i < phase.length / 20ms; ++i) {
      const auto hold =
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(
              phase.base_ms + share(random) * phase.jitter_ms));
      auto arrival = sent + hold;
      if (!phase.reorder) arrival = std::max(arrival, last_arrival);
      last_arrival = std::max(last_arrival, arrival);
      packets.push_back({arrival, rtp});
      sent += 20ms;
      rtp += 960;
    }
  }
  std::stable_sort(packets.begin(), packets.end(),
                   [](const Packet& a, const Packet& b) { return a.arrival < b.arrival; });
  int changes = 0;
  for (const auto& p : packets) {
    if (delay.on_packet(p.arrival, p.rtp, 48000)) ++changes;
  }
  return changes;
}

TEST(PlayoutDelayTest, TheTargetCoversTheDelayVariationOfThePath) {
  const std::vector<PathCase> cases = {
      {"a steady path keeps the floor", {{20s, 30, 0, false}}, 0, 40ms, 40ms, 40ms, 0},
      {"a steady path across the RTP clock's wrap",
       {{20s, 30, 0, false}},
       0xffffffffU - 960 * 100,
       40ms,
       40ms,
       40ms,
       0},
      {"10 to 70 ms in order", {{20s, 10, 60, false}}, 0, 40ms, 70ms, 100ms, 6},
      {"10 to 70 ms reordered", {{20s, 10, 60, true}}, 0, 40ms, 70ms, 100ms, 6},
      {"a path turning jittery is covered within its first 20 packets",
       {{10s, 10, 0, false}, {400ms, 10, 60, true}},
       0,
       40ms,
       70ms,
       100ms,
       4},
      {"a calm path after jitter falls back",
       {{10s, 10, 60, true}, {40s, 10, 0, false}},
       0,
       40ms,
       40ms,
       40ms,
       8},
      {"video's floor covers the jitter", {{20s, 10, 60, false}}, 0, 200ms, 200ms, 200ms, 0},
      {"a jitter past the ceiling stops there", {{20s, 10, 900, true}}, 0, 40ms, 300ms, 300ms, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PlayoutDelay delay(c.floor, 300ms);
    const int changes = feed(delay, c);
    EXPECT_GE(delay.target(), c.lowest);
    EXPECT_LE(delay.target(), c.highest);
    EXPECT_LE(changes, c.most_changes);
  }
}

// A video stream repairing a fifth lost through the SFU, which asks again every 100 ms: 20
// packets a second in order, and every 25th (a loss repaired on the second try) some 120 ms
// after its place, behind later ones. Then the loss ends.
TEST(PlayoutDelayTest, ARetransmissionThatCameLateKeepsFurtherTriesBeyondIt) {
  // Regression: the video floor covered three tries; a fourth came after the packet was
  // given up, and every one given up froze the picture until a key frame came whole.
  struct Case {
    const char* label;
    std::chrono::milliseconds repair_margin;
    std::chrono::milliseconds least;  // the target's bounds while repairs come late
    std::chrono::milliseconds most;
  };
  const std::vector<Case> cases = {
      {"video: two further tries' time beyond the late one", 300ms, 420ms, 420ms},
      {"a stream not repaired waits for no further try", PlayoutDelay::kMargin, 300ms, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PlayoutDelay delay(300ms, 500ms, c.repair_margin);
    const Clock::time_point start{};
    std::uint32_t rtp = 0;
    std::chrono::milliseconds least_during = 500ms;
    std::chrono::milliseconds most_during = 0ms;
    for (int i = 0; i < 20 * 40; ++i, rtp += 4500) {
      const auto sent = start + i * 50ms;
      const bool lossy = i < 20 * 20;
      if (lossy && i % 25 == 3) continue;  // comes later, below
      delay.on_packet(sent + 10ms, rtp, 90000);
      if (lossy && i % 25 == 5)  // the one of two packets before, repaired
        delay.on_packet(sent + 10ms + 20ms, rtp - 2 * 4500, 90000);
      if (i >= 20 * 3 && lossy) {
        least_during = std::min(least_during, delay.target());
        most_during = std::max(most_during, delay.target());
      }
    }
    EXPECT_GE(least_during, c.least);
    EXPECT_LE(most_during, c.most);
    // Ten seconds calm: back at the floor.
    EXPECT_EQ(delay.target(), 300ms);
  }
}

}  // namespace
}  // namespace ploxa::webrtc
