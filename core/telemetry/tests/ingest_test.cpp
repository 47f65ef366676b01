/*
 * Feeds single RTP, track, media source and transport records to a ConnectionDataStore and checks
 * what they leave in current_stats and call_states. Tracks are registered first, because a record
 * finds its stream id through its SSRC or track identifier. For counters, a stream's first record
 * sets the baseline, reset_current_stats clears the period's figures but keeps that baseline, and
 * a later record yields differences and per-second rates. Values such as jitter or frame size are
 * taken from a single record as they stand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "builders.h"
#include "ploxa/telemetry/connection_datastore.h"

namespace ploxa::telemetry {
namespace {

using nlohmann::json;
using testing::consumer;
using testing::producer;
using testing::record;

// Bytes and frames follow from the packet count, at 100 bytes a packet and one decoded frame for
// two packets, so 100 more packets mean 10000 bytes and 50 frames. SSRC 5 is the one Fixture
// registers for cam-video&P.
json inbound(double timestamp, double packets, double lost, const char* id = "in-1",
             const char* kind = "video") {
  return {{"type", "inbound-rtp"},
          {"id", id},
          {"kind", kind},
          {"ssrc", 5},
          {"timestamp", timestamp},
          {"bytesReceived", packets * 100},
          {"packetsReceived", packets},
          {"packetsLost", lost},
          {"jitter", 0.01},
          {"frameWidth", 320},
          {"framesDecoded", packets / 2}};
}

// A receiving store with one audio and one video consumer already registered, since records of an
// unregistered SSRC are not taken. The interner is needed only for track and media source records.
struct Fixture {
  ConnectionDataStore store{ConnectionDataStoreId::sfu_recv(), ConnectionKind::SfuRecv, 0};
  StringInterner interner;
  Fixture() {
    store.update_connection_tracks(consumer("t-audio", "cam-audio", "P", {4}));
    store.update_connection_tracks(consumer("t-video", "cam-video", "P", {5}, "video"));
  }
  // Looks the stream up in the current period's table; at() throws if the stream has no entry
  // there.
  const stats::InboundRtpOptionalAttributes& video() {
    return store.current_stats().inbound_rtp_video.meta.stream_id_map.at("cam-video&P");
  }
};

TEST(InboundIngestionTest, PeriodDifferencesAndRates) {
  Fixture f;
  f.store.ingest(record<stats::InboundRtp>(inbound(1000, 1000, 10)));
  // Without the reset, values left by the first record could pass for the second one's. The
  // baseline has to survive it, or the differences below could not be formed.
  f.store.reset_current_stats();
  // 2000 ms later.
  f.store.ingest(record<stats::InboundRtp>(inbound(3000, 1100, 12)));
  const auto& v = f.video();
  EXPECT_EQ(v.maybe_packets_received, 100);
  EXPECT_EQ(v.maybe_packets_lost, 2);
  EXPECT_EQ(v.maybe_packets_received_per_sec, 50);
  EXPECT_EQ(v.maybe_packets_lost_per_sec, 1);
  // The share is taken of all packets expected in the period: 2 lost out of 100 received plus 2
  // lost.
  EXPECT_DOUBLE_EQ(*v.maybe_packets_lost_percentage, 2.0 / 102 * 100);
  // 100 packets of 100 bytes are 10000 bytes, times 8 over 2 s: 40000 bits per second.
  EXPECT_EQ(v.maybe_bits_received_per_sec, 8 * 10000 / 2.0);
  // Decoded frames went from 500 to 550, so 50 in 2 s.
  EXPECT_EQ(v.maybe_frames_decoded_per_sec, 25);
  EXPECT_EQ(v.maybe_jitter, 0.01);
  EXPECT_EQ(v.maybe_frame_width, 320);
}

TEST(InboundIngestionTest, FirstRecordOfAStreamSetsTheBaselineOnly) {
  // Regression: the first period's rates were lifetime totals divided by the time since 1970.
  Fixture f;
  // The timestamp has the size of real milliseconds since 1970. With a small one such as 1000,
  // totals divided by the time since zero would look like plausible rates.
  f.store.ingest(record<stats::InboundRtp>(inbound(1797111536887.0, 5000, 50)));
  const auto& v = f.video();
  // The period fields stay unset instead of 0, which keeps "no figure yet" apart from "nothing
  // received".
  EXPECT_FALSE(v.maybe_packets_received);
  EXPECT_FALSE(v.maybe_packets_received_per_sec);
  EXPECT_FALSE(v.maybe_bits_received_per_sec);
  EXPECT_FALSE(v.maybe_packets_lost_percentage);
  EXPECT_EQ(v.maybe_jitter, 0.01);  // values taken as they stand are there
}

TEST(InboundIngestionTest, RecordsThatDoNotQualify) {
  struct Case {
    const char* label;
    json record;
  };
  // The first three cases alter one field of the record that yields figures in
  // PeriodDifferencesAndRates, so that field alone is what keeps the record out. The last case
  // alters the timestamp, repeating that of the baseline.
  auto no_bytes = inbound(3000, 1100, 12);
  no_bytes.erase("bytesReceived");
  auto zero_bytes = inbound(3000, 1100, 12);
  zero_bytes["bytesReceived"] = 0;
  auto unknown = inbound(3000, 1100, 12);
  unknown["ssrc"] = 99;
  const Case cases[] = {{"no bytes", no_bytes},
                        {"zero bytes", zero_bytes},
                        {"unregistered SSRC", unknown},
                        {"same timestamp", inbound(1000, 1100, 12)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new store for each case, so that a record wrongly accepted in one cannot shift the
    // baseline of the next.
    Fixture f;
    f.store.ingest(record<stats::InboundRtp>(inbound(1000, 1000, 10)));
    f.store.reset_current_stats();
    f.store.ingest(record<stats::InboundRtp>(c.record));
    const auto& table = f.store.current_stats().inbound_rtp_video.meta.stream_id_map;
    // A missing entry and an entry with no field set both mean that nothing was taken.
    if (table.contains("cam-video&P")) {
      EXPECT_EQ(f.video(), stats::InboundRtpOptionalAttributes{});
    }
  }
}

TEST(InboundIngestionTest, ReplacedStatisticsObjectRestartsTheCounters) {
  Fixture f;
  f.store.ingest(record<stats::InboundRtp>(inbound(1000, 1000, 10)));
  f.store.reset_current_stats();
  f.store.ingest(record<stats::InboundRtp>(inbound(3000, 20, 0, "in-2")));
  // The SSRC is still 5 but the report id changed from in-1 to in-2. Measured against the old
  // object the period would show 20 - 1000 = -980 packets, so this record only sets a new
  // baseline.
  EXPECT_FALSE(f.video().maybe_packets_received);
  EXPECT_EQ(f.video().maybe_jitter, 0.01);
  f.store.reset_current_stats();
  f.store.ingest(record<stats::InboundRtp>(inbound(5000, 120, 0, "in-2")));
  // Counted from the first record of in-2: 120 - 20 = 100.
  EXPECT_EQ(f.video().maybe_packets_received, 100);
}

// Packets are bytes / 100 and encoded frames bytes / 1000. The fixed packetsLost of 1000 is there
// to show up if it is ever used as the loss figure. A null rid leaves the field out.
json outbound(double timestamp, double bytes, double nacks, const char* rid) {
  json j = {{"type", "outbound-rtp"},
            {"id", "out-1"},
            {"kind", "video"},
            {"ssrc", 7},
            {"timestamp", timestamp},
            {"bytesSent", bytes},
            {"packetsSent", bytes / 100},
            {"nackCount", nacks},
            {"packetsLost", 1000},
            {"frameWidth", 1280},
            {"frameHeight", 720},
            {"framesEncoded", bytes / 1000}};
  if (rid) j["rid"] = rid;
  return j;
}

TEST(OutboundIngestionTest, NackCountStandsForLossAndRatesUseSeconds) {
  ConnectionDataStore store(ConnectionDataStoreId::sfu_send(), ConnectionKind::SfuSend, 0);
  store.update_connection_tracks(producer("t", "cam-video", {7}));
  store.ingest(stats::OutboundRtp(record<stats::OutboundRtp>(outbound(1000, 10000, 2, "r1"))));
  store.reset_current_stats();
  store.ingest(stats::OutboundRtp(record<stats::OutboundRtp>(outbound(2000, 60000, 5, "r1"))));
  const auto& v = store.current_stats().outbound_rtp_video.meta.stream_id_map.at("cam-video");
  EXPECT_EQ(v.maybe_packets_lost, 3);  // the period's NACKs, not the record's 1000
  // 50000 more bytes in one second, times 8; the packet count rises by 500 in the same second.
  EXPECT_EQ(v.maybe_bits_sent_per_sec, 400000);
  EXPECT_EQ(v.maybe_packets_sent_per_sec, 500);
  EXPECT_EQ(v.maybe_rtp_stream_id, 1);
  // The frame size is kept as text under the stream id followed by "-videoSendFrame".
  EXPECT_EQ(store.call_states().at("cam-video-videoSendFrame"), "1280x720");
}

// Leading r characters are dropped, more than one if need be, and the rest is read as a number:
// rr3 gives 3 and a bare 1 gives 1. With nothing left after the r, or with another letter in
// front, the id stays unset.
TEST(OutboundIngestionTest, RtpStreamIdFromTheRid) {
  struct Case {
    const char* rid;
    std::optional<double> id;
  };
  const Case cases[] = {{"r0", 0}, {"r2", 2},           {"rr3", 3},
                        {"1", 1},  {"r", std::nullopt}, {"q1", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rid);
    ConnectionDataStore store(ConnectionDataStoreId::sfu_send(), ConnectionKind::SfuSend, 0);
    store.update_connection_tracks(producer("t", "cam-video", {7}));
    // One record is enough, because the id is taken as it stands and needs no baseline.
    store.ingest(stats::OutboundRtp(record<stats::OutboundRtp>(outbound(1000, 10000, 2, c.rid))));
    EXPECT_EQ(store.current_stats()
                  .outbound_rtp_video.meta.stream_id_map.at("cam-video")
                  .maybe_rtp_stream_id,
              c.id);
  }
}

json remote_inbound(const char* id, std::uint64_t ssrc, double timestamp, double lost) {
  return {{"type", "remote-inbound-rtp"},
          {"id", id},
          {"kind", "video"},
          {"ssrc", ssrc},
          {"timestamp", timestamp},
          {"packetsLost", lost},
          {"fractionLost", 0.25},
          {"roundTripTime", 0.02},
          {"localId", "x"}};
}

TEST(RemoteInboundIngestionTest, ReportIdsAreKeptPerStream) {
  // Regression: one key per family made two simulcast layers look like one statistics object
  // replaced on every record, so neither ever got a period figure.
  ConnectionDataStore store(ConnectionDataStoreId::sfu_send(), ConnectionKind::SfuSend, 0);
  store.update_connection_tracks(producer("t", "cam-video", {7, 8}));
  // Losses go from 10 to 20 on SSRC 7 and from 5 to 10 on SSRC 8, one second apart, so the period
  // figures are 10 and 5. The reset at the start of each pass leaves only the second pass's
  // figures to check.
  for (double ts : {1000.0, 2000.0}) {
    store.reset_current_stats();
    store.ingest(record<stats::RemoteInboundRtp>(remote_inbound("ri-7", 7, ts, ts / 100)));
    store.ingest(record<stats::RemoteInboundRtp>(remote_inbound("ri-8", 8, ts, ts / 200)));
  }
  const auto& table = store.current_stats().remote_inbound_rtp_video.meta.stream_id_map;
  EXPECT_EQ(table.at("cam-video").maybe_packets_lost, 10);
  EXPECT_EQ(table.at("cam-video").maybe_packets_lost_per_sec, 10);
  EXPECT_EQ(table.at("cam-video-2").maybe_packets_lost, 5);
  // This comes from the record's fractionLost, 0.25 times 100, and not from the period's loss
  // count.
  EXPECT_EQ(table.at("cam-video-2").maybe_packets_lost_percentage, 25);
}

// A track record carries no SSRC here; its trackIdentifier t-video leads to the consumer Fixture
// registered.
json receiver_track(double timestamp, double received, double decoded) {
  return {{"type", "track"},
          {"id", "track-receiver-1"},
          {"kind", "video"},
          {"trackIdentifier", "t-video"},
          {"timestamp", timestamp},
          {"framesReceived", received},
          {"framesDecoded", decoded},
          {"jitterBufferDelay", 2.0},
          {"jitterBufferEmittedCount", 40},
          {"frameWidth", 320}};
}

TEST(TrackIngestionTest, VideoReceiverTracksAreTakenFromWhatTheyReceived) {
  // Regression: receiver tracks were only taken when they had sent frames, which a receiver
  // never has, so the family stayed empty.
  Fixture f;
  f.store.ingest(record<stats::Track>(receiver_track(1000, 30, 30)), f.interner);
  f.store.reset_current_stats();
  f.store.ingest(record<stats::Track>(receiver_track(2000, 60, 59)), f.interner);
  const auto& t = f.store.current_stats().track_video_receiver.meta.stream_id_map.at("cam-video&P");
  EXPECT_EQ(t.maybe_frames_received, 30);
  EXPECT_EQ(t.maybe_frames_decoded, 29);
  // The ratio is formed from the totals, 2.0 / 40. Both records carry the same two values, so
  // period differences would leave 0 over 0.
  EXPECT_EQ(t.maybe_jitter_buffer_delay_per_emitted_count, 0.05);
  // Nothing received or decoded yet: not taken.
  Fixture idle;
  idle.store.ingest(record<stats::Track>(receiver_track(1000, 0, 0)), idle.interner);
  EXPECT_TRUE(idle.store.current_stats().track_video_receiver.meta.stream_id_map.empty());
}

TEST(TrackIngestionTest, SenderFrameSizeAndMediaSourceEnergy) {
  ConnectionDataStore store(ConnectionDataStoreId::sfu_send(), ConnectionKind::SfuSend, 0);
  StringInterner interner;
  store.update_connection_tracks(producer("tv", "cam-video", {7}));
  store.update_connection_tracks(producer("ta", "cam-audio", {8}, "audio"));
  store.ingest(record<stats::Track>({{"type", "track"},
                                     {"id", "track-sender-1"},
                                     {"kind", "video"},
                                     {"trackIdentifier", "tv"},
                                     {"timestamp", 1},
                                     {"framesSent", 12},
                                     {"frameWidth", 640},
                                     {"frameHeight", 360}}),
               interner);
  // One record is enough for the frame size, which is no period figure.
  EXPECT_EQ(store.call_states().at("cam-video-HighestVideoSendFrameSize"), "640x360");
  // The energy value doubles as the timestamp, so the second record is also the later one; the
  // period's energy is 5.0 - 3.5 = 1.5.
  for (double energy : {3.5, 5.0}) {
    store.reset_current_stats();
    store.ingest(record<stats::MediaSource>({{"type", "media-source"},
                                             {"id", "ms"},
                                             {"kind", "audio"},
                                             {"trackIdentifier", "ta"},
                                             {"timestamp", energy},
                                             {"totalAudioEnergy", energy}}),
                 interner);
  }
  EXPECT_EQ(store.current_stats()
                .media_source_audio.meta.stream_id_map.at("cam-audio")
                .maybe_total_audio_energy,
            1.5);
}

// The second record at 1000 is dropped although its state differs, so the state follows a change
// only when the timestamp has moved too. Zero byte counters do not keep a transport record out,
// unlike an inbound RTP record with zero bytes.
TEST(TransportIngestionTest, DtlsStateOncePerTimestamp) {
  Fixture f;
  const auto transport = [](double ts, const char* state) {
    return record<stats::Transport>({{"type", "transport"},
                                     {"id", "t"},
                                     {"timestamp", ts},
                                     {"dtlsState", state},
                                     {"bytesSent", 0},
                                     {"bytesReceived", 0}});
  };
  f.store.ingest(transport(1000, "connected"));
  f.store.ingest(transport(1000, "closed"));
  EXPECT_EQ(f.store.call_states().at("dtlsState"), "connected");
  f.store.ingest(transport(2000, "closed"));
  EXPECT_EQ(f.store.call_states().at("dtlsState"), "closed");
}

}  // namespace
}  // namespace ploxa::telemetry
