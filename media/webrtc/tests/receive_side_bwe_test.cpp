// The receive side's estimate and its REMB reports: the message's wire form, and the estimate
// from packets' send and arrival times through a simulated bottleneck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "receive_side_bwe.h"
#include "sdp_edit.h"

namespace ploxa::webrtc {
namespace {

TEST(RembTest, BitrateAndSsrcsRoundTrip) {
  struct Case {
    double bps;
    std::vector<std::uint32_t> ssrcs;
  };
  const Case cases[] = {
      {0, {}},
      {262'143, {1}},                          // the largest mantissa, no exponent
      {262'144, {1, 2}},                       // the first exponent
      {300'000, {0xdeadbeef}},
      {3'000'000, {11, 22, 33}},
      {1e12, {7}},                             // far beyond 32 bits
  };
  for (const Case& c : cases) {
    const auto fci = remb_fci(c.bps, c.ssrcs);
    ASSERT_EQ(fci.size(), 8 + 4 * c.ssrcs.size()) << c.bps;
    const auto parsed = parse_remb_fci(fci);
    ASSERT_TRUE(parsed) << c.bps;
    // Rounded down, by less than one part in 2^17.
    EXPECT_LE(static_cast<double>(parsed->bitrate_bps), c.bps) << c.bps;
    EXPECT_GE(static_cast<double>(parsed->bitrate_bps), c.bps * (1 - 1.0 / (1 << 17))) << c.bps;
    EXPECT_EQ(parsed->ssrcs, c.ssrcs);
  }
  // 300000 = 150000 << 1: the exponent and mantissa as the wire has them.
  const auto fci = remb_fci(300'000, std::vector<std::uint32_t>{5});
  EXPECT_EQ(std::vector<std::uint8_t>(fci.begin(), fci.begin() + 8),
            (std::vector<std::uint8_t>{'R', 'E', 'M', 'B', 1, (1 << 2) | 0x2, 0x49, 0xf0}));
  EXPECT_FALSE(parse_remb_fci(std::vector<std::uint8_t>(fci.begin(), fci.end() - 1)));
  EXPECT_FALSE(parse_remb_fci(std::vector<std::uint8_t>{'R', 'E', 'M', 'X', 0, 0, 0, 0}));
}

// Our offer asks for REMB on the video formats (not their repairs, not audio), and the
// remote description is read for it.
TEST(RembTest, OfferedOnVideoFormatsAndReadBack) {
  const std::string offer =
      "v=0\r\ns=-\r\nt=0 0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=rtpmap:111 OPUS/48000/2\r\n"
      "a=rtcp-fb:111 nack\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98\r\na=mid:1\r\na=rtpmap:96 VP8/90000\r\n"
      "a=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\na=rtpmap:97 rtx/90000\r\n"
      "a=fmtp:97 apt=96\r\na=rtpmap:98 H264/90000\r\na=rtcp-fb:98 nack\r\n";
  const auto with = sdp_edit::add_feedback(offer, "video", "goog-remb");
  EXPECT_EQ(with, sdp_edit::join_lines([&] {
              auto lines = sdp_edit::split_lines(offer);
              lines.insert(lines.begin() + 11, "a=rtcp-fb:96 goog-remb");
              lines.push_back("a=rtcp-fb:98 goog-remb");
              return lines;
            }()));
  EXPECT_TRUE(sdp_edit::has_feedback(with, "1", "goog-remb"));
  EXPECT_FALSE(sdp_edit::has_feedback(with, "0", "goog-remb"));
  EXPECT_FALSE(sdp_edit::has_feedback(offer, "1", "goog-remb"));
}

constexpr std::size_t kRembPacketBytes = 1200;

// The SFU wants to send `demand_bps` and sends no more than the last report, as it does with
// REMB, through a bottleneck of `capacity_bps` (0: none) with a drop-tail queue of 200 ms;
// packets carry abs-send-time (starting a second before it wraps) and arrive 20 ms later plus
// the queue. Answers the estimate at the end of each phase; `reports` gets each report's
// arrival time and bitrate.
struct LinkPhase {
  double seconds;
  double capacity_bps;
};

std::vector<double> run_link(RembEstimate& estimate, double demand_bps,
                             const std::vector<LinkPhase>& phases,
                             std::vector<std::pair<std::int64_t, double>>* reports = nullptr) {
  constexpr std::int64_t kQueueUs = 200'000;
  const std::int64_t start_us = 1'000'000;
  const std::uint32_t abs_start = (1U << 24) - (1U << 18);
  double send_bps = demand_bps;
  std::int64_t send_us = 0;
  std::int64_t link_free_us = 0;
  std::int64_t phase_end_us = 0;
  std::vector<double> out;
  for (const LinkPhase& phase : phases) {
    phase_end_us += static_cast<std::int64_t>(phase.seconds * 1e6);
    for (; send_us < phase_end_us;
         send_us += static_cast<std::int64_t>(kRembPacketBytes * 8 * 1e6 / send_bps)) {
      std::int64_t arrival = send_us + 20'000;
      if (phase.capacity_bps > 0) {
        const auto serialise =
            static_cast<std::int64_t>(kRembPacketBytes * 8 * 1e6 / phase.capacity_bps);
        const std::int64_t begin = std::max(link_free_us, send_us);
        if (begin - send_us > kQueueUs) continue;  // dropped at the full queue
        link_free_us = begin + serialise;
        arrival = link_free_us + 20'000;
      }
      const auto abs = static_cast<std::uint32_t>(abs_start + send_us * (1 << 18) / 1'000'000);
      estimate.on_packet(start_us + arrival, abs, kRembPacketBytes);
      if (const auto bps = estimate.report_due(start_us + arrival)) {
        // The report reaches the sender 20 ms on; close enough to take it at once.
        send_bps = std::min(demand_bps, std::max(*bps, 10'000.0));
        if (reports != nullptr) reports->emplace_back(arrival, *bps);
      }
    }
    out.push_back(estimate.estimate_bps().value_or(0));
  }
  return out;
}

TEST(ReceiveSideEstimateTest, FollowsABottleneckAndRisesWhenItLifts) {
  // The SFU would send 1 Mbit/s: unconstrained, through 300 kbit/s from 5 s, lifted at 15 s.
  RembEstimate estimate;
  std::vector<std::pair<std::int64_t, double>> reports;
  const auto at = run_link(estimate, 1'000'000, {{5, 0}, {10, 300'000}, {10, 0}}, &reports);
  EXPECT_GE(at[0], 1'000'000);  // nothing holds it down
  // Within 30 % of the limit from 5 s after it began, and under it at times (a queue built).
  bool under = false;
  for (const auto& [us, bps] : reports) {
    if (us < 10'000'000 || us >= 15'000'000) continue;
    EXPECT_GE(bps, 0.7 * 300'000) << us;
    EXPECT_LE(bps, 1.3 * 300'000) << us;
    under = under || bps < 300'000;
  }
  EXPECT_TRUE(under);
  // Rising from the lifting on: 8 % a second, as the send side's estimate does.
  EXPECT_GE(at[2], 2 * 300'000);
}

TEST(ReceiveSideEstimateTest, SteadyArrivalsDoNotCutIt) {
  RembEstimate estimate;
  const auto at = run_link(estimate, 500'000, {{20, 0}});
  EXPECT_GE(at[0], 1'000'000);
}

TEST(ReceiveSideEstimateTest, ReportsOnceASecondAndAtOnceOnADecrease) {
  RembEstimate estimate;
  std::vector<std::pair<std::int64_t, double>> reports;
  run_link(estimate, 1'000'000, {{5, 0}, {10, 300'000}}, &reports);
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t i = 1; i < reports.size(); ++i) {
    const auto gap = reports[i].first - reports[i - 1].first;
    if (reports[i].second > 0.97 * reports[i - 1].second) {
      EXPECT_GE(gap, 1'000'000);
      EXPECT_LE(gap, 1'040'000);  // the first packet a second on
    }
  }
  // The cut under the bottleneck went out before a second had passed since the last report.
  EXPECT_TRUE(std::any_of(reports.begin() + 1, reports.end(), [&](const auto& r) {
    const auto& before = *(&r - 1);
    return r.second <= 0.97 * before.second && r.first - before.first < 1'000'000;
  }));
}

}  // namespace
}  // namespace ploxa::webrtc
