/*
 * Checks how running WebRTC counters become figures per period. Helpers build typed records from
 * JSON, and period() bundles a transport, an outbound and an inbound video record into one report
 * set. The store compares each set with the one before it, so the order of updates within a test
 * is part of the test. It returns the calculated report, keeps a time-limited history of them and
 * remembers the worst losses. The clock is passed in, which lets tests jump ahead without waiting.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "builders.h"
#include "ploxa/telemetry/saved_stats.h"

namespace ploxa::telemetry {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using testing::record;

// Wall-clock time handed to the store, unrelated to the small millisecond timestamps inside the
// records. Rates use the latter, the history window the former.
const std::chrono::system_clock::time_point kNow{seconds(1797111536)};

stats::Transport transport(double timestamp, double sent, double received) {
  return record<stats::Transport>({{"type", "transport"},
                                   {"id", "T"},
                                   {"timestamp", timestamp},
                                   {"dtlsState", "connected"},
                                   {"bytesSent", sent},
                                   {"bytesReceived", received}});
}
stats::OutboundVideoRtp video_out(double timestamp, double bytes, double packets, double nacks) {
  auto out = record<stats::OutboundRtp>({{"type", "outbound-rtp"},
                                         {"id", "V"},
                                         {"kind", "video"},
                                         {"mediaType", "video"},
                                         {"ssrc", 1},
                                         {"timestamp", timestamp},
                                         {"bytesSent", bytes},
                                         {"packetsSent", packets},
                                         {"nackCount", nacks}});
  // The parsed record is a variant over media kinds. std::get throws if "kind" above did not lead
  // to the video alternative.
  return std::get<stats::OutboundVideoRtp>(out);
}
stats::InboundRtp video_in(double timestamp, double bytes, double packets, double lost) {
  return record<stats::InboundRtp>({{"type", "inbound-rtp"},
                                    {"id", "I"},
                                    {"kind", "video"},
                                    {"ssrc", 2},
                                    {"timestamp", timestamp},
                                    {"bytesReceived", bytes},
                                    {"packetsReceived", packets},
                                    {"packetsLost", lost}});
}

// One set of numbers serves both directions: bytes count as sent and as received, and lost is the
// NACK count on the outbound side but packetsLost on the inbound side.
ReportsByFamily period(double timestamp, double bytes, double packets, double lost) {
  ReportsByFamily r;
  r.insert_transport_report(transport(timestamp, bytes, bytes), ConnectionDataStoreId::sfu_send());
  r.insert_outbound_video_report(video_out(timestamp, bytes, packets, lost));
  r.insert_inbound_video_report(video_in(timestamp, bytes, packets, lost));
  return r;
}

TEST(SavedStatsTest, FirstPeriodHasNoRatesAndLifetimeLosses) {
  SavedStatsStore store;
  // With no predecessor there is no time span for a rate, but losses can still be taken from the
  // totals. Receiving gives 10 / (100 + 10), as received packets exclude lost ones; sending gives
  // 10 NACKs / 100 packets. The report's timestamp is the passed clock in milliseconds, not the
  // record's 1000.
  const auto& report = store.update_stats_from_latest_reports(period(1000, 5000, 100, 10), kNow);
  EXPECT_EQ(report.send_bits_per_second, 0);
  EXPECT_EQ(report.video_send_bits_per_second, 0);
  EXPECT_EQ(report.video_recv_bits_per_second, 0);
  EXPECT_DOUBLE_EQ(report.video_recv_packet_loss, 10.0 / 110);
  EXPECT_DOUBLE_EQ(report.video_send_packet_loss, 0.1);
  EXPECT_EQ(report.timestamp, 1797111536000);
}

TEST(SavedStatsTest, VideoRatesOnTheTransportsTimeScale) {
  // Regression: the video bit rates divided the time difference by 1000 once where the
  // transport rates divided it twice, so the two disagreed by a factor of 1000.
  SavedStatsStore store;
  store.update_stats_from_latest_reports(period(1000, 5000, 100, 10), kNow);
  // 2 s later, 250000 more bytes: 1 Mbit/s on every figure.
  const auto& report =
      store.update_stats_from_latest_reports(period(3000, 255000, 300, 10), kNow + seconds(2));
  // (255000 - 5000) bytes * 8 / 2 s = 1e6 bits per second.
  EXPECT_DOUBLE_EQ(report.send_bits_per_second, 1e6);
  EXPECT_DOUBLE_EQ(report.recv_bits_per_second, 1e6);
  EXPECT_DOUBLE_EQ(report.video_send_bits_per_second, 1e6);
  EXPECT_DOUBLE_EQ(report.video_recv_bits_per_second, 1e6);
  // The NACK count stayed at 10, so this period's loss is 0 although the lifetime total is not.
  EXPECT_EQ(report.video_send_packet_loss, 0);
}

TEST(SavedStatsTest, NoTimeBetweenTwoRecordsGivesNoRate) {
  // Regression: a zero time difference put NaN and infinities into the rates.
  SavedStatsStore store;
  // Both updates carry record time 1000 while the passed clock moves on 2 s, which shows that the
  // records' own time is the divisor.
  store.update_stats_from_latest_reports(period(1000, 5000, 100, 10), kNow);
  const auto& report =
      store.update_stats_from_latest_reports(period(1000, 9000, 150, 10), kNow + seconds(2));
  // The byte counters did grow by 4000, so a 0 here comes from the missing time span and not from
  // a lack of traffic.
  for (double rate : {report.send_bits_per_second, report.recv_bits_per_second,
                      report.video_send_bits_per_second, report.video_recv_bits_per_second}) {
    EXPECT_EQ(rate, 0);
  }
  // At this level the missing rate is an empty optional; the report above shows it as 0.
  EXPECT_EQ(calc_period_stats({10, 1, 0, 5.0}, PeriodFigures{5, 1, 0, 5.0}).byte_rate,
            std::nullopt);
}

TEST(SavedStatsTest, PeriodComputation) {
  struct Case {
    const char* label;
    PeriodFigures current;
    std::optional<PeriodFigures> previous;
    std::optional<double> byte_rate;
    std::uint64_t packets;
    std::uint64_t lost;
  };
  // The figures are bytes, packets, lost and a timestamp in milliseconds. For "one second" that
  // means (1100 - 100) / 1 s = 1000 bytes per second, 30 - 10 = 20 packets and 5 - 2 = 3 lost.
  // When the counters fall, the current values count as the whole period, so 50 bytes in 1 s gives
  // 50 and no unsigned difference can wrap. Without a timestamp the rate is unset but the packet
  // differences still hold.
  const Case cases[] = {
      {"no predecessor", {100, 10, 2, 1000.0}, std::nullopt, std::nullopt, 10, 2},
      {"one second", {1100, 30, 5, 2000.0}, PeriodFigures{100, 10, 2, 1000.0}, 1000, 20, 3},
      {"counter went down", {50, 5, 1, 2000.0}, PeriodFigures{100, 10, 2, 1000.0}, 50, 5, 1},
      {"no inbound timestamp",
       {1100, 30, 5, std::nullopt},
       PeriodFigures{100, 10, 2, 1000.0},
       std::nullopt,
       20,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto out = calc_period_stats(c.current, c.previous);
    // A counter restart still reports a predecessor; only a missing previous record clears this
    // flag.
    EXPECT_EQ(out.has_previous, c.previous.has_value());
    EXPECT_EQ(out.byte_rate, c.byte_rate);
    EXPECT_EQ(out.packets, c.packets);
    EXPECT_EQ(out.lost, c.lost);
  }
  // Converting NaN, negative or too large doubles to an unsigned integer is undefined in C++, so
  // to_count has to settle them first: 0 for the first two, the maximum for the last. Fractions
  // are cut, not rounded.
  EXPECT_EQ(to_count(NAN), 0U);
  EXPECT_EQ(to_count(-3), 0U);
  EXPECT_EQ(to_count(2.9), 2U);
  EXPECT_EQ(to_count(1e30), std::numeric_limits<std::uint64_t>::max());
}

TEST(SavedStatsTest, WorstLossesAndTheHistoryWindow) {
  SavedStatsStore store;
  // Receive losses 0.1, 0.3, then none lost.
  store.update_stats_from_latest_reports(period(1000, 100, 90, 10), kNow);
  // This period has 160 - 90 = 70 packets received and 40 - 10 = 30 lost: 30 / (70 + 30) = 0.3.
  store.update_stats_from_latest_reports(period(2000, 200, 160, 40), kNow + seconds(1));
  store.update_stats_from_latest_reports(period(3000, 300, 260, 40), kNow + seconds(700));
  // The worst loss outlives the report it came from, which has already left the history at this
  // point.
  EXPECT_DOUBLE_EQ(store.worst_video_receive_packet_loss(), 0.3);
  // The first two are older than ten minutes.
  ASSERT_EQ(store.calculated_reports().size(), 1U);
  EXPECT_EQ(store.calculated_reports()[0].video_recv_packet_loss, 0);
}

TEST(SavedStatsTest, TransportsOfTwoConnectionsDoNotCollide) {
  ReportsByFamily r;
  r.insert_transport_report(transport(1, 0, 0), ConnectionDataStoreId::sfu_send());
  r.insert_transport_report(transport(1, 0, 0), ConnectionDataStoreId::sfu_recv());
  // Both records have the id "T". The connection's display form is put in front of it, so the
  // second insert does not replace the first.
  EXPECT_EQ(r.transport.size(), 2U);
  EXPECT_EQ(r.transport.at("sfu-send-T").maybe_lookup_id, "sfu-send-T");
}

}  // namespace
}  // namespace ploxa::telemetry
