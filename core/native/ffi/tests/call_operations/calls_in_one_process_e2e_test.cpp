// Several calls in one process, through the exported interface, the local room service and the
// real SFU: a publisher with camera and microphone, a second publisher with its own camera and
// a receiver of both, all in this process. A fault of the signalling connections (a FIN, a RST,
// a freeze, a restart of the whole service and its SFU) makes every client reconnect; afterwards
// each publisher's tracks are held and fed at the SFU, forwarded to the receiver, played there and
// shown to its host as playable.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media_host.h"
#include "ploxa/media_testing/test_media.h"

namespace ploxa::native::ffi::testing {
namespace {

using nlohmann::json;

constexpr const char* kOwnCameraAndMicrophone =
    R"({"inputs":{"camera":{"isEnabled":true,"settings":{"deviceId":"p-cam"}},)"
    R"("microphone":{"isEnabled":true,"settings":{"deviceId":"e2e-mic"}}}})";
constexpr const char* kOwnCamera =
    R"({"inputs":{"camera":{"isEnabled":true,"settings":{"deviceId":"q-cam"}},)"
    R"("microphone":{"isEnabled":false}}})";

struct Fault;

class CallsInOneProcessE2eTest : public DeviceCallTest {
 protected:
  void SetUp() override {
    DeviceCallTest::SetUp();
    p_camera_ = std::make_unique<MovingCamera>(device_manager(), "p-cam");
    q_camera_ = std::make_unique<MovingCamera>(device_manager(), "q-cam");
    ASSERT_TRUE(p_camera_->ok() && q_camera_->ok());
  }
  void TearDown() override {
    service_->request("silence", {{"room", room_key()}, {"on", false}});
    service_->request("refuse", {{"msgStr", "send-track"}, {"count", 0}});
    service_->request("delay", {{"msgStr", "send-track"}, {"ms", 0}, {"count", 0}});
    service_->request("wrongFingerprints", {{"direction", "send"}, {"count", 0}});
    clients_.clear();
    p_camera_.reset();
    q_camera_.reset();
    DeviceCallTest::TearDown();
  }

  static void leave(MediaClient& host) {
    host.command([](PloxaCallClient* c, std::uint64_t id) { ploxa_core_call_client_leave(c, id); });
  }

