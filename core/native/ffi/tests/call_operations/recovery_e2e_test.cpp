// Recovery of a call's media through the exported interface, the local room service (its relay
// and hostile modes) and the real SFU: a subscription whose answers the SFU spoils for a while
// is retried after growing pauses, the consumers made for the spoiled ones are closed there,
// and the track flows once the answers are good again; a transport the SFU no longer serves
// ends the call with the reason, instead of leaving it "joined" with nothing on the wire, and
// one it no longer knows (a restarted SFU's) is made anew while the call goes on; a path back from
// an outage carries the media again within moments. A transport whose DTLS failed at setup, or
// whose handshake never started, is made anew too, and ends the call with the reason only when
// it fails again and again.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media_host.h"
#include "ploxa/media_testing/test_media.h"

namespace ploxa::native::ffi::testing::media_recovery {

using nlohmann::json;

class RecoveryE2eTest : public DeviceCallTest {
 protected:
  void TearDown() override {
    service_->request("garble", {{"msgStr", "recv-track"}, {"count", 0}});
    service_->request("delay", {{"msgStr", "recv-track"}, {"ms", 0}, {"count", 0}});
    service_->request("refuse", {{"msgStr", "restart-ice"}, {"count", 0}});
    service_->request("relayTransports", {{"on", false}});
    service_->request("clashDtlsRoles", {{"direction", "recv"}, {"count", 0}});
    service_->request("clashDtlsRoles", {{"direction", "send"}, {"count", 0}});
    clients_.clear();
    camera_.reset();
    DeviceCallTest::TearDown();
  }

  // The publisher joins with `settings` and the receiver with no devices, both on transports
  // behind the service's relay, which its outage controls cut; their ids, empty on failure.
  static std::pair<std::string, std::string> join_relayed(MediaClient& publisher,
                                                          MediaClient& receiver,
                                                          const char* settings) {
    service_->request("relayTransports", {{"on", true}});
    std::pair<std::string, std::string> ids{join(publisher, settings), join(receiver, kNoDevices)};
    service_->request("relayTransports", {{"on", false}});
    return ids;
  }

  static void leave(MediaClient& host) {
    host.command([](PloxaCallClient* c, std::uint64_t id) { ploxa_core_call_client_leave(c, id); });
  }

  // Waits until `receiver`'s consumer of `publisher`'s microphone is active at the SFU. A
  // sanitized join takes several times as long before its consumer is resumed.
  static void await_audio(const std::string& publisher, const std::string& receiver,
                          std::chrono::seconds limit = std::chrono::seconds(5)) {
    const auto waited = webrtc::testing::slowed(limit);
    service_->request("waitForTrack",
                      {{"room", room_key()},
                       {"peer", publisher},
                       {"mediaTag", "cam-audio"},
                       {"receiver", receiver},
                       {"state", "active"},
                       {"timeoutMs", waited.count()}},
                      waited + std::chrono::seconds(5));
  }

