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

// A video stream at 30 frames a second, 3 packets a frame, on time or each frame held 0 to 60 ms
// (in order), then a key frame of 25 packets paced out over 400 ms (each 16 ms after the one
// before) with one packet missing. The jitter buffer asks for the missing packet only until the
// key frame's time plus its latency: the target must leave it time for a repair beyond the
// lateness of the packet that showed the gap, within the ceiling; a gap within the path's
// ordinary jitter leaves the target where any loss does.
TEST(PlayoutDelayTest, ALateFramesMissingPacketKeepsTimeForItsRepair) {
  // Regression: the target covered the late packets themselves and no more, so the lost packet
  // near the key frame's tail was asked for some 15 ms and given up for another key frame. Then
  // any gap raised the target by a repair's margin, on a jittery path at every loss.
  struct Case {
    const char* label;
    bool jittery;
    bool key_frame;                   // the late key frame comes, or ordinary frames go on
    int missing;                      // the packet never to come, of the key frame or of the
                                      // 60th ordinary frame's 3 (-1: none)
    std::chrono::milliseconds least;  // the target at the end
    std::chrono::milliseconds most;
  };
  const std::vector<Case> cases = {
      {"a gap near a late frame's tail: the ceiling, for its repair", false, true, 20, 500ms,
       500ms},
      {"the same on a jittery path", true, true, 20, 500ms, 500ms},
      {"a late frame without gap: its lateness alone", false, true, -1, 400ms, 400ms},
      {"a gap in a frame on time: the floor", false, false, 1, 300ms, 300ms},
      {"a gap within the path's jitter: the floor", true, false, 1, 300ms, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PlayoutDelay delay(300ms, 500ms, 300ms);
    const Clock::time_point start{};
    Clock::time_point last = start;
    std::uint32_t rtp = 0;
    std::uint16_t sequence = 65500;  // across the wrap
    for (int frame = 0; frame < 90; ++frame, rtp += 3000) {
      const auto held = c.jittery ? std::chrono::milliseconds(frame * 37 % 61) : 0ms;
      for (int p = 0; p < 3; ++p, ++sequence) {
        last = std::max(last, start + frame * 33ms + 10ms + held + p * 2ms);
        if (!c.key_frame && frame == 60 && p == c.missing) continue;
        delay.on_packet(last, rtp, 90000, sequence);
      }
    }
    const auto key_sent = start + 90 * 33ms;
    for (int p = 0; c.key_frame && p < 25; ++p, ++sequence) {
      if (p == c.missing) continue;
      delay.on_packet(std::max(last, key_sent + 10ms + p * 16ms), rtp, 90000, sequence);
    }
    EXPECT_GE(delay.target(), c.least);
    EXPECT_LE(delay.target(), c.most);
  }
}

}  // namespace
}  // namespace ploxa::webrtc
