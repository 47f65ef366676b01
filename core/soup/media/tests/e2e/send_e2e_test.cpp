// Sending end to end: the manager's send side with the media client library and our engine
// against the local SFU. The SFU requests the manager makes ("create-transport",
// "connect-transport", "send-track", "pause-producer", "resume-producer") reach the SFU as the
// room service hands them on; the camera is a virtual camera of the device layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "ploxa/common_utils/environment.h"
#include "ploxa/common_utils/runtime/runtime.h"
#include "ploxa/common_utils/url/about_client.h"
#include "ploxa/devices/video_source.h"
#include "ploxa/media_testing/sfu_fixture.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/soup/media/adaptive_layers.h"
#include "ploxa/soup/media/emitter.h"
#include "ploxa/soup/media/producers.h"
#include "ploxa/soup/media/send_transport.h"
#include "ploxa/testing/runtime_test_support.h"
#include "ploxa/testing/watchdog.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::media {
namespace {

using namespace std::chrono_literals;
using core_types::MediaTag;
using nlohmann::json;
using webrtc::testing::wait_until;

// The SFU child answers one request at a time; callers come from several threads.
struct SendSfuLink {
  // Null until SetUp points it at the fixture's process. Not owned, and request() does not check
  // it.
  webrtc::testing::SfuProcess* sfu = nullptr;
  std::mutex mutex;
  std::string last_transport_id;  // guarded by `mutex`
  json request(const std::string& method, const json& params) {
    std::lock_guard lock(mutex);
    json answer = sfu->request(method, params);
    // Stored under the same lock as the request, so with overlapping callers the id kept is still
    // that of the newest transport. The relay test reads it to ask the SFU for that transport's
    // ICE state.
    if (method == "createWebRtcTransport") last_transport_id = answer["id"];
    return answer;
  }
  std::string last_transport() {
    std::lock_guard lock(mutex);
    return last_transport_id;
  }
};

// The room service's part in the send-side requests.
class RoomSignalling final : public MediaSignalling {
 public:
  RoomSignalling(SendSfuLink& sfu, json router) : sfu_(sfu), router_(std::move(router)) {}

  boost::asio::awaitable<SoupResponseResult> send_with_response(SoupRequest request,
                                                                std::optional<Duration>) override {
    // Put into wire form first, so answer() goes by the serialized message name and fields, as a
    // receiver of the message would, and not by the C++ request types.
    const json sent = messages::to_json(request);
    // answer() calls the SFU synchronously, so the thread running this coroutine is held until it
    // is done; the timeout argument is ignored.
    co_return messages::SoupResponse{answer(sent["msgStr"], sent["msgData"])};
  }
  boost::asio::awaitable<void> send_with_response_callback(SoupRequest, std::optional<Duration>,
                                                           SoupResponseWaiterPtr) override {
    ADD_FAILURE() << "the send side awaits its answers";
    co_return;
  }
  boost::asio::awaitable<bool> is_connected() override { co_return true; }

 private:
  // Maps one room message to SFU calls and gives the result the shape the manager reads. The
  // fields looked up must be present, since operator[] on a const json cannot add a missing key.
  json answer(const std::string& name, const json& data) {
    if (name == "create-transport") {
      json t = sfu_.request("createWebRtcTransport", {{"routerId", router_["id"]}});
      // Only these four fields are handed on; whatever else the SFU answers stays here.
      return {{"transportOptions",
               {{"id", t["id"]},
                {"iceParameters", t["iceParameters"]},
                {"iceCandidates", t["iceCandidates"]},
                {"dtlsParameters", t["dtlsParameters"]}}}};
    }
    if (name == "connect-transport") {
      return sfu_.request("connectTransport", {{"transportId", data["transportId"]},
                                               {"dtlsParameters", data["dtlsParameters"]}});
    }
    if (name == "send-track") {
      json p = sfu_.request("produce", {{"transportId", data["transportId"]},
                                        {"kind", data["kind"]},
                                        {"rtpParameters", data["rtpParameters"]},
                                        {"appData", data["appData"]}});
      // The produce request says nothing about pausing, so a producer meant to start paused takes
      // a second request. It is made before the answer goes back, so the SFU has paused the
      // producer by the time the manager learns its id.
      if (data["paused"] == true) sfu_.request("pauseProducer", {{"producerId", p["id"]}});
      return {{"producerInfo", {{"id", p["id"]}}}};
    }
    if (name == "pause-producer" || name == "resume-producer") {
      return sfu_.request(name == "pause-producer" ? "pauseProducer" : "resumeProducer",
                          {{"producerId", data["producerId"]}});
    }
    ADD_FAILURE() << "unexpected request " << name;
    // The caller still gets an answer after the failure is recorded, so the awaiting action can
    // finish.
    return {{"error", "unexpected"}};
  }