  // The publisher joins with `settings` (its microphone and camera), the receiver plays both;
  // after each outage of the path, each medium plays again within its bound. A late one says
  // how late, and where video was held.
  void plays_again_after_outages(const char* settings, std::initializer_list<int> outages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr auto kBackWithin = std::chrono::milliseconds(6000);
#else
    constexpr auto kBackWithin = std::chrono::milliseconds(2000);
#endif
    // Video waits on the SFU too: it scores each layer at the sender's next report, and a
    // layer whose first score after the outage counted the outage's packets as lost is
    // dropped until then. Reports came every 5 s, and video up to 7.9 s after the path; now
    // every half second.
    constexpr auto kVideoBackWithin = 2 * kBackWithin;
    auto& a = new_client();
    auto& b = new_client();
    const auto [a_id, b_id] = join_relayed(a, b, settings);
    ASSERT_FALSE(a_id.empty());
    ASSERT_FALSE(b_id.empty());
    ASSERT_TRUE(b.await_media_state(a_id, "/microphone", "playable"));
    ASSERT_TRUE(b.await_media_state(a_id, "/camera", "playable"));
    constexpr std::uint64_t kMicrophone = 1;
    constexpr std::uint64_t kCamera = 2;
    const auto audio = b.command([&](PloxaCallClient* c, std::uint64_t id) {
      ploxa_core_call_client_set_participant_audio_renderer(c, id, kMicrophone, a_id.c_str(),
                                                            "microphone", 48000);
    });
    ASSERT_FALSE(audio.contains("requestError")) << audio.dump();
    const auto video = b.command([&](PloxaCallClient* c, std::uint64_t id) {
      ploxa_core_call_client_set_participant_video_renderer(c, id, kCamera, a_id.c_str(), "camera",
                                                            "RGBA");
    });
    ASSERT_FALSE(video.contains("requestError")) << video.dump();
    ASSERT_TRUE(b.renderers.wait_for(kMicrophone, 0, 5));
    ASSERT_TRUE(b.renderers.wait_for(kCamera, 0, 5));

    std::size_t seen_statuses = b.all("network-connection-status-updated").size();
    for (const int outage_ms : outages) {
      SCOPED_TRACE(outage_ms);
      // The answer waits for RTP each way, which the receiver does not send: not long.
      const auto cut =
          service_->request("blackhole", {{"room", room_key()}, {"ms", outage_ms}, {"waitMs", 500}},
                            std::chrono::milliseconds(outage_ms + 15000));
      ASSERT_FALSE(cut.empty());
      const auto restored_at = cut[0]["restoredAt"].get<std::int64_t>();
      const std::chrono::system_clock::time_point back{std::chrono::milliseconds(restored_at)};
      // When each came back, waited for beyond its bound so that a late one shows how late
      // (-1: not within 15 s).
      const auto after_path = [&](std::uint64_t renderer) -> std::int64_t {
        const auto first = b.renderers.first_after(renderer, back, std::chrono::seconds(15));
        return first ? (*first - back) / std::chrono::milliseconds(1) : -1;
      };
      const auto audio_ms = after_path(kMicrophone);
      const auto video_ms = after_path(kCamera);
      // Where a late picture was held: on its way to the SFU, at the SFU, or at the receiver.
      const auto key_frames =
          service_->request("keyFrames", {{"room", room_key()}, {"since", restored_at}});
      const auto first_key_frame = [&](const std::string& role, const std::string& peer) {
        for (const auto& k : key_frames) {
          if (k["role"] == role && k["peer"] == peer && k["mediaTag"] == "cam-video")
            return std::to_string(k["at"].get<std::int64_t>() - restored_at) + " ms";
        }
        return std::string("none");
      };
      const auto timing = "audio " + std::to_string(audio_ms) + " ms, video " +
                          std::to_string(video_ms) +
                          " ms after the path; its first key frame reached the SFU at " +
                          first_key_frame("producer", a_id) + " and left it for the receiver at " +
                          first_key_frame("consumer", b_id) + "; ";
      EXPECT_TRUE(audio_ms >= 0 && audio_ms <= kBackWithin.count()) << timing << cut.dump();
      EXPECT_TRUE(video_ms >= 0 && video_ms <= kVideoBackWithin.count()) << timing << cut.dump();
      // The host heard the receive transport go down and come back, after the audio or soon.
      const auto recv_status = [&](const std::string& event) {
        return [event](const json& e) {
          return e["connection"] == "recvTransport" && e["event"] == event;
        };
      };
      const std::size_t before = seen_statuses;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      bool came_back = false;
      for (std::size_t n = before + 1; !came_back && std::chrono::steady_clock::now() < deadline;
           ++n) {
        if (!b.events.wait_for("network-connection-status-updated", n)) break;
        const auto seen = b.all("network-connection-status-updated");
        came_back = std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end(),
                                recv_status("connected"));
      }
      EXPECT_TRUE(came_back) << json(b.all("network-connection-status-updated")).dump();
      const auto statuses = b.all("network-connection-status-updated");
      EXPECT_TRUE(std::any_of(statuses.begin() + static_cast<std::ptrdiff_t>(before),
                              statuses.end(), recv_status("interrupted")))
          << json(statuses).dump();
      seen_statuses = statuses.size();
    }
    EXPECT_TRUE(b.all("error").empty()) << json(b.all("error")).dump();
    EXPECT_TRUE(a.all("error").empty()) << json(a.all("error")).dump();
    leave(b);
    leave(a);
  }