  // "" once `publisher`'s track is in `state` at the SFU (with `receiver`: that receiver's
  // consumer of it), or what was seen instead within `limit`.
  static std::string await_track(const std::string& publisher, const std::string& media_tag,
                                 const std::string& receiver, std::chrono::milliseconds limit) {
    json params = {{"room", room_key()},
                   {"peer", publisher},
                   {"mediaTag", media_tag},
                   {"state", "active"},
                   {"timeoutMs", std::chrono::milliseconds(limit).count()}};
    if (!receiver.empty()) params["receiver"] = receiver;
    try {
      service_->request("waitForTrack", params, limit + std::chrono::seconds(5));
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  struct ThreeClients {
    MediaClient& p;  // camera and microphone
    MediaClient& q;  // camera
    MediaClient& r;  // receives both
    std::string p_id, q_id, r_id;
  };
  // Two publishers and a receiver in this process, the receiver joined first.
  ThreeClients three_clients() {
    auto& p = new_client();
    auto& q = new_client();
    auto& r = new_client();
    std::string r_id = join(r, kNoDevices);
    std::string p_id = join(p, kOwnCameraAndMicrophone);
    std::string q_id = join(q, kOwnCamera);
    return {p, q, r, std::move(p_id), std::move(q_id), std::move(r_id)};
  }
  static void leave_all(MediaClient& p, MediaClient& q, MediaClient& r) {
    leave(r);
    leave(q);
    leave(p);
  }

  void every_track_flows_again_after(const Fault& fault);

  std::unique_ptr<MovingCamera> p_camera_;
  std::unique_ptr<MovingCamera> q_camera_;
};

// The SFU id of `publisher`'s producer of `media_tag`, or "".
std::string producer_id(RoomServiceProcess& service, const std::string& room,
                        const std::string& publisher, const std::string& media_tag) {
  for (const auto& p : service.request("producers", {{"room", room}, {"peer", publisher}})) {
    if (p["mediaTag"] == media_tag) return p["id"].get<std::string>();
  }
  return "";
}

struct Track {
  const char* who;  // "p" or "q"
  const char* media_tag;
  std::uint64_t renderer;  // the receiver's
};
constexpr Track kTracks[] = {{"p", "cam-audio", 1}, {"p", "cam-video", 2}, {"q", "cam-video", 3}};

struct Fault {
  const char* name;
  const char* mode;  // the service's "drop" mode; null: a freeze or a restart
  bool restart = false;
};
constexpr Fault kFaults[] = {{"FIN", "fin"}, {"RST", "reset"}, {"freeze", nullptr}};
constexpr Fault kServiceRestart{"service restart", nullptr, true};

// Has `receiver` render each of kTracks; false when one is refused.
::testing::AssertionResult render_all(MediaClient& receiver, const std::string& p_id,
                                      const std::string& q_id) {
  for (const auto& t : kTracks) {
    const std::string publisher = std::string(t.who) == "p" ? p_id : q_id;
    const bool audio = std::string(t.media_tag) == "cam-audio";
    const auto set = receiver.command([&](PloxaCallClient* c, std::uint64_t id) {
      if (audio) {
        ploxa_core_call_client_set_participant_audio_renderer(c, id, t.renderer, publisher.c_str(),
                                                              "microphone", 48000);
      } else {
        ploxa_core_call_client_set_participant_video_renderer(c, id, t.renderer, publisher.c_str(),
                                                              "camera", "RGBA");
      }
    });
    if (set.contains("requestError")) return ::testing::AssertionFailure() << set.dump();
  }
  return ::testing::AssertionSuccess();
}

// Signalling "connected" events `client` has had.
std::size_t signalling_connections(const MediaClient& client) {
  const auto all = client.all("network-connection-status-updated");
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const json& e) {
    return e["connection"] == "signalling" && e["event"] == "connected";
  }));
}

// Waits until `client` has had more than `before` signalling "connected" events.
bool await_reconnection(const MediaClient& client, std::size_t before) {
  for (std::size_t n = 1; signalling_connections(client) <= before; ++n) {
    if (!client.events.wait_for("network-connection-status-updated", n)) return false;
  }
  return true;
}

// Every client reconnects after `fault`, and each publisher's tracks are held and fed at the SFU,
// forwarded to the receiver and played there, with no error anywhere.
void CallsInOneProcessE2eTest::every_track_flows_again_after(const Fault& fault) {
  SCOPED_TRACE(fault.name);
  const auto [p, q, r, p_id, q_id, r_id] = three_clients();
  ASSERT_FALSE(p_id.empty() || q_id.empty() || r_id.empty());
  const auto id_of = [&](const Track& t) { return std::string(t.who) == "p" ? p_id : q_id; };
  for (const auto& t : kTracks) {
    ASSERT_EQ(await_track(id_of(t), t.media_tag, r_id, std::chrono::seconds(15)), "")
        << t.who << " " << t.media_tag;
  }
  ASSERT_TRUE(render_all(r, p_id, q_id));

  std::vector<std::size_t> connections;
  for (auto* c : {&p, &q, &r}) connections.push_back(signalling_connections(*c));
  if (fault.mode) {
    const auto cut = service_->request("drop", {{"room", room_key()}, {"mode", fault.mode}});
    ASSERT_EQ(cut["count"], 3) << cut.dump();
  } else if (fault.restart) {
    // A new SFU: the old session's transports, producers and consumers are unknown there.
    const auto cut = service_->request("restartService", {{"downMs", 1000}});
    ASSERT_EQ(cut["count"], 3) << cut.dump();
  } else {
    // Nothing passes either way until each client finds its connection stale.
    service_->request("silence", {{"room", room_key()}, {"on", true}});
  }
  // Every client reconnects, joins again, publishes and subscribes anew.
  std::size_t n = 0;
  for (auto* c : {&p, &q, &r}) {
    ASSERT_TRUE(await_reconnection(*c, connections[n++]))
        << json(c->all("network-connection-status-updated")).dump();
  }
  service_->request("silence", {{"room", room_key()}, {"on", false}});
  for (const auto& t : kTracks) {
    SCOPED_TRACE(std::string(t.who) + " " + t.media_tag);
    EXPECT_EQ(await_track(id_of(t), t.media_tag, "", std::chrono::seconds(20)), "");
    EXPECT_EQ(await_track(id_of(t), t.media_tag, r_id, std::chrono::seconds(20)), "");
  }
  const MediaFlow media{service_->request("flow", {{"room", room_key()}, {"windowMs", 1000}})};
  for (const auto& t : kTracks) {
    SCOPED_TRACE(std::string(t.who) + " " + t.media_tag);
    EXPECT_GT(media.published(id_of(t), t.media_tag).value_or(0), 0) << media.entries.dump();
    EXPECT_GT(media.delivered(r_id, id_of(t), t.media_tag).value_or(0), 0);
    // And the receiver plays it.
    EXPECT_TRUE(r.renderers.wait_for(t.renderer, r.renderers.count(t.renderer), 5));
  }
  for (auto* c : {&p, &q, &r}) {
    EXPECT_TRUE(c->all("error").empty()) << json(c->all("error")).dump();
  }
  leave_all(p, q, r);
  clients_.clear();
}

// Two publishing clients in one process lost tracks for good after one signalling fault: their
// produces, run on the process's two async workers, held both while waiting on requests that
// needed a worker, and failed after 15 s ("Failed to request transport connect: Timed out").
TEST_F(CallsInOneProcessE2eTest, EveryPublishersTracksFlowAgainAfterASignallingFault) {
  for (const auto& fault : kFaults) {
    every_track_flows_again_after(fault);
    if (HasFatalFailure()) return;
  }
}

// The service and its SFU restart: every id of the old session is unknown to the new one, so each
// client's transports are refused and made anew after its join, as a new join makes them.
TEST_F(CallsInOneProcessE2eTest, EveryPublishersTracksFlowAgainAfterAServiceRestart) {
  every_track_flows_again_after(kServiceRestart);
}

// A microphone whose producer was not made again after a reconnection was lost without a word:
// only the camera's failures reached the host.
TEST_F(CallsInOneProcessE2eTest, AMicrophoneNotPublishedAgainAfterAReconnectionIsReported) {
  const auto [p, q, r, p_id, q_id, r_id] = three_clients();
  ASSERT_FALSE(p_id.empty() || q_id.empty() || r_id.empty());
  ASSERT_EQ(await_track(p_id, "cam-audio", r_id, std::chrono::seconds(15)), "");
  ASSERT_EQ(await_track(p_id, "cam-video", r_id, std::chrono::seconds(15)), "");

  // P's connection ends; its first track sent again, the microphone, is refused.
  service_->request(
      "refuse",
      {{"msgStr", "send-track"}, {"count", 1}, {"error", "unknown send transport \"gone\""}});
  const auto cut =
      service_->request("drop", {{"room", room_key()}, {"peer", p_id}, {"mode", "fin"}});
  ASSERT_EQ(cut["count"], 1) << cut.dump();

  const auto error = p.await("error", [](const json&) { return true; });
  ASSERT_FALSE(error.is_null()) << "no error event";
  const auto message = error["message"].get<std::string>();
  EXPECT_NE(message.find("cam-audio"), std::string::npos) << message;
  EXPECT_NE(message.find("unknown send transport"), std::string::npos) << message;
  // The camera is published again, and only the microphone is reported.
  EXPECT_EQ(await_track(p_id, "cam-video", r_id, std::chrono::seconds(20)), "");
  EXPECT_EQ(p.all("error").size(), 1u) << json(p.all("error")).dump();
  EXPECT_TRUE(q.all("error").empty()) << json(q.all("error")).dump();
  leave_all(p, q, r);
}

// A "send-track" answered after its request timed out left its producer on the SFU carrying
// nothing, beside the one the publisher made again, and the receiver consumed the empty one as
// a playable microphone.
TEST_F(CallsInOneProcessE2eTest, AProducerAnsweredAfterItsRequestTimedOutIsClosed) {
  // P's first track, the microphone: made at once by the SFU, answered after the time-out (the
  // receiver, joined first, sends none).
  service_->request("delay",
                    {{"msgStr", "send-track"}, {"ms", 12000}, {"count", 1}, {"workFirst", true}});
  const auto [p, q, r, p_id, q_id, r_id] = three_clients();
  ASSERT_FALSE(p_id.empty() || q_id.empty() || r_id.empty());

  // The failed attempt reaches the host, named.
  const auto error = p.await("error", [](const json&) { return true; });
  ASSERT_FALSE(error.is_null()) << "no error event";
  const auto message = error["message"].get<std::string>();
  EXPECT_NE(message.find("cam-audio"), std::string::npos) << message;
  // Once the late answer came, the SFU holds one producer per track of P's, and each carries
  // media to the receiver.
  try {
    service_->request("waitFrames",
                      {{"room", room_key()}, {"msgStr", "close-producer"}, {"ms", 20000}},
                      std::chrono::seconds(25));
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  const auto producers = service_->request("producers", {{"room", room_key()}, {"peer", p_id}});
  EXPECT_EQ(producers.size(), 2u) << producers.dump();
  // The receiver consumes the microphone made again only after the empty one is closed, and a
  // slowed receiver may not have consumed the others yet: sampled before, no bytes of them.
  for (const auto& t : kTracks) {
    EXPECT_EQ(await_track(std::string(t.who) == "p" ? p_id : q_id, t.media_tag, r_id,
                          webrtc::testing::slowed(std::chrono::seconds(10))),
              "");
  }
  const MediaFlow media{service_->request("flow", {{"room", room_key()}, {"windowMs", 1000}})};
  for (const auto& e : media.entries) {
    if (e["role"] == "producer") {
      EXPECT_GT(e["bytes"].get<std::int64_t>(), 0) << e.dump();
    }
  }
  for (const auto& [publisher, tag] :
       {std::pair{p_id, "cam-audio"}, std::pair{p_id, "cam-video"}, std::pair{q_id, "cam-video"}}) {
    SCOPED_TRACE(tag);
    EXPECT_GT(media.delivered(r_id, publisher, tag).value_or(0), 0) << media.entries.dump();
  }
  EXPECT_EQ(p.all("error").size(), 1u) << json(p.all("error")).dump();
  leave_all(p, q, r);
}

// A send transport whose DTLS failed is made anew in the same session. The old
// transport's producers were forgotten here but stayed open at the SFU, carrying nothing,
// beside the new ones, and the receiver went on consuming the empty ones: a camera and a
// microphone that never played.
TEST_F(CallsInOneProcessE2eTest, ASendTransportMadeAnewLeavesOneLiveProducerPerTrack) {
  auto& p = new_client();
  auto& r = new_client();
  const std::string r_id = join(r, kNoDevices);
  ASSERT_FALSE(r_id.empty());
  // P's first send transport is named with the wrong fingerprints: once connected, its DTLS
  // fails for good.
  service_->request("wrongFingerprints", {{"direction", "send"}, {"count", 1}});
  const std::string p_id = join(p, kOwnCameraAndMicrophone);
  ASSERT_FALSE(p_id.empty());

  const auto deadline =
      std::chrono::steady_clock::now() + webrtc::testing::slowed(std::chrono::seconds(30));
  bool flowing = false;
  MediaFlow flow;
  while (!flowing && std::chrono::steady_clock::now() < deadline) {
    flow = MediaFlow{service_->request("flow", {{"room", room_key()}, {"windowMs", 500}})};
    flowing = flow.delivered(r_id, p_id, "cam-audio").value_or(0) > 0 &&
              flow.delivered(r_id, p_id, "cam-video").value_or(0) > 0;
  }
  EXPECT_TRUE(flowing) << flow.entries.dump();
  EXPECT_EQ(service_->request("wrongFingerprints", json::object())["send"], 0);
  // One producer per track at the SFU, and each is fed.
  const auto producers = service_->request("producers", {{"room", room_key()}, {"peer", p_id}});
  for (const char* tag : {"cam-audio", "cam-video"}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(std::count_if(producers.begin(), producers.end(),
                            [&](const json& e) { return e["mediaTag"] == tag; }),
              1)
        << producers.dump();
  }
  for (const auto& e : flow.entries) {
    if (e["role"] == "producer") {
      EXPECT_GT(e["bytes"].get<std::int64_t>(), 0) << e.dump();
    }
  }
  EXPECT_TRUE(r.all("error").empty()) << json(r.all("error")).dump();
  // A track whose produce met the transport as it failed is reported, and sent again on the new
  // transport (above); nothing else is.
  for (const auto& e : p.all("error")) {
    EXPECT_TRUE(e["message"].get<std::string>().starts_with("Failed to send camera tracks: "))
        << e.dump();
  }
  leave(r);
  leave(p);
}

// A producer the SFU closed on its own was closed here too, and nothing else: the track was
// gone for good, and neither the publisher's host nor anyone heard of it.
TEST_F(CallsInOneProcessE2eTest, ATrackWhoseProducerTheSfuClosedIsPublishedAgain) {
  const auto [p, q, r, p_id, q_id, r_id] = three_clients();
  ASSERT_FALSE(p_id.empty() || q_id.empty() || r_id.empty());
  for (const auto& t : kTracks) {
    ASSERT_EQ(await_track(std::string(t.who) == "p" ? p_id : q_id, t.media_tag, r_id,
                          std::chrono::seconds(15)),
              "");
  }
  ASSERT_TRUE(render_all(r, p_id, q_id));
  for (const auto& t : kTracks) {
    SCOPED_TRACE(std::string(t.who) + " " + t.media_tag);
    const auto& publisher = std::string(t.who) == "p" ? p_id : q_id;
    const auto closed = service_->request(
        "closeProducer", {{"room", room_key()}, {"peer", publisher}, {"mediaTag", t.media_tag}});
    ASSERT_TRUE(closed["id"].is_string()) << closed.dump();
    // Made again by its publisher, and consumed again by the receiver.
    EXPECT_EQ(await_track(publisher, t.media_tag, "", std::chrono::seconds(10)), "");
    EXPECT_EQ(await_track(publisher, t.media_tag, r_id, std::chrono::seconds(10)), "");
    const auto producers =
        service_->request("producers", {{"room", room_key()}, {"peer", publisher}});
    EXPECT_TRUE(std::none_of(producers.begin(), producers.end(), [&](const json& e) {
      return e["id"] == closed["id"];
    })) << producers.dump();
  }
  const MediaFlow media{service_->request("flow", {{"room", room_key()}, {"windowMs", 1000}})};
  for (const auto& t : kTracks) {
    SCOPED_TRACE(std::string(t.who) + " " + t.media_tag);
    const auto& publisher = std::string(t.who) == "p" ? p_id : q_id;
    EXPECT_GT(media.published(publisher, t.media_tag).value_or(0), 0) << media.entries.dump();
    // And the receiver plays it.
    EXPECT_TRUE(r.renderers.wait_for(t.renderer, r.renderers.count(t.renderer), 5));
  }
  for (auto* c : {&p, &q, &r}) {
    EXPECT_TRUE(c->all("error").empty()) << json(c->all("error")).dump();
  }
  leave_all(p, q, r);
}

// A producer that carried nothing (its source stalled, or paused at the SFU behind everyone's
// back) was shown to the receiver's host as "playable" for as long as it lasted, and a sender
// that gave its transport nothing was never reported to its own host.
TEST_F(CallsInOneProcessE2eTest, ACameraThatCarriesNothingIsNotShownPlayable) {
  auto& p = new_client();
  auto& r = new_client();
  const std::string r_id = join(r, kNoDevices);
  const std::string p_id = join(p, kOwnCameraAndMicrophone);
  ASSERT_FALSE(p_id.empty() || r_id.empty());
  ASSERT_TRUE(r.await_media_state(p_id, "/camera", "playable"));
  ASSERT_TRUE(r.await_media_state(p_id, "/microphone", "playable"));

  struct Row {
    const char* label;
    std::function<void(bool)> stop;  // true: the camera's producer carries nothing
    bool sender_stalls;              // P's own sender sends nothing, which P's host hears
  };
  const std::string camera_producer = producer_id(*service_, room_key(), p_id, "cam-video");
  ASSERT_FALSE(camera_producer.empty());
  const Row rows[] = {
      {"source stalled", [&](bool on) { p_camera_->hold(on); }, true},
      {"producer paused at the SFU",
       [&](bool on) {
         service_->request(on ? "pauseProducer" : "resumeProducer",
                           {{"producerId", camera_producer}});
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    row.stop(true);
    EXPECT_TRUE(r.await_media_state(p_id, "/camera", "interrupted"));
    char* text = ploxa_core_call_client_participants(r.get());
    ASSERT_NE(text, nullptr);
    const auto seen = json::parse(text);
    std::free(text);
    EXPECT_EQ(seen[p_id]["media"]["camera"]["state"], "interrupted") << seen.dump();
    // The microphone goes on.
    EXPECT_EQ(seen[p_id]["media"]["microphone"]["state"], "playable") << seen.dump();
    if (row.sender_stalls) {
      const auto error = p.await("error", [](const json&) { return true; });
      ASSERT_FALSE(error.is_null()) << "no error event";
      const auto message = error["message"].get<std::string>();
      EXPECT_NE(message.find("cam-video"), std::string::npos) << message;
    }
    row.stop(false);
    EXPECT_TRUE(r.await_media_state(p_id, "/camera", "playable"));
  }
  EXPECT_TRUE(r.all("error").empty()) << json(r.all("error")).dump();
  // The stall alone was reported: the microphone went on, and the SFU's pause is no fault of P's.
  EXPECT_EQ(p.all("error").size(), 1u) << json(p.all("error")).dump();
  EXPECT_EQ(await_track(p_id, "cam-video", r_id, std::chrono::seconds(5)), "");
  const MediaFlow media{service_->request("flow", {{"room", room_key()}, {"windowMs", 1000}})};
  EXPECT_GT(media.delivered(r_id, p_id, "cam-video").value_or(0), 0) << media.entries.dump();
  leave(r);
  leave(p);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