  SendSfuLink& sfu_;
  json router_;
};

// Runs a test's function as an action on the manager's own queue, which is how the tests reach
// MediasoupManagerState. The functions capture test locals by reference; that holds because the
// helpers that post them wait for the result before those locals go.
template <class F>
struct Inspect {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "Inspect";
  F f;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr) && {
    f(state);
    co_return ManagerResult<void>();
  }
};

// A virtual camera fed with a moving test picture, and a tone.
struct Camera {
  // The tracks are made from the same two sources the pump feeds, so stopping the pump ends new
  // picture and sound for both. Width and height go to the device and the pump alike, so the
  // frames match the device's size.
  Camera(const webrtc::PeerConnectionFactory& factory, const std::string& name, int width = 320,
         int height = 240)
      : device(devices::PloxaVirtualCameraDevice::Create(name, width, height, "I420")),
        tone(webrtc::make_ref_counted<webrtc::PloxaAudioSource>()) {
    device->Init();
    pump = std::make_unique<webrtc::testing::MediaPump>(tone, device->VideoTrackSource(), width,
                                                        height);
    video = factory->CreateVideoTrack(device->VideoTrackSource());
    audio = factory->CreateAudioTrack(tone);
  }
  // The pump is stopped in the destructor's body, before the tracks and sources it feeds are
  // released as members.
  ~Camera() { pump->stop(); }
  webrtc::ScopedRefPtr<devices::PloxaVirtualCameraDevice> device;
  webrtc::ScopedRefPtr<webrtc::PloxaAudioSource> tone;
  std::unique_ptr<webrtc::testing::MediaPump> pump;
  webrtc::MediaStreamTrack video;
  webrtc::MediaStreamTrack audio;
};

// Tests change things through the manager with act() and then check the effect by asking the SFU
// directly over link, so a result the manager merely believes in does not pass.
class SendE2eTest : public webrtc::testing::SfuFixture {
 protected:
  static common_utils::runtime::Runtime& shared_runtime() {
    // Created on first use and never deleted, so one runtime serves all tests of the fixture and
    // is not shut down during static destruction.
    static auto* runtime =
        new common_utils::runtime::Runtime(common_utils::runtime::RuntimeOptions{3});
    return *runtime;
  }

  void SetUp() override {
    // The last argument 0 keeps a value that is already in the environment. The variable has to be
    // set before the next line reads the environment.
    setenv("PLOXA_DEFAULT_STUN_URL", "stun:127.0.0.1:19302", 0);  // nothing leaves loopback
    ploxa::common_utils::read_process_environment();
    SfuFixture::SetUp();
    static auto library = mediasoupclient::native::MediaSoupClient::initialize();
    common_utils::url::install_about_client(
        common_utils::url::AboutClient{"ploxa-python", "0.29.1", {}, {}, {}});
    link.sfu = sfu.get();
    common_utils::runtime::EnterGuard enter(shared_runtime().handle());
    ManagerDeps deps;
    // Hands out a pointer to a factory the fixture keeps, through a captured this, so the manager
    // must not outlive the fixture; TearDown resets it.
    deps.factory = [this] { return &context->factory(); };
    // Answers that the room has no ICE configuration of its own. The relay policy test later
    // replaces this function in the manager's state.
    deps.ice.fetch = [](std::string, std::optional<std::string>)
        -> boost::asio::awaitable<std::optional<SfuIceConfig>> { co_return std::nullopt; };
    manager = MediasoupManager::create(nullptr, std::make_shared<RoomSignalling>(link, router),
                                       std::move(deps));
    auto caps = wire_json::from_value<mediasoupclient::RtpCapabilities>(router["rtpCapabilities"]);
    ASSERT_TRUE(caps);
    // Loads the router's capabilities and waits for the result, so a test body can send a track
    // straight away.
    ASSERT_TRUE(act(MediasoupManagerActionEnsureLoaded{std::move(caps).value()}).ok());
    camera = std::make_unique<Camera>(context->factory(), "camera");
  }
  void TearDown() override {
    // Runs while the link and the camera still exist, since closing may need both. The manager
    // goes next, and only then the camera whose tracks it was sending.
    if (manager) (void)act(MediasoupManagerActionTeardown{});
    manager.reset();
    camera.reset();
  }

