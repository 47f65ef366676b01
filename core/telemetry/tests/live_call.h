// Test support: a live call through the local SFU, our engine on both ends (a tone and
// 320x240 video published, both consumed on a second connection), and its collection
// iterations in the form of fixture_snapshots.h.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "fixture_snapshots.h"
#include "ploxa/media_testing/live_call.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::telemetry::testing {

using namespace std::chrono_literals;
namespace w = ploxa::webrtc;
using nlohmann::json;
using webrtc::testing::await_done;
using webrtc::testing::await_sdp;
using webrtc::testing::wait_until;

inline std::string media_tag(w::MediaKind kind) {
  return kind == w::MediaKind::kVideo ? "cam-video" : "cam-audio";
}

class LiveCall : public w::testing::LiveCallFixture {
 protected:
  // A report as JSON; `rtp_only` keeps just its RTP streams (all a track's registration
  // reads of a producer's or consumer's report).
  json report(const std::function<void(w::SdpCallback)>& get, bool rtp_only = false) {
    auto text = await_sdp(get);
    EXPECT_TRUE(text) << text.error().message;
    if (!text) return json::array();
    auto entries = json::parse(text.value());
    json kept = json::array();
    for (auto& e : entries) {
      const auto type = e.value("type", "");
      if (type == "certificate") continue;
      if (rtp_only && type != "inbound-rtp" && type != "outbound-rtp") continue;
      kept.push_back(std::move(e));
    }
    return kept;
  }

  // One collection iteration as the media session manager would hand it over.
  json period() {
    json recv = {{"stats", report([&](w::SdpCallback cb) { sub->GetStats(std::move(cb)); })},
                 {"consumers", json::array()}};
    for (auto& r : receivers) {
      recv["consumers"].push_back(
          {{"trackId", r->track()->id()},
           {"mediaTag", media_tag(r->media_type())},
           {"peerId", "peer-1"},
           {"stats",
            report([&](w::SdpCallback cb) { sub->GetStats(r.get(), std::move(cb)); }, true)}});
    }
    json send = {{"stats", report([&](w::SdpCallback cb) { pub->GetStats(std::move(cb)); })},
                 {"producers", json::array()}};
    for (auto& s : senders) {
      send["producers"].push_back(
          {{"trackId", (*s->track())->id()},
           {"mediaTag", media_tag(s->media_type())},
           {"stats",
            report([&](w::SdpCallback cb) { pub->GetStats(s.get(), std::move(cb)); }, true)}});
    }
    return {{"recv", std::move(recv)}, {"send", std::move(send)}};
  }
};

// What the sender counted in one connection report: bytes on the wire (at its sockets),
// video payload bytes, and the report's time.
struct Sent {
  double wire = 0;
  double video = 0;
  double timestamp = 0;
};
inline Sent sent_in(const json& connection_report) {
  Sent out;
  for (const auto& e : connection_report) {
    const auto type = e.value("type", "");
    if (type == "transport") out.wire += e.value("bytesSent", 0.0);
    if (type == "outbound-rtp" && e.value("kind", "") == "video") {
      out.video += e.value("bytesSent", 0.0);
    }
    out.timestamp = e.value("timestamp", 0.0);
  }
  return out;
}

// The bytes a receiver counted on the wire in one connection report, and the report's time.
struct Received {
  double wire = 0;
  double timestamp = 0;
};
inline Received received_in(const json& connection_report) {
  Received out;
  for (const auto& e : connection_report) {
    if (e.value("type", "") == "transport") out.wire += e.value("bytesReceived", 0.0);
    out.timestamp = e.value("timestamp", 0.0);
  }
  return out;
}

}  // namespace ploxa::telemetry::testing