  // The first event of `action` that `accept` takes, waited for up to `limit`; null after.
  template <class P>
  static json await_for(const MediaClient& client, const std::string& action, P accept,
                        std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (std::size_t n = 1;; ++n) {
      for (const auto& e : client.all(action)) {
        if (accept(e)) return e;
      }
      while (!client.events.wait_for(action, n)) {
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
      }
    }
  }

  // A camera of the test's own, gone after the clients.
  std::unique_ptr<MovingCamera> camera_;
};

// Spoiled answers were retried within milliseconds, so half a second of them used up every
// attempt and the track never came; each left a consumer on the SFU that nobody closed.
TEST_F(RecoveryE2eTest, SpoiledAnswersAreRetriedAfterGrowingPausesAndLeaveNoConsumer) {
  constexpr int kSpoiled = 3;
  auto& a = new_client();
  auto& b = new_client();
  const std::string b_id = join(b, kNoDevices);
  ASSERT_FALSE(b_id.empty());
  service_->request("garble", {{"msgStr", "recv-track"}, {"count", kSpoiled}});
  const std::string a_id = join(a, kMicrophoneOnly);
  ASSERT_FALSE(a_id.empty());

  // The pauses 0.5, 1 and 2 s, then the good answer.
  await_audio(a_id, b_id, std::chrono::seconds(20));
  std::vector<std::int64_t> sent_at;
  for (const auto& frame : service_->request("frames", {{"room", room_key()}, {"peer", b_id}})) {
    if (frame["message"].value("msgStr", "") == "recv-track")
      sent_at.push_back(frame["at"].get<std::int64_t>());
  }
  ASSERT_EQ(sent_at.size(), static_cast<std::size_t>(kSpoiled + 1)) << json(sent_at).dump();
  for (std::size_t n = 1; n < sent_at.size(); ++n) {
    const auto least = 450 << (n - 1);  // a little under 500 ms, doubled each time
    EXPECT_GE(sent_at[n] - sent_at[n - 1], least) << "pause " << n << ": " << json(sent_at).dump();
  }

  // Only the consumer in use is left on the SFU.
  const auto consumers = service_->request("consumers", {{"room", room_key()}, {"peer", b_id}});
  EXPECT_EQ(consumers.size(), 1u) << consumers.dump();
  EXPECT_TRUE(b.all("error").empty()) << json(b.all("error")).dump();
  leave(b);
  leave(a);
}

// A "recv-track" answered after the client's 15 s time-out left the consumer it named on the
// SFU: the subscription had retried and used another, and nothing closed the first.
TEST_F(RecoveryE2eTest, AConsumerAnsweredAfterItsRequestTimedOutIsClosed) {
  auto& a = new_client();
  auto& b = new_client();
  const std::string b_id = join(b, kNoDevices);
  ASSERT_FALSE(b_id.empty());
  // The SFU makes the consumer at once; its answer comes a second after the time-out.
  service_->request("delay",
                    {{"msgStr", "recv-track"}, {"ms", 16000}, {"count", 1}, {"workFirst", true}});
  const std::string a_id = join(a, kMicrophoneOnly);
  ASSERT_FALSE(a_id.empty());

  // Retried after the time-out and the first pause, with a consumer of its own.
  await_audio(a_id, b_id, std::chrono::seconds(25));
  // The late answer's consumer is closed: only the one in use is left.
  service_->request("waitConsumers",
                    {{"room", room_key()}, {"peer", b_id}, {"count", 1}, {"timeoutMs", 8000}},
                    std::chrono::seconds(10));
  // The one it kept is the one in use.
  await_audio(a_id, b_id);
  EXPECT_TRUE(b.all("error").empty()) << json(b.all("error")).dump();
  leave(b);
  leave(a);
}