  // Posts one action and blocks until its result is there. The watchdog is named after the
  // action's kName, so an action type passed here needs that member.
  template <class A>
  task_queue::ActionResult<A> act(A action) {
    ploxa::testing::Watchdog watchdog(std::string(A::kName), 30s);
    std::promise<task_queue::ActionResult<A>> promise;
    auto future = promise.get_future();
    // The callback refers to the promise in this stack frame; future.get() below keeps the frame
    // in place until the result has been set.
    manager->queue()->post_with_callback(
        std::move(action), [&promise](auto result) { promise.set_value(std::move(result)); });
    return future.get();
  }
  // Gives an empty string when the manager has no producer for the tag, which the tests use as the
  // sign of a closed one. The lambda writes id on the queue's side, and act() returns only after
  // that.
  std::string producer_id(const MediaTag& tag) {
    std::string id;
    auto f = [&](MediasoupManagerState& s) {
      auto it = s.producers.find(tag);
      if (it != s.producers.end()) id = it->second.id().value();
    };
    (void)act(Inspect<decltype(f)>{f});
    return id;
  }
  // Only builds the action; nothing is posted until it is given to act() or on_emitter(). The
  // layer test uses the gap to add its encodings.
  MediasoupManagerActionSendTrack send(MediaTag tag, webrtc::MediaStreamTrack track,
                                       bool paused = false) {
    MediasoupManagerActionSendTrack action;
    action.media_tag = std::move(tag);
    action.track = std::move(track);
    action.paused = paused;
    return action;
  }
  json state_at_sfu(const std::string& id) {
    return link.request("producerState", {{"producerId", id}});
  }
  // Bytes the SFU counted per rid of a producer.
  std::map<std::string, std::int64_t> bytes_by_rid(const std::string& id) {
    std::map<std::string, std::int64_t> out;
    for (const auto& s : link.request("getProducerStats", {{"producerId", id}})) {
      // Entries with the same rid are added up: r0 with 100, r0 with 50 and r1 with 70 give 150
      // and 70. An entry without a rid is counted under the empty key.
      out[s.value("rid", "")] += s.value("byteCount", std::int64_t{0});
    }
    return out;
  }
  // Lets `d` of media pass.
  static void let_pass(std::chrono::milliseconds d) {
    // The condition is the elapsed time itself, and the limit lies a second beyond it, so the
    // condition ends the wait: 500 ms is asked for with a limit of 1.5 s.
    const auto from = std::chrono::steady_clock::now();
    (void)wait_until([&] { return std::chrono::steady_clock::now() - from >= d; }, d + 1s);
  }
  std::int64_t bytes_at_sfu(const std::string& id) {
    json stats = link.request("getProducerStats", {{"producerId", id}});
    std::int64_t total = 0;
    // Adds up all entries, so a producer with several layers is counted whole; no entries give 0.
    for (const auto& s : stats) total += s.value("byteCount", std::int64_t{0});
    return total;
  }
  // True once the SFU received more than `than` bytes of the producer.
  bool receives_more(const std::string& id, std::int64_t than) {
    // The caller's baseline is fixed before polling starts, so passing the current count asks for
    // bytes that arrive from now on.
    return wait_until([&] { return bytes_at_sfu(id) > than; }, 20s);
  }

  // Declared before the manager, whose signalling keeps a reference to it, and therefore destroyed
  // after it.
  SendSfuLink link;
  std::unique_ptr<MediasoupManager> manager;
  std::unique_ptr<Camera> camera;
};

