// The send-side estimate on synthetic feedback: a sender at a fixed rate through a simulated
// bottleneck (a rate, a drop-tail queue of at most 100 ms, random loss), reported every 100 ms
// as transport-wide feedback would be; and the feedback's wire form.
#include <gst/app/gstappsrc.h>
#include <gst/rtp/rtp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "arrival_feedback.h"
#include "bandwidth_estimator.h"
#include "gst_util.h"
#include "send_side_bwe.h"

namespace ploxa::webrtc {
namespace {

constexpr std::size_t kPacketBytes = 1200;

struct Phase {
  double until_s;
  double capacity_bps;  // 0: no bottleneck
  double loss = 0;      // random loss beside the queue's
  std::int64_t queue_us = 100'000;
  bool down = false;  // the path is down both ways: nothing arrives and no feedback comes back
  bool stalled = false;  // the path holds what is sent and lets it all go at the phase's end
};

struct LinkSimulation {
  LinkSimulation(double send, std::vector<Phase> given)
      : send_bps(send), phases(std::move(given)) {}

  double send_bps;
  std::vector<Phase> phases;

  // Runs until `until_s` and answers the estimate then (0 when there is none).
  double run(double until_s) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(0, 1);
    const std::int64_t interval_us = static_cast<std::int64_t>(kPacketBytes * 8 * 1e6 / send_bps);
    struct InFlight {
      PacketFeedback feedback;
      std::int64_t known_at_us;
    };
    std::vector<InFlight> pending;
    std::int64_t link_free_us = 0;
    std::int64_t next_send_us = 0;
    std::int64_t next_report_us = 100'000;
    const auto end_us = static_cast<std::int64_t>(until_s * 1e6);
    while (next_report_us <= end_us) {
      for (; next_send_us < next_report_us; next_send_us += interval_us) {
        const Phase& phase = phase_at(static_cast<double>(next_send_us) / 1e6);
        PacketFeedback p{next_send_us, std::nullopt, kPacketBytes};
        std::int64_t arrival = next_send_us + 20'000;
        if (phase.capacity_bps > 0) {
          const auto serialise =
              static_cast<std::int64_t>(kPacketBytes * 8 * 1e6 / phase.capacity_bps);
          const std::int64_t start = std::max(link_free_us, next_send_us);
          if (start - next_send_us <= phase.queue_us) {
            link_free_us = start + serialise;
            arrival = link_free_us + 20'000;
          } else {
            arrival = -1;  // the queue is full
          }
        }
        if (phase.down) arrival = -1;
        if (phase.stalled) arrival = static_cast<std::int64_t>(phase.until_s * 1e6) + 20'000;
        if (arrival >= 0 && uniform(random) >= phase.loss) p.arrival_time_us = arrival;
        pending.push_back({p, arrival >= 0 ? arrival : next_send_us + 150'000});
      }
      if (phase_at(static_cast<double>(next_report_us) / 1e6).down) {
        next_report_us += 100'000;
        continue;
      }
      std::vector<PacketFeedback> report;
      std::size_t kept = 0;
      for (const InFlight& f : pending) {
        // Feedback goes out in sequence order: a packet still on its way holds back those
        // sent after it.
        if (f.known_at_us > next_report_us || kept != report.size()) {
          pending[kept++] = f;
          continue;
        }
        report.push_back(f.feedback);
      }
      pending.resize(kept);
      if (!report.empty()) estimator.on_feedback(next_report_us + 20'000, report);
      overused = overused || estimator.usage() == BandwidthUsage::kOverusing;
      next_report_us += 100'000;
    }
    return estimator.estimate_bps().value_or(0);
  }

  const Phase& phase_at(double t) const {
    for (const Phase& p : phases) {
      if (t < p.until_s) return p;
    }
    return phases.back();
  }

  BandwidthEstimator estimator;
  bool overused = false;  // at some report
};

TEST(BandwidthEstimatorTest, SettlesBesideTheLinkItIsGiven) {
  struct Case {
    const char* label;
    double send_bps;
    std::vector<Phase> phases;
    double at_s;
    double low_bps;
    double high_bps;
  };
  const Case cases[] = {
      {"steady link wider than the send rate: at least the send rate",
       1'500'000,
       {{1e9, 10'000'000}},
       10,
       1'500'000,
       4'000'000},
      {"500 kbit/s limit from the start", 2'000'000, {{1e9, 500'000}}, 10, 350'000, 650'000},
      {"limit of 500 kbit/s put on a free link",
       2'000'000,
       {{5, 0}, {1e9, 500'000}},
       15,
       350'000,
       650'000},
      {"a deep queue building without loss: the delay alone",
       2'000'000,
       {{1e9, 1'500'000, 0, 5'000'000}},
       3,
       1'000'000,
       1'600'000},
      {"300 kbit/s limit", 1'000'000, {{1e9, 300'000}}, 10, 210'000, 390'000},
      {"1 Mbit/s limit", 2'000'000, {{1e9, 1'000'000}}, 10, 700'000, 1'300'000},
      {"limit lifted: back above the send rate",
       2'000'000,
       {{10, 500'000}, {1e9, 0}},
       15,
       2'000'000,
       5'000'000},
      // Regression: one reading of overuse cut the estimate to 85 % of what the sender sent.
      {"a short dip under a sender far below the estimate: no fall to what it sent",
       400'000,
       {{10, 1'000'000}, {10.2, 200'000}, {1e9, 1'000'000}},
       12,
       1'000'000,
       5'000'000},
      {"20 % random loss: no more than what arrives",
       1'000'000,
       {{1e9, 0, 0.2}},
       10,
       600'000,
       850'000},
      // The estimate stood at the overuse cut for good: loss between 2 and 10 % held it, so on
      // such a path every queue (or jitter taken for one) cost rate until a layer was dropped.
      {"a queue built for a moment on a path that drops 5 % at random: back above the send "
       "rate once it drained",
       2'000'000,
       {{5, 0, 0.05}, {6, 1'500'000, 0.05, 5'000'000}, {1e9, 0, 0.05}},
       20,
       2'000'000,
       5'000'000},
      {"1 % random loss does not count as congestion",
       1'000'000,
       {{1e9, 0, 0.01}},
       10,
       1'000'000,
       5'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LinkSimulation link{c.send_bps, c.phases};
    const double estimate = link.run(c.at_s);
    EXPECT_GE(estimate, c.low_bps);
    EXPECT_LE(estimate, c.high_bps);
  }
}

// On a loaded machine the path to the SFU on loopback stalled for 120 to 320 ms now and then
// (a thread or the kernel's loopback not scheduled) and let everything go at once; each stall
// read as overuse and cut the estimate, and probing after a lifted limit waited 3 s.
TEST(BandwidthEstimatorTest, AStallLetGoAtOnceIsNotAQueue) {
  for (const double stall_s : {0.12, 0.32}) {
    SCOPED_TRACE(stall_s);
    LinkSimulation link{1'000'000,
                        {{5, 0}, {5 + stall_s, 0, 0, 0, false, true}, {6, 0},
                         {6 + stall_s, 0, 0, 0, false, true}, {1e9, 0}}};
    link.run(8);
    EXPECT_FALSE(link.overused);
  }
  // A queue that builds at a link is still one, the faster link draining it included.
  LinkSimulation queue{2'000'000, {{5, 0}, {5.5, 1'000'000}, {1e9, 4'000'000}}};
  queue.run(6);
  EXPECT_TRUE(queue.overused);
}

TEST(BandwidthEstimatorTest, NoEstimateBeforeASecondOfFeedback) {
  EXPECT_EQ(LinkSimulation(1'000'000, {{1e9, 0}}).run(0.8), 0);
  EXPECT_GT(LinkSimulation(1'000'000, {{1e9, 0}}).run(1.5), 0);
}

// The first report after a 10 s outage named every packet sent into it as lost, and the
// estimate fell from 4 Mbit/s to what had arrived since: about 100 kbit/s.
TEST(BandwidthEstimatorTest, AnOutageIsNotCongestion) {
  const std::vector<Phase> outage = {{10, 0}, {20, 0, 0, 100'000, true}, {1e9, 0}};
  for (const double at_s : {20.3, 21.0, 25.0}) {
    SCOPED_TRACE(at_s);
    LinkSimulation link{1'000'000, outage};
    EXPECT_GE(link.run(at_s), 1'000'000);
  }
  // Loss the feedback reports as it happens still counts.
  LinkSimulation lossy{1'000'000, {{10, 0}, {1e9, 0, 0.5}}};
  EXPECT_LE(lossy.run(15), 600'000);
}

TEST(BandwidthEstimatorTest, QueueBuildingIsOveruse) {
  LinkSimulation link{2'000'000, {{1e9, 1'500'000}}};
  link.run(1.0);
  EXPECT_TRUE(link.overused);
  LinkSimulation free{1'000'000, {{1e9, 0}}};
  free.run(3.0);
  EXPECT_FALSE(free.overused);
}

// A probe cluster of 10 packets of padding sent at `target` after ten seconds on a lossy link;
// each arrives `spacing_us` after the one before, or is lost. The estimate after its feedback
// is compared with the same estimator's given the same feedback as plain packets.
struct ProbeCase {
  const char* label;
  double target_bps;
  std::int64_t spacing_us;
  int received;                  // the first so many arrive
  bool last_unreported = false;  // the last packet is never mentioned
  double reading_bps;            // what the cluster shows; 0: nothing
};

TEST(BandwidthEstimatorTest, AProbeClusterRaisesTheEstimateToWhatTheLinkTook) {
  constexpr std::size_t kPadding = 300;
  constexpr int kPackets = 10;
  const ProbeCase cases[] = {
      // Sent at 600 kbit/s, arriving faster: the send rate bounds it.
      {"free link", 600'000, 100, 10, false, 600'000},
      // 300 bytes every 3 ms.
      {"bottleneck of 800 kbit/s under a target of 2 Mbit/s", 2'000'000, 3'000, 10, false, 800'000},
      {"most of the cluster lost", 2'000'000, 100, 4, false, 0},
      {"a packet never reported: the rest counts", 2'000'000, 3'000, 9, true, 800'000},
      {"a reading under the estimate lowers nothing", 2'000'000, 60'000, 10, false, 40'000},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.label);
    LinkSimulation link{300'000, {{1e9, 0, 0.2}}};
    link.run(10);
    BandwidthEstimator probed = link.estimator;
    BandwidthEstimator plain = link.estimator;
    probed.on_probe_sent(0, c.target_bps, kPackets);
    std::vector<PacketFeedback> report;
    const auto send_spacing = static_cast<std::int64_t>(kPadding * 8 * 1e6 / c.target_bps);
    for (int i = 0; i < kPackets - (c.last_unreported ? 1 : 0); ++i) {
      PacketFeedback p{10'050'000 + i * send_spacing, std::nullopt, kPadding, 0};
      if (i < c.received) p.arrival_time_us = 10'400'000 + i * c.spacing_us;
      report.push_back(p);
    }
    // With a packet unreported, a later report without the cluster's packets closes it.
    const std::vector<PacketFeedback> next = {{10'500'000, 10'700'000, kPacketBytes}};
    probed.on_feedback(10'500'000, report);
    if (c.last_unreported) probed.on_feedback(10'600'000, next);
    for (auto& p : report) p.probe_cluster = -1;
    plain.on_feedback(10'500'000, report);
    if (c.last_unreported) plain.on_feedback(10'600'000, next);
    const double base = plain.estimate_bps().value_or(0);
    ASSERT_GT(base, 0);
    EXPECT_NEAR(probed.estimate_bps().value_or(0), std::max(base, 0.75 * c.reading_bps),
                0.03 * std::max(base, 0.75 * c.reading_bps));
  }
}

// Feedback in its wire form: base sequence, count, reference time, count of feedback, chunks,
// receive deltas.
std::vector<std::uint8_t> fci(std::uint16_t base, std::uint16_t count, std::int32_t reference,
                              std::vector<std::uint16_t> chunks, std::vector<std::uint8_t> deltas) {
  std::vector<std::uint8_t> out = {
      static_cast<std::uint8_t>(base >> 8),       static_cast<std::uint8_t>(base),
      static_cast<std::uint8_t>(count >> 8),      static_cast<std::uint8_t>(count),
      static_cast<std::uint8_t>(reference >> 16), static_cast<std::uint8_t>(reference >> 8),
      static_cast<std::uint8_t>(reference),       3};
  for (std::uint16_t c : chunks) {
    out.push_back(static_cast<std::uint8_t>(c >> 8));
    out.push_back(static_cast<std::uint8_t>(c));
  }
  out.insert(out.end(), deltas.begin(), deltas.end());
  return out;
}

TEST(TwccFeedbackTest, ReadsEveryChunkKind) {
  using Arrivals = std::vector<std::optional<std::int64_t>>;
  struct Case {
    const char* label;
    std::vector<std::uint8_t> fci;
    std::uint16_t base;
    Arrivals arrivals;
  };
  const Case cases[] = {
      // Run of 3 "small delta" (0b001 << 13 | 3), deltas 4, 8, 0 (×250 µs), reference 2 (128 ms).
      {"run length", fci(65534, 3, 2, {0x2003}, {4, 8, 0}), 65534,
       Arrivals{129'000, 131'000, 131'000}},
      // One-bit vector: received, lost, received, then 11 more lost but the count stops at 3.
      {"one-bit vector", fci(10, 3, 0, {0xA800}, {1, 2}), 10, Arrivals{250, std::nullopt, 750}},
      // Two-bit vector: small, large (-1 ms as int16 -4), lost.
      {"two-bit vector with a large negative delta", fci(7, 3, 1, {0xD800}, {40, 0xFF, 0xFC}), 7,
       Arrivals{74'000, 73'000, std::nullopt}},
      {"negative reference time", fci(0, 1, -1, {0x2001}, {0}), 0, Arrivals{-64'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto report = parse_twcc_feedback(c.fci);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->base_sequence, c.base);
    EXPECT_EQ(report->feedback_count, 3);
    EXPECT_EQ(report->arrivals_us, c.arrivals);
  }
}

TEST(TwccFeedbackTest, RefusesMalformedFeedback) {
  struct Case {
    const char* label;
    std::vector<std::uint8_t> fci;
  };
  const Case cases[] = {
      {"shorter than its header", {0, 1, 0, 1, 0, 0}},
      {"chunks missing for the count", fci(0, 20, 0, {0xA000}, {})},
      {"deltas missing", fci(0, 3, 0, {0x2003}, {1, 2})},
      {"large delta cut short", fci(0, 1, 0, {0x4001}, {1})},
      {"reserved symbol", fci(0, 1, 0, {0x6001}, {1, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(parse_twcc_feedback(c.fci).has_value());
  }
}

// Every message our writer takes, read back as the SFU reads it.
std::vector<TwccReport> take_all(ArrivalFeedback& feedback, std::size_t max_bytes = 1200) {
  std::vector<TwccReport> out;
  while (auto fci = feedback.take(max_bytes)) {
    EXPECT_LE(fci->size(), max_bytes);
    EXPECT_EQ(fci->size() % 4, 0U);
    auto report = parse_twcc_feedback(*fci);
    if (!report) {
      ADD_FAILURE() << "unreadable message";
      break;
    }
    out.push_back(std::move(*report));
  }
  return out;
}

// rtpsession wrote a message only when a packet came after its interval, from the first packet
// since its last message: packets before a pause waited for the next one, and the ones lost
// between two messages were reported nowhere. Each message now covers every number since the
// last one, as arrived (with its time) or lost, whenever it is taken.
TEST(ArrivalFeedbackTest, EveryNumberIsReportedOnceInOrder) {
  using Arrivals = std::vector<std::optional<std::int64_t>>;
  constexpr std::int64_t t0 = 64'000 * 1000;  // on the reference's 64 ms grid
  struct Packet {
    std::uint16_t sequence;
    std::int64_t at_us;
  };
  struct Message {
    std::uint16_t base;
    Arrivals arrivals;
  };
  struct Case {
    const char* label;
    std::vector<std::vector<Packet>> rounds;  // the packets that came before each take
    std::vector<std::vector<Message>> taken;  // the messages each take gives
    std::size_t max_bytes = 1200;
  };
  const Case cases[] = {
      {"a pause: the last packets go out with the next take",
       {{{10, t0}, {11, t0 + 1'000}}, {}},
       {{{10, {t0, t0 + 1'000}}}, {}}},
      {"lost between two messages",
       {{{10, t0}}, {{13, t0 + 5'000}, {14, t0 + 5'250}}},
       {{{10, {t0}}}, {{11, {std::nullopt, std::nullopt, t0 + 5'000, t0 + 5'250}}}}},
      {"reordered within a message, and one that came after its number was reported",
       {{{20, t0}, {22, t0 + 2'000}, {21, t0 + 3'000}}, {{19, t0 + 4'000}, {23, t0 + 4'500}}},
       {{{20, {t0, t0 + 3'000, t0 + 2'000}}}, {{23, {t0 + 4'500}}}}},
      {"the numbers wrap",
       {{{65534, t0}, {65535, t0 + 250}, {1, t0 + 500}}},
       {{{65534, {t0, t0 + 250, std::nullopt, t0 + 500}}}}},
      {"a delta beyond 16 bits starts a message with its own reference",
       {{{5, t0}, {6, t0 + 9'000'000}}},
       {{{5, {t0}}, {6, {t0 + 9'000'000}}}}},
      {"a full message: the next starts where it ended",
       {{{0, t0}, {1, t0 + 70'000}, {2, t0 + 140'000}, {3, t0 + 210'000}}},
       {{{0, {t0, t0 + 70'000}}, {2, {t0 + 140'000, t0 + 210'000}}}},
       16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ArrivalFeedback feedback;
    std::uint8_t count = 0;
    for (std::size_t round = 0; round < c.rounds.size(); ++round) {
      bool asked = false;
      for (const Packet& p : c.rounds[round])
        asked = feedback.on_packet(p.sequence, 1234, p.at_us) || asked;
      const auto reports = take_all(feedback, c.max_bytes);
      ASSERT_EQ(reports.size(), c.taken[round].size());
      for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].base_sequence, c.taken[round][i].base);
        EXPECT_EQ(reports[i].arrivals_us, c.taken[round][i].arrivals);
        EXPECT_EQ(reports[i].feedback_count, count++);
      }
      // One request for what came since the last take.
      EXPECT_EQ(asked, !c.rounds[round].empty());
    }
  }
}

// Every burst of packets asked for an RTCP packet of its own: a subscriber receiving about
// 143 kbit/s sent about 29 kbit/s of feedback. One RTCP packet of feedback per interval now,
// of at least 50 ms and long enough to take at most 5 % of what arrives, at most 250 ms.
TEST(FeedbackPacerTest, OnePacketOfFeedbackPerInterval) {
  struct Case {
    const char* label;
    int packets_per_second;    // arriving evenly over the second before the feedback left
    std::size_t packet_bytes;
    std::int64_t quiet_us;     // then nothing arrived for this long
    std::size_t sent_bytes;    // the RTCP packet that carried the feedback
    std::int64_t interval_us;  // until the next may leave
  };
  const Case cases[] = {
      {"a call's rate: 5 % of 160 kbit/s", 100, 200, 0, 100, 100'000},
      {"a larger packet waits longer", 100, 200, 0, 150, 150'000},
      {"a high rate: no closer than 50 ms", 100, 1250, 0, 100, 50'000},
      {"a low rate: no further apart than 250 ms", 50, 100, 0, 100, 250'000},
      {"nothing arrived", 0, 0, 0, 100, 250'000},
      {"what arrived over a second before does not count", 100, 1250, 1'000'000, 100, 250'000},
      {"half of it within the last second", 100, 200, 500'000, 50, 100'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FeedbackPacer pacer;
    std::int64_t now = 5'000'000;
    for (int i = 0; i < c.packets_per_second; ++i) {
      now += 1'000'000 / c.packets_per_second;
      pacer.on_received(now, c.packet_bytes);
    }
    now += c.quiet_us;
    // Before the first message, and after a pause longer than the interval, one may leave at
    // once.
    EXPECT_LE(pacer.due_us(), now);
    pacer.on_sent(now, c.sent_bytes);
    EXPECT_EQ(pacer.due_us() - now, c.interval_us);
    EXPECT_LT(pacer.due_us(), now + 3'000'000);
  }
}

// The first packet's wait was taken as the distant past minus now, a signed overflow that
// stopped every sanitized call at its first received packet.
TEST(FeedbackPacerTest, TheWaitIsNoneBeforeTheFirstAndAfterTheInterval) {
  FeedbackPacer pacer;
  pacer.on_received(1'810'838, 1200);
  EXPECT_EQ(pacer.wait_us(1'810'838), 0);
  pacer.on_sent(2'000'000, 100);
  EXPECT_EQ(pacer.wait_us(2'000'000), FeedbackPacer::kMaxIntervalUs);
  EXPECT_EQ(pacer.wait_us(2'000'000 + FeedbackPacer::kMaxIntervalUs - 1), 1);
  EXPECT_EQ(pacer.wait_us(2'000'000 + FeedbackPacer::kMaxIntervalUs), 0);
  EXPECT_EQ(pacer.wait_us(INT64_MAX), 0);
}

// What leaves rtpbin's send source: each packet's transport-wide number and whether it is
// padding.
struct Departures {
  struct Packet {
    std::uint16_t sequence;
    bool padding;
  };
  std::mutex mutex;
  std::vector<Packet> packets;
  std::uint32_t padding_ssrc = 0;

  static void on_handoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer self) {
    auto& d = *static_cast<Departures*>(self);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
    gpointer data = nullptr;
    guint size = 0;
    if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, 1, 0, &data, &size) && size == 2) {
      const auto* b = static_cast<const std::uint8_t*>(data);
      const std::lock_guard lock(d.mutex);
      d.packets.push_back({static_cast<std::uint16_t>((b[0] << 8) | b[1]),
                           gst_rtp_buffer_get_ssrc(&rtp) == d.padding_ssrc});
    }
    gst_rtp_buffer_unmap(&rtp);
  }
  std::size_t count() {
    const std::lock_guard lock(mutex);
    return packets.size();
  }
};

// The padding of a probe leaves rtpbin beside a media packet, and every packet must leave in
// the order of its transport-wide number: the SFU's feedback skips a number below the highest
// it has seen. Numbered before the padding it brought but sent after it, each such media
// packet was reported lost, 5 to 9 % of what was sent while a lifted limit was probed.
TEST(SendSideBweTest, PaddingAndMediaLeaveInTheOrderOfTheirNumbers) {
  using namespace std::chrono_literals;
  gst::ensure_initialized();
  auto bwe = std::make_shared<SendSideBwe>();
  bwe->set_extension_id(1);
  Departures departures;
  departures.padding_ssrc = bwe->padding_ssrc();
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* source = gst::make("appsrc");
  GstElement* rtpbin = gst::make("rtpbin");
  GstElement* sink = gst::make("fakesink");
  ASSERT_TRUE(source != nullptr && rtpbin != nullptr && sink != nullptr);
  GstCaps* caps = gst_caps_from_string(
      "application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96");
  g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
  gst_caps_unref(caps);
  g_object_set(sink, "signal-handoffs", TRUE, "sync", FALSE, "async", FALSE, nullptr);
  g_signal_connect(sink, "handoff", G_CALLBACK(&Departures::on_handoff), &departures);
  gst_bin_add_many(GST_BIN(pipeline), source, rtpbin, sink, nullptr);
  SendSideBwe::watch_rtpbin(rtpbin, bwe);
  ASSERT_TRUE(gst_element_link_pads(source, "src", rtpbin, "send_rtp_sink_0"));
  ASSERT_TRUE(gst_element_link_pads(rtpbin, "send_rtp_src_0", sink, "sink"));
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  std::uint16_t rtp_sequence = 0;
  const auto send_media = [&](int packets) {
    for (int i = 0; i < packets; ++i) {
      GstBuffer* buffer = gst_rtp_buffer_new_allocate(kPacketBytes, 0, 0);
      GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
      gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
      gst_rtp_buffer_set_payload_type(&rtp, 96);
      gst_rtp_buffer_set_ssrc(&rtp, 1234);
      gst_rtp_buffer_set_seq(&rtp, rtp_sequence++);
      gst_rtp_buffer_unmap(&rtp);
      ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(source), buffer), GST_FLOW_OK);
      std::this_thread::sleep_for(5ms);
    }
  };
  const auto departed = [&](std::size_t n) {
    for (auto waited = 0ms; departures.count() < n && waited < 5s; waited += 10ms)
      std::this_thread::sleep_for(10ms);
    return departures.count() >= n;
  };
  // A second of feedback on 30 packets, each arriving 4 ms after the one before: the estimate
  // stands at its ceiling, under what the senders want.
  ASSERT_NO_FATAL_FAILURE(send_media(30));
  ASSERT_TRUE(departed(30));
  const std::int64_t now = g_get_monotonic_time();
  for (int report = 0; report < 3; ++report) {
    bwe->on_feedback(now - 1'000'000 + report * 500'000,
                     fci(static_cast<std::uint16_t>(report * 10), 10, report * 8, {0x2000 | 10},
                         std::vector<std::uint8_t>(10, 16)));
  }
  ASSERT_TRUE(bwe->estimate_bps().has_value());
  bwe->set_demand_bps(4 * *bwe->estimate_bps(), true);
  ASSERT_NO_FATAL_FAILURE(send_media(10));
  EXPECT_TRUE(departed(50));
  gst_app_src_end_of_stream(GST_APP_SRC(source));
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);

  const std::lock_guard lock(departures.mutex);
  int padding = 0;
  int out_of_order = 0;
  for (std::size_t i = 0; i < departures.packets.size(); ++i) {
    padding += departures.packets[i].padding ? 1 : 0;
    if (i > 0 && departures.packets[i].sequence !=
                     static_cast<std::uint16_t>(departures.packets[i - 1].sequence + 1))
      ++out_of_order;
  }
  EXPECT_EQ(out_of_order, 0) << "of " << departures.packets.size() << " packets";
  // A cluster at twice the estimate: some hundred packets of padding within its 30 ms.
  EXPECT_GE(padding, 50);
}

TEST(SendSideBweTest, FeedbackIsMatchedWithWhatWasSentAndCountedOnce) {
  SendSideBwe bwe;
  // 30 packets every 128 ms (two reference-time units) for 1.5 s, about 2.25 Mbit/s, arriving
  // 4.25 ms apart.
  for (int report = 0; report < 24; ++report) {
    for (int i = 0; i < 30; ++i) bwe.on_send(report * 128'000 + i * 4'266, 96, kPacketBytes);
    const auto feedback = fci(static_cast<std::uint16_t>(report * 30), 30, 2 * report,
                              {0x2000 | 30}, std::vector<std::uint8_t>(30, 17));
    bwe.on_feedback(report * 128'000 + 150'000, feedback);
    // The same report again (a duplicate on the wire) adds nothing.
    bwe.on_feedback(report * 128'000 + 160'000, feedback);
  }
  const auto estimate = bwe.estimate_bps();
  ASSERT_TRUE(estimate.has_value());
  // The link carried 30 × 1200 bytes per 128 ms without a queue: at least that; counted twice
  // it would be above twice as much.
  EXPECT_GE(*estimate, 2'000'000);
  EXPECT_LE(*estimate, 8'000'000);
}

TEST(SendSideBweTest, RetransmissionsAreNumberedWithTheMediaUpToTheirShare) {
  constexpr int kMedia = 96;
  constexpr int kRetransmission = 97;
  SendSideBwe bwe;
  bwe.set_retransmission_payload_types({kRetransmission});
  // Before any estimate every packet goes.
  std::uint16_t next = 0;
  ASSERT_EQ(bwe.on_send(0, kRetransmission, kPacketBytes), next++);
  // Then 3 s of media at 300 kbit/s with one packet in four lost: once the loss has lasted a
  // second, the estimate falls to what arrived.
  std::int64_t now = 0;
  for (int report = 0; report < 24; ++report) {
    const auto base = next;
    for (int i = 0; i < 4; ++i, now += 32'000)
      ASSERT_EQ(bwe.on_send(now, kMedia, kPacketBytes), next++);
    bwe.on_feedback(now + 10'000, fci(base, 4, 2 * report, {0xB800}, {128, 128, 128}));
  }
  const auto estimate = bwe.estimate_bps();
  ASSERT_TRUE(estimate.has_value());
  ASSERT_LT(*estimate, 300'000);
  // A storm of retransmissions: their share of the estimate's second goes, numbered in turn with the
  // media between them; the others are not sent and leave no gap in the numbers.
  int sent = 0;
  for (int i = 0; i < 100; ++i) {
    if (const auto sequence = bwe.on_send(now + i, kRetransmission, kPacketBytes)) {
      EXPECT_EQ(*sequence, next++);
      ++sent;
    }
    if (i % 10 == 0) {
      EXPECT_EQ(bwe.on_send(now + i, kMedia, kPacketBytes), next++);
    }
  }
  // A quarter lost and no queue seen: the share is a half.
  EXPECT_EQ(sent, static_cast<int>(RetransmissionBudget::kMostShare * *estimate / 8 / kPacketBytes));
  EXPECT_DOUBLE_EQ(bwe.retransmission_bps(now + 100), sent * kPacketBytes * 8.0);
}

}  // namespace
}  // namespace ploxa::webrtc