// Three ICE restarts refused ("Channel closed", as from an SFU whose worker died) ended the
// reconnection with a log line and nothing else: the call stayed "joined", carrying nothing.
TEST_F(RecoveryE2eTest, ATransportTheSfuNoLongerServesEndsTheCallWithTheReason) {
  auto& a = new_client();
  auto& b = new_client();
  const auto [a_id, b_id] = join_relayed(a, b, kMicrophoneOnly);
  ASSERT_FALSE(a_id.empty());
  ASSERT_FALSE(b_id.empty());
  await_audio(a_id, b_id, std::chrono::seconds(10));

  service_->request("refuse",
                    {{"msgStr", "restart-ice"}, {"count", 100}, {"error", "Channel closed"}});
  const auto cut = service_->request("breakPeerIce",
                                     {{"room", room_key()}, {"peer", b_id}, {"direction", "recv"}});
  ASSERT_EQ(cut["count"], 1) << cut.dump();

  // Noticed within about 10 s, then three refused restarts 5 s apart.
  const auto error = await_for(
      b, "error", [](const json&) { return true; }, std::chrono::seconds(45));
  ASSERT_FALSE(error.is_null()) << json(b.all("network-connection-status-updated")).dump();
  const auto message = error["message"].get<std::string>();
  EXPECT_NE(message.find("receive transport"), std::string::npos) << message;
  EXPECT_NE(message.find("Channel closed"), std::string::npos) << message;
  const auto left = await_for(
      b, "call-state-updated", [](const json& e) { return e["state"] == "left"; },
      std::chrono::seconds(10));
  EXPECT_FALSE(left.is_null());
  EXPECT_EQ(b.all("error").size(), 1u) << json(b.all("error")).dump();
  // The other participant's call goes on.
  EXPECT_TRUE(a.all("error").empty()) << json(a.all("error")).dump();
  leave(a);
}

// After a service restart the new SFU answered the old transports' ICE restarts "unknown
// transport", and the receiver's call ended ("the receive transport could not be
// reconnected"), where a new transport, as a join makes, carried it on.
TEST_F(RecoveryE2eTest, ATransportTheSfuNoLongerKnowsIsMadeAnewAndTheCallGoesOn) {
  auto& a = new_client();
  auto& b = new_client();
  const std::string a_id = join(a, kCameraAndMicrophone);
  ASSERT_FALSE(a_id.empty());
  const std::string b_id = join(b, kNoDevices);
  ASSERT_FALSE(b_id.empty());
  await_audio(a_id, b_id, std::chrono::seconds(10));

  struct Row {
    const char* label;
    const std::string& peer;
    const char* direction;
  };
  for (const Row& row : {Row{"receiver", b_id, "recv"}, Row{"publisher", a_id, "send"}}) {
    SCOPED_TRACE(row.label);
    const auto forgot =
        service_->request("forgetTransports",
                          {{"room", room_key()}, {"peer", row.peer}, {"direction", row.direction}});
    ASSERT_EQ(forgot["count"], 1) << forgot.dump();
    // Noticed within about 10 s, three restarts refused 5 s apart, then a new transport. A
    // sanitized client on a loaded machine took 12 and 19 s between restarts.
    const auto waited = webrtc::testing::slowed(std::chrono::seconds(45));
    for (const char* tag : {"cam-audio", "cam-video"}) {
      SCOPED_TRACE(tag);
      service_->request("waitForTrack",
                        {{"room", room_key()},
                         {"peer", a_id},
                         {"mediaTag", tag},
                         {"receiver", b_id},
                         {"state", "active"},
                         {"timeoutMs", waited.count()}},
                        waited + std::chrono::seconds(5));
    }
    // Both tracks reach the receiver again.
    MediaFlow flow{service_->request("flow", {{"room", room_key()}, {"windowMs", 1000}})};
    EXPECT_GT(flow.delivered(b_id, a_id, "cam-audio").value_or(0), 0) << flow.entries.dump();
    EXPECT_GT(flow.delivered(b_id, a_id, "cam-video").value_or(0), 0) << flow.entries.dump();
  }
  EXPECT_TRUE(b.all("error").empty()) << json(b.all("error")).dump();
  EXPECT_TRUE(a.all("error").empty()) << json(a.all("error")).dump();
  for (const MediaClient* host : {&a, &b}) {
    const auto states = host->all("call-state-updated");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back()["state"], "joined");
  }
  leave(b);
  leave(a);
}