TEST_F(SendE2eTest, CameraAndMicrophoneArePublishedPausedResumedReplacedAndClosed) {
  ASSERT_TRUE(act(send(MediaTag::camera_video(), camera->video)).ok());
  ASSERT_TRUE(act(send(MediaTag::camera_audio(), camera->audio)).ok());
  const std::string video = producer_id(MediaTag::camera_video());
  const std::string audio = producer_id(MediaTag::camera_audio());
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(audio.empty());
  EXPECT_TRUE(receives_more(video, 0));
  EXPECT_TRUE(receives_more(audio, 0));
  EXPECT_EQ(state_at_sfu(video)["kind"], "video");

  ASSERT_TRUE(act(MediasoupManagerActionPauseProducer{MediaTag::camera_video(), false}).ok());
  // Read once, without polling, so the pause action may only complete after the SFU has answered
  // its request.
  EXPECT_EQ(state_at_sfu(video)["paused"], true);
  ASSERT_TRUE(act(send(MediaTag::camera_video(), camera->video)).ok());  // not paused: resumes
  EXPECT_EQ(state_at_sfu(video)["paused"], false);
  EXPECT_TRUE(receives_more(video, bytes_at_sfu(video)));

  // Another camera's track replaces the first on the same producer, which keeps sending.
  Camera second(context->factory(), "second camera");
  // With the first camera silent, bytes counted after the replacement have to come from the second
  // one.
  camera->pump->stop();
  ASSERT_TRUE(act(send(MediaTag::camera_video(), second.video)).ok());
  // The same id shows that the track was swapped on the existing producer, not published as a new
  // one.
  EXPECT_EQ(producer_id(MediaTag::camera_video()), video);
  EXPECT_TRUE(receives_more(video, bytes_at_sfu(video)));

  // Closing goes by producer id, while pausing goes by tag. The two checks that follow make sure
  // only the audio producer left the manager's state.
  ASSERT_TRUE(act(MediasoupManagerActionCloseProducer{audio}).ok());
  EXPECT_TRUE(producer_id(MediaTag::camera_audio()).empty());
  EXPECT_FALSE(producer_id(MediaTag::camera_video()).empty());
}

// A producer created paused went on sending at the SFU.
TEST_F(SendE2eTest, ProducerCreatedPausedIsPausedAtTheSfu) {
  // The camera's track is sent under the screen tag: the producer is filed by the tag given,
  // whatever the source.
  ASSERT_TRUE(act(send(MediaTag::screen_video(), camera->video, true)).ok());
  const std::string id = producer_id(MediaTag::screen_video());
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(state_at_sfu(id)["paused"], true);
  // Sending the same tag again with paused left at false is what resumes the producer; no separate
  // resume action is posted.
  ASSERT_TRUE(act(send(MediaTag::screen_video(), camera->video)).ok());
  EXPECT_EQ(state_at_sfu(id)["paused"], false);
  EXPECT_TRUE(receives_more(id, 0));
}

TEST_F(SendE2eTest, AdaptiveLayerStepTurnsTheTopLayerOffAtTheSfu) {
  // Scales of 4, 2 and 1 turn 640x480 into 160x120, 320x240 and 640x480. From the default 320x240
  // the lowest layer would be only 80x60.
  Camera wide(context->factory(), "wide camera", 640, 480);
  auto action = send(MediaTag::camera_video(), wide.video);
  // Listed from the smallest layer to the full one, so index 2 is the top layer, seen at the SFU
  // as rid "r2".
  for (auto [scale, bitrate] : {std::pair{4.0f, 150000u}, {2.0f, 400000u}, {1.0f, 1200000u}}) {
    mediasoupclient::RtpEncodingParameters e;
    e.scale_resolution_down_by = scale;
    e.max_bitrate = bitrate;
    action.encodings.push_back(e);
  }
  ASSERT_TRUE(act(std::move(action)).ok());
  const std::string id = producer_id(MediaTag::camera_video());
  // All three layers have to show up at the SFU first; otherwise a top layer that never started
  // would look like one turned off.
  ASSERT_TRUE(wait_until([&] { return bytes_by_rid(id).size() == 3; }, 10s));

  // The processor sees the sender's three encodings; it asks for the lower two only.
  adaptive::Encodings encodings;
  auto read = [&](MediasoupManagerState& s) {
    for (const auto& v : producer_views(s)) {
      // The view names the tag by its text, "cam-video" for camera_video(). The encodings are
      // copied out because they are edited after this action has ended.
      if (v.media_tag == "cam-video" && v.encodings) encodings = *v.encodings;
    }
  };
  (void)act(Inspect<decltype(read)>{read});
  ASSERT_EQ(encodings.size(), 3U);
  encodings[2].active = false;
  bool enabled = false;
  auto apply = [&](MediasoupManagerState& s) {
    apply_adaptive_layer_step(
        s, adaptive::AdaptiveLayerApply{encodings, std::chrono::system_clock::now()});
    enabled = s.adaptive_layer_processor.enabled;
  };
  (void)act(Inspect<decltype(apply)>{apply});
  EXPECT_TRUE(enabled);
  let_pass(500ms);  // what was queued drains
  const auto before = bytes_by_rid(id);
  let_pass(1s);
  const auto after = bytes_by_rid(id);
  // An exact match: a single further byte on r2 in that second fails the test. The rise of r0 and
  // r1 over the same second shows that the sender itself did not stop. at() throws if a rid is
  // missing.
  EXPECT_EQ(after.at("r2"), before.at("r2"));
  EXPECT_GT(after.at("r0"), before.at("r0"));
  EXPECT_GT(after.at("r1"), before.at("r1"));
}

