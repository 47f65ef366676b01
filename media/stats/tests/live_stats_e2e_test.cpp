// Our engine's statistics of a live call through the local SFU, read through the typed
// readers: every report GetStats gives (connection, sender, receiver) must read whole.
//
// With PLOXA_STATS_CAPTURE_DIR set, the two connection reports are also written there (how
// tests/fixtures/engine_*_report.json were captured).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "ploxa/media_testing/live_call.h"
#include "ploxa/stats/report.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::stats {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using webrtc::testing::await_done;
using webrtc::testing::await_sdp;
using webrtc::testing::wait_until;
namespace w = ploxa::webrtc;

// One report as text and as read.
struct Taken {
  std::string text;
  StatsReport report;
};

template <class T>
std::vector<T> all_of(const StatsReport& report) {
  std::vector<T> out;
  for (const auto& entry : report) {
    if (const T* record = std::get_if<T>(&entry.value)) out.push_back(*record);
  }
  return out;
}

class LiveStatsTest : public w::testing::LiveCallFixture {
 protected:
  // One report through the text reader; a failure fails the test with its text.
  Taken take(const std::function<void(w::SdpCallback)>& get, const char* what) {
    SCOPED_TRACE(what);
    auto text = await_sdp(get);
    EXPECT_TRUE(text) << text.error().message;
    if (!text) return {};
    auto report = read_report(text.value(), failures);
    EXPECT_TRUE(report) << what << ": " << report.error().to_string() << "\n" << text.value();
    if (!report) return {};
    // The parsed-value path reads it the same.
    auto from_value = read_report_from_value(json::parse(text.value()));
    EXPECT_TRUE(from_value && *from_value == *report) << what;
    return {text.value(), std::move(*report)};
  }

  // Every report the engine gives for this call, once.
  std::vector<Taken> take_all(Taken& pub_all, Taken& sub_all) {
    pub_all = take([&](w::SdpCallback cb) { pub->GetStats(std::move(cb)); }, "sender connection");
    sub_all = take([&](w::SdpCallback cb) { sub->GetStats(std::move(cb)); }, "receiver connection");
    std::vector<Taken> parts;
    for (auto& s : senders) {
      parts.push_back(
          take([&](w::SdpCallback cb) { pub->GetStats(s.get(), std::move(cb)); }, "sender"));
    }
    for (auto& r : receivers) {
      parts.push_back(
          take([&](w::SdpCallback cb) { sub->GetStats(r.get(), std::move(cb)); }, "receiver"));
    }
    return parts;
  }

  ReadFailureLog failures;
};

double sent_bytes(const StatsReport& report) {
  double sum = 0;
  for (const auto& o : all_of<OutboundRtp>(report)) {
    std::visit([&](const auto& r) { sum += r.attributes.maybe_bytes_sent.value_or(0); }, o);
  }
  return sum;
}

double sent_packets(const StatsReport& report) {
  double sum = 0;
  for (const auto& o : all_of<OutboundRtp>(report)) {
    std::visit([&](const auto& r) { sum += r.attributes.maybe_packets_sent.value_or(0); }, o);
  }
  return sum;
}

double received(const StatsReport& report, std::optional<double> InboundRtpOptionalAttributes::*m) {
  double sum = 0;
  for (const auto& i : all_of<InboundRtp>(report)) sum += (i.attributes.*m).value_or(0);
  return sum;
}

void write_capture(const std::string& name, const std::string& text) {
  const char* dir = std::getenv("PLOXA_STATS_CAPTURE_DIR");
  if (dir == nullptr) return;
  std::ofstream(std::string(dir) + "/" + name) << text << "\n";
}