// A transport whose DTLS handshake failed at setup ("Fatal SSL error", then "media pipeline
// error from dtlsdec") ended a call that a new transport would have carried on. One whose
// handshake never started (both ends waiting for the other's hello) left the call "joined"
// with the publisher's camera and microphone never reaching the SFU.
TEST_F(RecoveryE2eTest, TransportsWhoseDtlsFailsOnceAtSetupAreMadeAnewAndTheCallGoesOn) {
  struct Row {
    const char* direction;
    const char* clash;
  };
  for (const Row& row :
       {Row{"recv", "both ends take the client's role: each hears a hello it cannot answer"},
        Row{"send", "both ends take the server's role: each waits for the other's hello"}}) {
    SCOPED_TRACE(row.direction);
    SCOPED_TRACE(row.clash);
    auto& a = new_client();
    auto& b = new_client();
    // Each client's first transport of the direction.
    service_->request("clashDtlsRoles", {{"direction", row.direction}, {"count", 2}});
    const std::string a_id = join(a, kCameraAndMicrophone);
    ASSERT_FALSE(a_id.empty());
    const std::string b_id = join(b, kCameraAndMicrophone);
    ASSERT_FALSE(b_id.empty());

    // Both clients' camera and microphone reach the other, the remade transports' too. The
    // clash is noticed within 10 s of ICE connecting; the remaking is the clients' own work,
    // which took sanitized clients sharing two cores over 30 s.
    const auto deadline =
        std::chrono::steady_clock::now() + webrtc::testing::slowed(std::chrono::seconds(30));
    bool flowing = false;
    MediaFlow flow;
    while (!flowing && std::chrono::steady_clock::now() < deadline) {
      flow = MediaFlow{service_->request("flow", {{"room", room_key()}, {"windowMs", 500}})};
      flowing = true;
      for (const char* tag : {"cam-audio", "cam-video"}) {
        flowing = flowing && flow.delivered(b_id, a_id, tag).value_or(0) > 0 &&
                  flow.delivered(a_id, b_id, tag).value_or(0) > 0;
      }
    }
    EXPECT_TRUE(flowing) << flow.entries.dump();
    EXPECT_EQ(service_->request("clashDtlsRoles", json::object())[row.direction], 0);
    for (const MediaClient* host : {&a, &b}) {
      EXPECT_TRUE(host->all("error").empty()) << json(host->all("error")).dump();
      const auto states = host->all("call-state-updated");
      ASSERT_FALSE(states.empty());
      EXPECT_EQ(states.back()["state"], "joined");
    }
    leave(b);
    leave(a);
  }
}

// A transport whose DTLS fails every time it is made ends the call with the reason, once.
TEST_F(RecoveryE2eTest, ATransportWhoseDtlsFailsEveryTimeEndsTheCallWithTheReason) {
  struct Row {
    const char* direction;
    const char* transport;  // as the reason names it
    const char* other;      // the settings of the client whose call goes on
    const char* failing;    // of the client whose transports fail
    std::chrono::seconds within;
  };
  // A handshake that never starts is given up some seconds after ICE connected, three times.
  for (const Row& row : {Row{"recv", "receive transport", kCameraAndMicrophone, kNoDevices,
                             std::chrono::seconds(40)},
                         Row{"send", "send transport", kNoDevices, kCameraAndMicrophone,
                             std::chrono::seconds(60)}}) {
    SCOPED_TRACE(row.direction);
    auto& other = new_client();
    auto& failing = new_client();
    const std::string other_id = join(other, row.other);
    ASSERT_FALSE(other_id.empty());
    // The failing client's first transport of the direction and both made anew.
    service_->request("clashDtlsRoles", {{"direction", row.direction}, {"count", 3}});
    const std::string failing_id = join(failing, row.failing);
    ASSERT_FALSE(failing_id.empty());

    const auto error = await_for(
        failing, "error", [](const json&) { return true; }, row.within);
    ASSERT_FALSE(error.is_null()) << json(failing.all("network-connection-status-updated")).dump();
    const auto message = error["message"].get<std::string>();
    EXPECT_NE(message.find(row.transport), std::string::npos) << message;
    EXPECT_NE(message.find("takes no ICE restart"), std::string::npos) << message;
    const auto left = await_for(
        failing, "call-state-updated", [](const json& e) { return e["state"] == "left"; },
        std::chrono::seconds(10));
    EXPECT_FALSE(left.is_null());
    EXPECT_EQ(failing.all("error").size(), 1u) << json(failing.all("error")).dump();
    EXPECT_EQ(service_->request("clashDtlsRoles", json::object())[row.direction], 0);
    // The other client's call goes on.
    EXPECT_TRUE(other.all("error").empty()) << json(other.all("error")).dump();
    leave(other);
  }
}