// A snapshot of the live send transport, asked for through the emitter as the call manager
// asks for it for the telemetry collector, carries the transport's and the camera producer's
// own figures, and soon the send side's bandwidth estimate.
TEST_F(SendE2eTest, LiveSnapshotCarriesItsFigures) {
  common_utils::runtime::EnterGuard enter(shared_runtime().handle());
  ManagerDeps deps;
  deps.factory = [this] { return &context->factory(); };
  deps.ice.fetch = [](std::string, std::optional<std::string>)
      -> boost::asio::awaitable<std::optional<SfuIceConfig>> { co_return std::nullopt; };
  // A second, separate sender with its own state; the fixture's manager only loads capabilities
  // here. Both talk to the same SFU through link.
  auto emitter = std::make_shared<MediasoupEmitter>(
      nullptr, std::make_shared<RoomSignalling>(link, router), std::move(deps));
  // act() would post to the fixture's manager, so this does the same for the emitter's queue. It
  // reduces the result to success or failure, which is all the test needs from these actions.
  auto on_emitter = [&](auto action) {
    ploxa::testing::Watchdog watchdog("snapshot test action", 30s);
    std::promise<bool> done;
    auto future = done.get_future();
    emitter->queue()->post_with_callback(std::move(action),
                                         [&done](auto result) { done.set_value(result.ok()); });
    return future.get();
  };
  auto caps = wire_json::from_value<mediasoupclient::RtpCapabilities>(router["rtpCapabilities"]);
  ASSERT_TRUE(caps);
  ASSERT_TRUE(on_emitter(MediasoupManagerActionEnsureLoaded{std::move(caps).value()}));
  ASSERT_TRUE(on_emitter(send(MediaTag::camera_video(), camera->video)));
  std::string video;
  auto find = [&](MediasoupManagerState& s) {
    video = s.producers.at(MediaTag::camera_video()).id().value();
  };
  ASSERT_TRUE(on_emitter(Inspect<decltype(find)>{find}));
  // Bytes at the SFU come first, so the sent counters in the snapshot can be required to be above
  // zero.
  ASSERT_TRUE(receives_more(video, 0));

  // Turns the callback interface into a call that waits for its answer, so that the end of the
  // test can poll with a fresh snapshot each time.
  const auto snapshot = [&] {
    std::promise<ManagerResult<std::vector<telemetry::PeerConnectionSnapshot>>> asked;
    auto answered = asked.get_future();
    emitter->get_metrics_snapshot(
        [&asked](ManagerResult<std::vector<telemetry::PeerConnectionSnapshot>> result) {
          asked.set_value(std::move(result));
        });
    return common_utils::testing::get_within(answered);
  };
  auto answer = snapshot();
  ASSERT_TRUE(answer.ok()) << answer.error().diagnostic();
  auto snapshots = std::move(answer).value();
  ASSERT_EQ(snapshots.size(), 1U);  // no receive transport
  auto& send_side = snapshots[0];
  EXPECT_EQ(send_side.connection_kind, telemetry::ConnectionKind::SfuSend);
  double transport_bytes = 0;
  for (const auto& entry : send_side.get_stats()) {
    if (const auto* t = std::get_if<stats::Transport>(&entry.value))
      transport_bytes += t->bytes_sent;
  }
  EXPECT_GT(transport_bytes, 0);
  auto producers = send_side.producers();
  ASSERT_EQ(producers.size(), 1U);
  EXPECT_EQ(producers[0].id, video);
  EXPECT_EQ(producers[0].media_tag, "cam-video");
  double video_bytes = 0;
  for (const auto& entry : producers[0].get_stats()) {
    if (const auto* out = std::get_if<stats::OutboundRtp>(&entry.value)) {
      // OutboundRtp is itself a variant, so the video case takes a second look inside. A counter
      // that is not reported adds 0.
      if (const auto* v = std::get_if<stats::OutboundVideoRtp>(out)) {
        video_bytes += v->attributes.maybe_bytes_sent.value_or(0);
      }
    }
  }
  EXPECT_GT(video_bytes, 0);
  // The producers the media client library made carry transport-wide sequence numbers: the
  // SFU's feedback gives the selected pair the send side's estimate.
  EXPECT_TRUE(wait_until(
      [&] {
        // The estimate takes time to build, so each round asks for a new snapshot. A failed one
        // only means another round, and index 0 is the send side because there is no receive
        // transport.
        auto later = snapshot();
        if (!later.ok()) return false;
        for (const auto& entry : later.value().at(0).get_stats()) {
          const auto* pair = std::get_if<stats::CandidatePair>(&entry.value);
          if (pair != nullptr && pair->available_outgoing_bitrate.value_or(0) > 0) return true;
        }
        return false;
      },
      10s));
  (void)on_emitter(MediasoupManagerActionTeardown{});
}

}  // namespace
}  // namespace ploxa::soup::media

