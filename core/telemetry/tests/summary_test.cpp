/*
 * Drives a receive-side connection store with hand-written reads and checks the summary it
 * computes from them. A test fills the store through RecordingStore, takes one Summarised result
 * and looks figures up by family, name and stream. Taking the summary empties the store's list of
 * reads, so all reads must be recorded first. The cases cover absent figures, NaN, totals across
 * reads, packet loss and which calculations each metric gets.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ploxa/telemetry/connection_datastore.h"

namespace ploxa::telemetry {
namespace {

// Summaries of reads recorded directly: each read is a map of (stream, metric, family).
struct Summarised {
  StoreSummary summary;
  // Summary keys hold ids from this interner, so it has to be the same one that was passed to
  // get_summary.
  StringInterner interner;

  std::optional<double> get(DataFamily family, const std::string& name,
                            const std::string& stream = "") {
    // Stream id 0 marks an entry without a stream. A name the summary never used still gets
    // interned here, and its key then simply finds nothing.
    const auto key =
        SummaryKey{interner.intern(name), stream.empty() ? 0 : interner.intern(stream), family};
    auto f = summary.find(family);
    if (f == summary.end()) return std::nullopt;
    auto v = f->second.find(key);
    if (v == f->second.end()) return std::nullopt;
    return v->second;
  }
};

class RecordingStore {
 public:
  // Appends a read holding `figures` (stream, metric, family, value) plus the pair figures.
  void read(std::vector<std::tuple<std::string, std::string, DataFamily, double>> figures) {
    auto& meta = store_.current_stats();
    // Clears the previous read's figures; otherwise a stream or metric left out of this read would
    // be counted again.
    meta = WebRtcStats{};
    for (const auto& [stream, metric, family, value] : figures) {
      // Any family other than InboundRtpAudio lands in the video map, so only the two inbound
      // families make sense here.
      auto& in = family == DataFamily::InboundRtpAudio
                     ? meta.inbound_rtp_audio.meta.stream_id_map[stream]
                     : meta.inbound_rtp_video.meta.stream_id_map[stream];
      if (metric == "jitter") in.maybe_jitter = value;
      if (metric == "packetsLost") in.maybe_packets_lost = value;
      if (metric == "packetsReceived") in.maybe_packets_received = value;
      if (metric == "qpsumPerFrame") in.maybe_qp_sum_per_frame = value;
      if (metric == "decodeTimePerFrame") in.maybe_decode_time_per_frame = value;
    }
    // Passes 5 for the first read, 6 for the second and so on, so the values strictly increase.
    store_.final_update_after_stats_read(++reads_ + 4);
  }
  Summarised summary() {
    Summarised out;
    // The store interns names into out.interner while building the keys, so both travel together
    // in the returned value.
    auto summary = store_.get_summary(out.interner);
    EXPECT_TRUE(summary.has_value());
    if (summary) out.summary = std::move(*summary);
    return out;
  }
  ConnectionDataStore& store() { return store_; }

 private:
  ConnectionDataStore store_{ConnectionDataStoreId::sfu_recv(), ConnectionKind::SfuRecv, 0};
  std::uint64_t reads_ = 0;
};

constexpr auto kAudio = DataFamily::InboundRtpAudio;
constexpr auto kVideo = DataFamily::InboundRtpVideo;

TEST(SummaryTest, OneReadGivesEveryCalcOfItsFigure) {
  RecordingStore r;
  r.read({{"s", "jitter", kAudio, 0.02}});
  auto s = r.summary();
  for (const char* name : {"jitterMax", "jitterMin", "jitterAvg", "jitterLastValue"}) {
    EXPECT_EQ(s.get(kAudio, name, "s"), 0.02) << name;
  }
  EXPECT_TRUE(r.store().stats_list().empty());
  StringInterner interner;
  EXPECT_FALSE(r.store().get_summary(interner));  // nothing recorded since
}

TEST(SummaryTest, AveragesCountOnlyTheReadsThatCarriedTheFigure) {
  RecordingStore r;
  r.read({{"s", "jitter", kAudio, 0.01}});
  r.read({});
  r.read({{"s", "jitter", kAudio, 0.03}});
  auto s = r.summary();
  // (0.01 + 0.03) / 2 = 0.02; counting the empty middle read as well would give about 0.013.
  EXPECT_DOUBLE_EQ(*s.get(kAudio, "jitterAvg", "s"), 0.02);
  EXPECT_EQ(s.get(kAudio, "jitterLastValue", "s"), 0.03);
}

TEST(SummaryTest, NanLeavesExtremesAndSpoilsTotals) {
  RecordingStore r;
  r.read({{"s", "jitter", kAudio, 0.01}, {"s", "packetsLost", kAudio, 1}});
  r.read({{"s", "jitter", kAudio, NAN}, {"s", "packetsLost", kAudio, NAN}});
  auto s = r.summary();
  EXPECT_EQ(s.get(kAudio, "jitterMax", "s"), 0.01);
  EXPECT_EQ(s.get(kAudio, "jitterMin", "s"), 0.01);
  // One NaN sample makes the whole sum NaN, while the extremes above keep the 0.01 from the first
  // read.
  EXPECT_TRUE(std::isnan(*s.get(kAudio, "jitterAvg", "s")));
  EXPECT_TRUE(std::isnan(*s.get(kAudio, "packetsLostTotal", "s")));
}

TEST(SummaryTest, FiguresNoReadSuppliedAreLeftOut) {
  // Regression: unsupplied figures went out as their starting values, ±1.797e308 for the
  // extremes and 0 for the rest, as if measured.
  RecordingStore r;
  r.read({{"s", "jitter", kAudio, 0.01}});
  auto s = r.summary();
  EXPECT_FALSE(s.get(kAudio, "packetsLostTotal", "s"));
  EXPECT_FALSE(s.get(kAudio, "packetsReceivedPerSecMax", "s"));
  EXPECT_FALSE(s.get(kAudio, "jitterMax"));  // no stream-less entries
  EXPECT_FALSE(s.summary.contains(DataFamily::OutboundRtpVideo));
  for (const auto& [family, entries] : s.summary) {
    for (const auto& [key, value] : entries) {
      // Taking the absolute value catches starting values of either sign, and a NaN would fail the
      // comparison too.
      EXPECT_LT(std::abs(value), 1e300) << s.interner.resolve(key.name);
    }
  }
  // The candidate-pair figures are always recorded, so always summarised.
  EXPECT_EQ(s.get(DataFamily::CandidatePair, "candidatePair-bytesSentAvg"), 0);
  EXPECT_EQ(s.get(DataFamily::CandidatePair, "candidatePair-bytesSentPerSecMax"), 0);
}

TEST(SummaryTest, PacketLossPercentagePerInboundStream) {
  RecordingStore r;
  r.read({{"a", "packetsLost", kVideo, 2},
          {"a", "packetsReceived", kVideo, 45},
          {"b", "packetsLost", kVideo, 0},
          {"b", "packetsReceived", kVideo, 0}});
  // Stream b is missing from this read, so its totals stay at zero.
  r.read({{"a", "packetsLost", kVideo, 3}, {"a", "packetsReceived", kVideo, 50}});
  auto s = r.summary();
  EXPECT_EQ(s.get(kVideo, "packetsLostTotal", "a"), 5);
  // Lost 2 + 3 = 5 and received 45 + 50 = 95, so 5 / (5 + 95) is 5 percent; dividing by received
  // packets alone would give about 5.26.
  EXPECT_EQ(s.get(kVideo, "packetLossPct", "a"), 5);
  // With nothing lost or received the ratio is 0 / 0: the entry exists, but holds NaN.
  EXPECT_TRUE(std::isnan(*s.get(kVideo, "packetLossPct", "b")));
}

TEST(SummaryTest, CalcsPerMetric) {
  RecordingStore r;
  r.read({{"s", "decodeTimePerFrame", kVideo, 0.004}, {"s", "qpsumPerFrame", kVideo, 30}});
  auto s = r.summary();
  EXPECT_FALSE(s.get(kVideo, "decodeTimePerFrameMax", "s"));
  EXPECT_TRUE(s.get(kVideo, "decodeTimePerFrameMin", "s"));
  EXPECT_TRUE(s.get(kVideo, "qpsumPerFrameLastValue", "s"));
  // The calculations depend on the family as well as the metric: inbound qpsumPerFrame has a last
  // value, outbound has just these two, compared in order.
  EXPECT_EQ(get_calc_list_for_data_family_metric(DataFamily::OutboundRtpVideo, "qpsumPerFrame"),
            (std::vector<SummaryCalc>{SummaryCalc::Max, SummaryCalc::Min}));
}

}  // namespace
}  // namespace ploxa::telemetry