// Re-joins made while a recovery was under way failed ("Failed to request creation of recv
// transport: Response canceled").
TEST_F(RecoveryE2eTest, AJoinDuringARecoveryIsNotCutShortByIt) {
  struct Row {
    const char* label;
    const char* delayed;  // the recovery's request held by the service
  };
  for (const Row& row : {Row{"signalling re-join", "join-as-new-peer"},
                         Row{"transports made anew", "create-transport"}}) {
    SCOPED_TRACE(row.label);
    auto& a = new_client();
    auto& b = new_client();
    const std::string a_id = join(a, kCameraAndMicrophone);
    ASSERT_FALSE(a_id.empty());
    std::string b_id = join(b, kCameraAndMicrophone);
    ASSERT_FALSE(b_id.empty());
    await_audio(a_id, b_id);
    // The receiver's signalling is cut; its recovery's first request waits on the service.
    service_->request("delay", {{"msgStr", row.delayed}, {"ms", 1500}, {"count", 1}});
    // Once the signalling is back, the recovery's requests are under way.
    const auto signalling_back = [&b] {
      const auto statuses = b.all("network-connection-status-updated");
      return std::count_if(statuses.begin(), statuses.end(), [](const json& e) {
        return e["connection"] == "signalling" && e["event"] == "connected";
      });
    };
    const auto before = signalling_back();
    service_->request("drop", {{"room", room_key()}, {"peer", b_id}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    auto n = b.all("network-connection-status-updated").size() + 1;
    while (signalling_back() == before && std::chrono::steady_clock::now() < deadline) {
      if (b.events.wait_for("network-connection-status-updated", n)) ++n;
    }
    ASSERT_GT(signalling_back(), before) << json(b.all("network-connection-status-updated")).dump();
    leave(b);
    b_id = join(b, kCameraAndMicrophone);
    ASSERT_FALSE(b_id.empty()) << json(b.all("error")).dump();
    await_audio(a_id, b_id, std::chrono::seconds(10));
    await_audio(b_id, a_id, std::chrono::seconds(10));
    EXPECT_TRUE(b.all("error").empty()) << json(b.all("error")).dump();
    EXPECT_EQ(b.all("call-state-updated").back()["state"], "joined");
    service_->request("delay", {{"msgStr", row.delayed}, {"ms", 0}, {"count", 0}});
    leave(b);
    leave(a);
  }
}

// A restart made during an outage of 8 s or more lost its checks, and the ICE agent dropped what
// the SFU sent once the path was back: audio and video played again only after the next
// restart, 8-10 s after the path's return, or later for the longer outage.
TEST_F(RecoveryE2eTest, MediaPlaysAgainWithinTwoSecondsOfAPathBackFromAnOutage) {
  // A call as users make it: the microphone beside a camera of a detailed moving picture.
  camera_ = std::make_unique<MovingCamera>(device_manager(), "moving-cam");
  ASSERT_TRUE(camera_->ok());
  // Both long enough for the transports to notice (8 s without a packet) and restart; the
  // second outlasts the three restarts, 5 s apart.
  plays_again_after_outages(
      R"({"inputs":{"camera":{"isEnabled":true,"settings":{"deviceId":"moving-cam"}},)"
      R"("microphone":{"isEnabled":true,"settings":{"deviceId":"e2e-mic"}}}})",
      {10000, 25000});
}

// A still camera's video came back 4 to 14 s after a 25 s outage's path (audio within 1.5 s):
// its little rate gave our sender reports a little RTCP share, 1 to 2.5 s apart, and the SFU
// forwards no layer from the first score after the outage (the outage's packets counted lost)
// until the next report.
TEST_F(RecoveryE2eTest, AStillCamerasVideoPlaysAgainSoonAfterALongOutage) {
  plays_again_after_outages(kCameraAndMicrophone, {10000, 25000});
}

}  // namespace ploxa::native::ffi::testing::media_recovery