TEST_F(LiveStatsTest, EveryReportOfALiveCallReadsThroughTheTypedReaders) {
  ASSERT_NO_FATAL_FAILURE(start_call());
  // Receiver and sender reports come about once a second: wait for some 40 frames first.
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 40; }, 8s));
  Taken pub1, sub1;
  const auto parts1 = take_all(pub1, sub1);
  ASSERT_FALSE(HasFailure());
  const int frames = video_sink.frames();
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > frames + 15; }, 5s));
  Taken pub2, sub2;
  const auto parts2 = take_all(pub2, sub2);
  ASSERT_FALSE(HasFailure());
  write_capture("engine_sender_report.json", pub2.text);
  write_capture("engine_receiver_report.json", sub2.text);

  // Counters rise between the two reads.
  EXPECT_GT(sent_bytes(pub2.report), sent_bytes(pub1.report));
  EXPECT_GT(sent_packets(pub2.report), sent_packets(pub1.report));
  EXPECT_GT(received(sub2.report, &InboundRtpOptionalAttributes::maybe_bytes_received),
            received(sub1.report, &InboundRtpOptionalAttributes::maybe_bytes_received));
  EXPECT_GT(received(sub2.report, &InboundRtpOptionalAttributes::maybe_packets_received),
            received(sub1.report, &InboundRtpOptionalAttributes::maybe_packets_received));
  EXPECT_GT(all_of<Transport>(pub2.report).at(0).bytes_sent,
            all_of<Transport>(pub1.report).at(0).bytes_sent);

  // Each stream names its codec, and the codec is the one negotiated.
  for (const auto* taken : {&pub2, &sub2}) {
    std::set<std::string> mimes;
    for (const auto& c : all_of<Codec>(taken->report)) mimes.insert(c.mime_type);
    EXPECT_EQ(mimes, (std::set<std::string>{"audio/opus", "video/VP8"}));
  }
  for (const auto& o : all_of<OutboundRtp>(pub2.report)) {
    std::visit([&](const auto& r) { EXPECT_TRUE(r.maybe_codec_id.has_value()); }, o);
  }
  const auto inbound = all_of<InboundRtp>(sub2.report);
  ASSERT_EQ(inbound.size(), 2U);
  for (const auto& i : inbound) {
    ASSERT_TRUE(i.maybe_codec_id.has_value());
    for (const auto& c : all_of<Codec>(sub2.report)) {
      if (c.id != *i.maybe_codec_id) continue;
      EXPECT_EQ(c.mime_type, i.kind == InboundRtpKind::Audio ? "audio/opus" : "video/VP8");
    }
  }

  // Candidates the right way round: the SFU's is the remote one, and the pair says so too.
  const double sfu_port = pub_transport["iceCandidates"][0]["port"].get<double>();
  const auto remote = all_of<RemoteCandidate>(pub2.report);
  const auto local = all_of<LocalCandidate>(pub2.report);
  ASSERT_FALSE(remote.empty());
  ASSERT_FALSE(local.empty());
  for (const auto& c : remote) EXPECT_EQ(c.port, sfu_port);
  for (const auto& c : local) EXPECT_NE(c.port, sfu_port);
  const auto pairs = all_of<CandidatePair>(pub2.report);
  ASSERT_FALSE(pairs.empty());
  const auto selected = all_of<Transport>(pub2.report).at(0).maybe_selected_candidate_pair_id;
  ASSERT_TRUE(selected.has_value());
  for (const auto& p : pairs) {
    if (p.id != *selected) continue;
    EXPECT_TRUE(std::any_of(local.begin(), local.end(),
                            [&](const auto& c) { return c.id == p.local_candidate_id; }));
    EXPECT_TRUE(std::any_of(remote.begin(), remote.end(),
                            [&](const auto& c) { return c.id == p.remote_candidate_id; }));
    EXPECT_EQ(p.state, "succeeded");
  }

  // A sender's or receiver's own report holds its own stream only.
  for (const auto& part : parts2) {
    EXPECT_EQ(all_of<OutboundRtp>(part.report).size() + all_of<InboundRtp>(part.report).size(), 1U)
        << part.text;
  }
  EXPECT_EQ(parts1.size(), parts2.size());
}

}  // namespace
}  // namespace ploxa::stats