namespace ploxa::soup::media {
namespace {

// A relay-only policy never reached the transport's peer connection, so the machine's own
// addresses were still offered and the SFU heard from them.
TEST_F(SendE2eTest, RoomsRelayOnlyPolicyKeepsTheMachinesAddressesFromTheSfu) {
  struct Row {
    const char* label;
    std::optional<std::string> policy;
    bool heard_at_sfu;
  };
  // The rows differ only in label and policy. The "all" row proves that this setup does reach the
  // SFU, so the silence in the relay row can be put down to the policy.
  const Row rows[] = {
      {"relay only, no TURN server", "relay", false},
      {"all", "all", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Clears what an earlier row left, so the send below opens a transport under this row's
    // policy, and that one is the last_transport() read after it.
    ASSERT_TRUE(act(MediasoupManagerActionTeardown{}).ok());
    // The room's ICE answer: a STUN server on loopback that answers nothing, and the policy.
    const SfuIceConfig answer{{{{std::nullopt, std::nullopt, {"stun:127.0.0.1:9"}}}, row.policy}};
    auto from_room = [&](MediasoupManagerState& s) {
      common_utils::url::UrlParameters url;
      url.room = row.label;  // another room each time: nothing cached is reused
      s.pc_config.update_room(url, {}, {});
      // Captures the answer by value because the function stays in the manager's state after this
      // iteration's local has gone.
      s.deps.ice.fetch = [answer](std::string, std::optional<std::string>)
          -> boost::asio::awaitable<std::optional<SfuIceConfig>> { co_return answer; };
    };
    ASSERT_TRUE(act(Inspect<decltype(from_room)>{from_room}).ok());
    // Succeeds in both rows, also when the transport can never connect: the action does not wait
    // for ICE, so connectivity is checked separately below.
    ASSERT_TRUE(act(send(MediaTag::camera_video(), camera->video)).ok());
    const std::string transport = link.last_transport();
    auto ice_state = [&] {
      json stats = link.request("getTransportStats", {{"transportId", transport}});
      // No stats give an empty text, which matches none of the states compared below.
      return stats.is_array() && !stats.empty() ? stats[0].value("iceState", "") : "";
    };
    if (row.heard_at_sfu) {
      // Both states mean a working ICE path. A poll may first see either, so waiting for just one
      // could miss the success.
      EXPECT_TRUE(
          wait_until([&] { return ice_state() == "connected" || ice_state() == "completed"; }, 20s))
          << ice_state();
    } else {
      // Gathering ends at once with no relay server; give checks time they would have had.
      let_pass(2s);
      // Silence cannot be polled for, so it is checked once after the pause. A state still at
      // "new" shows that no connectivity check got through, and the byte count on the next line
      // shows that no media did.
      EXPECT_EQ(ice_state(), "new");
      EXPECT_EQ(bytes_at_sfu(producer_id(MediaTag::camera_video())), 0);
    }
  }
}

}  // namespace
}  // namespace ploxa::soup::media
