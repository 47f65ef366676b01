// The receiving side of the media session manager end to end: our manager joined to a room of
// the local room service consumes a second participant's audio and video through the SFU on
// loopback, closes a consumer, and is torn down and re-created many times without leaving a
// transport, peer connection, thread or file descriptor behind.
//
// The second participant publishes with the media client binding directly, its SFU requests
// going through its own signalling client (the manager's send side is not what is tested).
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>

#include "ploxa/common_utils/environment.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/url/about_client.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/mediasoupclient/session_api/events.h"
#include "ploxa/mediasoupclient/session_api/transport.h"
#include "ploxa/soup/media/emitter.h"
#include "ploxa/soup/media/recv_transport.h"
#include "ploxa/soup/testing/harness.h"
#include "ploxa/soup/testing/room_service.h"
#include "ploxa/testing/watchdog.h"
#include "ploxa/webrtc/webrtc_context.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::media {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using webrtc::testing::wait_until;
namespace sig = soup::signalling;
namespace sigtest = soup::signalling::testing;
namespace w = ploxa::webrtc;

// Skips names that start with a dot, which covers "." and "..". A directory that cannot be opened
// counts as 0.
std::size_t entries_in(const char* dir_path) {
  std::size_t count = 0;
  if (DIR* dir = opendir(dir_path)) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}
// The kernel lists one directory here per thread of the process.
std::size_t threads() {
  return entries_in("/proc/self/task");
}
// The descriptor that opendir() holds while reading is counted too. It is there in each reading,
// so it cancels out when two counts are compared.
std::size_t open_fds() {
  return entries_in("/proc/self/fd");
}

// Threads of this process named "mediasoup-manager" (the kernel keeps 15 bytes of a name).
std::size_t manager_threads() {
  // The name has to be cut the same way as the kernel cuts it, to "mediasoup-manag", or the
  // comparison below would never match.
  const std::string name(kManagerThreadName.substr(0, 15));
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      // A thread may end between the listing and this open. The read then fails, the line stays
      // empty and the thread is not counted.
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string line;
      std::getline(comm, line);
      count += line == name;
    }
    closedir(dir);
  }
  return count;
}

// Keeps a weak reference to the current receive transport.
struct WatchRecvTransport {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "WatchRecvTransport";
  // Points to the caller's vector, which must live until the action has run; the test ensures this
  // by waiting for the answer.
  std::vector<std::weak_ptr<RecvTransport>>* into;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr) && {
    // The transport is read under the cell's read guard, inside the manager's own action, as the
    // state cannot be reached from outside the queue. If there is no transport, nothing is added.
    auto guard = co_await state.recv_transport->cell.read();
    if (guard->has_value()) into->push_back(**guard);
    co_return ManagerResult<void>();
  }
};

// Takes its arguments by value because it is spawned from a callback that returns at once: the
// coroutine keeps its own copies for as long as it waits for the answer.
boost::asio::awaitable<void> connect_send_transport(sig::SoupSignalling signalling,
                                                    std::string transport_id, json dtls) {
  const SoupRequest request =
      messages::request::ConnectTransport{std::move(transport_id), std::move(dtls)};
  (void)co_await signalling.send_soup_msg_with_response(request);
}

// One participant's signalling client joined to the test's room.
struct Participant {
  // Its id() names this participant to the others: it is used for the room lookup, and as the peer
  // id when the other side's tracks are requested.
  std::shared_ptr<sigtest::FakeCallManager> call_manager =
      std::make_shared<sigtest::FakeCallManager>();
  std::optional<sig::SoupSignalling> signalling;
  // Holds the receiving end of the channel whose sender join() gives to the signalling client, so
  // that the channel stays open while the participant exists.
  std::optional<common_utils::runtime::mpsc::UnboundedReceiver<sig::TopLevelSoupMessage>> pushes;
};

// Sets up two participants in one room: "other" publishes through the client binding, and "me"
// receives through the manager behind the emitter. Test code runs on the test thread and uses
// run() to wait for work on the runtime. The helpers build on each other: publish_other() and
// prepare_receiving() first, then consume(), then resume().
class ReceiveE2eTest : public sigtest::RuntimeFixture {
 protected:
  static void SetUpTestSuite() {
    // One room service process serves the whole suite.
    service_ = new sigtest::RoomServiceProcess();
    // Set before the environment is read on the next line, since a value set later would be
    // missing from what that call reads.
    setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
    ploxa::common_utils::read_process_environment();
    common_utils::url::install_about_client(
        common_utils::url::AboutClient{"ploxa-python", "0.29.1", {}, {}, {}});
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  void SetUp() override {
    // A function-local static, so the library is initialised once per process and stays up across
    // the tests.
    static auto library = mediasoupclient::native::MediaSoupClient::initialize();
    mediasoupclient::native::set_log_level(2);
    auto created = w::WebRtcContext::create({});
    // The result is a variant whose first alternative is the context; the check must pass before
    // std::get<0> takes it.
    ASSERT_EQ(created.index(), 0U);
    context = std::move(std::get<0>(created));
    // Each test uses its own name as the room, so tests sharing the service do not meet each
    // other's peers or recorded frames.
    room_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    join(me);
    join(other);
  }

  void TearDown() override {
    // The order matters. The pump stops feeding the sources first, then the emitter and the send
    // transport go while signalling is still connected, because both send their requests through
    // it. Disconnecting comes last.
    if (pump) pump->stop();
    emitter.reset();
    other_transport.reset();
    for (auto* p : {&me, &other}) {
      // Signalling is missing if SetUp stopped before the participant joined.
      if (p->signalling) run(p->signalling->disconnect(), 10s);
    }
  }

  common_utils::url::UrlParameters room() {
    return *common_utils::url::process_url(service_->origin() + "/" + room_name +
                                           "?bypassRegionDetection=true");
  }

  // Brings one participant into the room: create the client, install the push handler, look up the
  // room, then open the connection with the worker and authorisation that the lookup returned.
  void join(Participant& p) {
    sig::SignallingOptions options;
    options.environment.staging_gateway = service_->origin();
    options.room_lookup = lookup;
    options.about_client = {"ploxa-python", "0.29.1", std::nullopt, std::nullopt, std::nullopt};
    p.signalling.emplace(sig::SoupSignalling::create(nullptr, nullptr, std::move(options)));
    auto [push_sender, pushes] =
        common_utils::runtime::mpsc::unbounded_channel<sig::TopLevelSoupMessage>();
    p.pushes.emplace(std::move(pushes));
    // Posted before the connection is opened, so the handler is already queued when the first
    // pushes from the room can arrive.
    p.signalling->task_queue()->post(
        sig::SoupActionSetTopLevelSoupMessageHandler{{}, std::move(push_sender)});
    auto info =
        run(lookup->retry_lookup_room(std::nullopt, room(), std::nullopt, p.call_manager->id(), 3),
            10s);
    ASSERT_TRUE(info.ok()) << info.error().diagnostic;
    auto opened = run(
        p.signalling->open(sig::OpenParameters{info->worker, room(), std::nullopt, p.call_manager},
                           sig::MeetingString{"localhost", room_name}, info->sig_authz),
        10s);
    ASSERT_TRUE(opened.ok()) << opened.error().debug_string();
  }

  json request(Participant& p, SoupRequest request) {
    // The request gives up after 10 s and run() after 15 s, so a silent SFU shows up as a
    // signalling error with its own text and not as an expired wait.
    auto answer = run(p.signalling->send_soup_msg_with_response(request, 10s), 15s);
    if (!answer.ok()) ADD_FAILURE() << answer.error().debug_string();
    // On failure the test is marked as failed and a JSON null is returned. Callers can still index
    // it: the missing field reads as null, and their own parsing check then fails.
    return answer.ok() ? answer->msg_data : json();
  }

  mediasoupclient::RtpCapabilities router_capabilities(Participant& p) {
    // Joining as a peer and learning the router's capabilities are one request, so this comes
    // before a participant creates its transports.
    json answer =
        request(p, messages::request::JoinAsNewPeer{"42e01f", core_types::AuthToken("x")});
    auto read =
        wire_json::from_value<mediasoupclient::RtpCapabilities>(answer["routerRtpCapabilities"]);
    EXPECT_TRUE(read.ok());
    return read.ok() ? std::move(read).value() : mediasoupclient::RtpCapabilities{};
  }

  // The other participant publishes a tone ("cam-audio") and video ("cam-video").
  void publish_other() {
    // The device has to know the router's capabilities before it can create a transport, and the
    // transport before it can produce.
    ASSERT_TRUE(other_device.load(router_capabilities(other), &context->factory()).ok());
    json created =
        request(other, messages::request::CreateTransport{messages::SoupDirection::Send});
    auto options =
        wire_json::from_value<mediasoupclient::TransportOptions>(created["transportOptions"]);
    ASSERT_TRUE(options.ok());
    auto transport = other_device.create_send_transport(std::move(options).value());
    ASSERT_TRUE(transport.ok());
    other_transport = std::make_unique<SendTransport>(std::move(transport).value());
    // Copied so that the callbacks can name the transport without reaching back into the object
    // that owns them.
    const std::string id = other_transport->id();
    auto handle = runtime_.handle();
    // Nothing has to be returned here, so the request is spawned and the callback does not wait
    // for it.
    other_transport->on_connect([this, id, handle](std::string dtls) {
      (void)common_utils::runtime::spawn(
          handle, connect_send_transport(*other.signalling, id, json::parse(dtls)), nullptr);
    });
    // Unlike the connect callback this one must return the producer id assigned by the SFU, so it
    // blocks its thread until the answer arrives. An empty result reports failure to the library.
    other_transport->on_produce([this, id, handle](std::string text) -> std::optional<std::string> {
      auto event = mediasoupclient::api::read_event(text);
      if (!event) return std::nullopt;
      auto& produce = std::get<mediasoupclient::api::ProduceEvent>(*event);
      auto answer = handle.block_on(other.signalling->send_soup_msg_with_response(
          messages::request::SendTrack{id, produce.kind, produce.rtp_parameters, false,
                                       produce.app_data},
          10s));
      if (!answer.ok()) return std::nullopt;
      return answer->msg_data["producerInfo"]["id"].get<std::string>();
    });
    audio_source = w::make_ref_counted<w::PloxaAudioSource>();
    video_source = w::make_ref_counted<w::PloxaVideoSource>();
    // The pump feeds both sources, so they have to exist first; the tracks created below draw on
    // the same sources.
    pump = std::make_unique<w::testing::MediaPump>(audio_source, video_source);
    for (const char* tag : {"cam-audio", "cam-video"}) {
      mediasoupclient::api::ProducerOptions producer;
      if (std::string(tag) == "cam-audio") {
        producer.track = context->factory()->CreateAudioTrack(audio_source);
      } else {
        producer.track = context->factory()->CreateVideoTrack(video_source);
      }
      // Present but empty: the list is given, with no layers in it.
      producer.encodings = std::vector<mediasoupclient::RtpEncodingParameters>{};
      // The tag travels to the SFU with the produce request, and consume() later asks for the
      // track by the same tag.
      producer.app_data = json{{"mediaTag", tag}};
      auto produced = other_transport->produce(std::move(producer));
      ASSERT_TRUE(produced.ok()) << produced.error().diagnostic();
      // Kept in the fixture so that the producers outlive this function and go on sending during
      // the test.
      other_producers.push_back(std::move(produced).value());
    }
  }

  // The factory refers to the fixture's context, so the emitter must go first; TearDown resets it.
  // The ICE fetch always answers with no configuration, which leaves the override set in
  // prepare_receiving() as the one source.
  ManagerDeps deps() {
    ManagerDeps d;
    d.factory = [this] { return &context->factory(); };
    d.ice.fetch = [](std::string, std::optional<std::string>)
        -> boost::asio::awaitable<std::optional<SfuIceConfig>> { co_return std::nullopt; };
    return d;
  }

  template <class A>
  task_queue::ActionResult<A> act(A action) {
    // The queue is asked for on each call and not stored, because recreate() replaces the manager
    // between sessions.
    return run(emitter->queue()->post_and_await(std::move(action)), 20s);
  }

  // Our side: device loaded, no ICE servers at all (loopback), the receive transport.
  void prepare_receiving() {
    // Created once per test. Later sessions come back here after recreate() and use the same
    // emitter with its new manager, which has to be loaded again.
    if (!emitter)
      emitter = std::make_unique<MediasoupEmitter>(nullptr, soup_media_signalling(*me.signalling),
                                                   deps());
    ASSERT_TRUE(act(MediasoupManagerActionEnsureLoaded{router_capabilities(me)}).ok());
    // Replacing the servers with an empty list comes before the transport is created, so that the
    // transport is built with it.
    ASSERT_TRUE(act(MediasoupManagerActionUpdatePeerConnectionConfigIceConfig{
                        UserOverrideIceConfig{IceConfigPlacement::Replace, {}}})
                    .ok());
    auto created = act(MediasoupManagerActionCreateRecvTransport{});
    ASSERT_TRUE(created.ok()) << created.error().diagnostic();
  }

  // Asks the SFU for a consumer of the other participant's track and consumes it.
  std::optional<mc::ConsumerDetails> consume(const std::string& tag) {
    // The device's capabilities go to the SFU with the request, the SFU answers with consumer
    // parameters, and those go to the manager. A failure at any step marks the test as failed and
    // returns nothing, so callers need to check the result.
    auto capabilities = act(MediasoupManagerActionRtpCapabilities{});
    EXPECT_TRUE(capabilities.ok());
    if (!capabilities.ok()) return std::nullopt;
    json answer = request(
        me, messages::request::RecvTrack{core_types::MediaTag::tag(tag), other.call_manager->id(),
                                         std::move(capabilities).value(), std::nullopt});
    auto options = wire_json::from_value<mc::ConsumerOptions>(answer["consumerParameters"]);
    EXPECT_TRUE(options.ok()) << answer.dump();
    if (!options.ok()) return std::nullopt;
    auto consumed = act(MediasoupManagerActionConsume{std::move(options).value()});
    EXPECT_TRUE(consumed.ok()) << consumed.error().diagnostic();
    if (!consumed.ok()) return std::nullopt;
    return std::move(consumed).value();
  }

  // True only if the action succeeded and reported that it resumed something; a consumer that is
  // already running gives false, and so does an error.
  bool resume(const mc::ConsumerId& id) {
    auto resumed = act(MediasoupManagerActionResumeConsumer{
        id, core_types::MediaTag::camera_video(), other.call_manager->id()});
    return resumed.ok() && resumed.value();
  }

  // The SFU requests the room service received from us under `msg_str`.
  std::vector<json> received(const std::string& msg_str) {
    std::vector<json> out;
    // The room key has the same "localhost" prefix that join() uses. Frames are selected by room
    // and message name, not by sender; the counts are ours because the other participant sends no
    // resume or close requests.
    for (auto& frame : service_->request("frames", {{"room", "localhost/" + room_name}})) {
      if (frame["message"].value("msgStr", "") == msg_str) out.push_back(frame["message"]);
    }
    return out;
  }

  static inline sigtest::RoomServiceProcess* service_ = nullptr;
  std::shared_ptr<sigtest::HttpRoomLookup> lookup = std::make_shared<sigtest::HttpRoomLookup>();
  std::string room_name;
  // Members are destroyed in reverse order, so the transports, producers, sources and emitter
  // declared below go before the context that provides their factory.
  std::unique_ptr<w::WebRtcContext> context;
  Participant me;
  Participant other;
  mc::Device other_device;
  std::unique_ptr<SendTransport> other_transport;
  std::vector<mc::Producer> other_producers;
  w::ScopedRefPtr<w::PloxaAudioSource> audio_source;
  w::ScopedRefPtr<w::PloxaVideoSource> video_source;
  std::unique_ptr<w::testing::MediaPump> pump;
  std::unique_ptr<MediasoupEmitter> emitter;
};

TEST_F(ReceiveE2eTest, ConsumesAnotherParticipantsAudioAndVideoAndClosesAConsumer) {
  ploxa::testing::Watchdog watchdog("consume road", 120s);
  ASSERT_NO_FATAL_FAILURE(publish_other());
  ASSERT_NO_FATAL_FAILURE(prepare_receiving());
  // Both consumers share the one receive transport created by prepare_receiving().
  auto audio = consume("cam-audio");
  auto video = consume("cam-video");
  ASSERT_TRUE(audio && video);
  ASSERT_EQ(audio->track->media_kind(), w::MediaKind::kAudio);
  ASSERT_EQ(video->track->media_kind(), w::MediaKind::kVideo);

  // The tracks are given raw pointers to these locals, so each sink is removed again further down,
  // before the locals go out of scope.
  w::testing::RecordingAudioSink heard;
  w::testing::CountingVideoSink seen;
  // The casts rely on the media kinds checked just above.
  static_cast<w::AudioTrack*>(audio->track.get())->AddSink(&heard);
  static_cast<w::VideoTrack*>(video->track.get())->AddOrUpdateSink(&seen);

  // Consumers start paused: resumed, media flows.
  EXPECT_TRUE(resume(audio->id));
  EXPECT_TRUE(resume(video->id));
  EXPECT_FALSE(resume(video->id));  // not paused any more: nothing sent
  EXPECT_TRUE(wait_until([&] { return seen.frames() > 10 && heard.chunk_count() > 50; }, 30s))
      << seen.frames() << " frames, " << heard.chunk_count() << " audio chunks";
  EXPECT_EQ(seen.width(), 320);
  // Shows that the sound arrives intact and not merely that chunks do: the published tone is 440
  // Hz, and an estimate from 410 to 470 passes.
  const double pitch = w::testing::estimate_frequency(heard.samples(), heard.sample_rate(), 0.5);
  EXPECT_NEAR(pitch, 440.0, 30.0);
  // Three resume calls but two requests, since the repeated one for the video was answered
  // locally.
  EXPECT_EQ(received("resume-consumer").size(), 2U);

  // Closing the video consumer tells the SFU and forgets it.
  static_cast<w::VideoTrack*>(video->track.get())->RemoveSink(&seen);
  // The sink was taken off first, while the track still belonged to an open consumer.
  ASSERT_TRUE(act(MediasoupManagerActionCloseConsumer{video->id, false}).ok());
  // Polled, because the service may record the frame a little after the action has been answered.
  EXPECT_TRUE(wait_until([&] { return received("close-consumer").size() == 1; }, 10s));
  EXPECT_EQ(received("close-consumer")[0]["msgData"]["consumerId"], video->id.id);
  // Pausing by the old id is the probe for "forgotten": the manager must answer with the specific
  // error that the consumer no longer exists.
  auto again = act(MediasoupManagerActionPauseConsumer{
      video->id, core_types::MediaTag::camera_video(), other.call_manager->id()});
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().holds<MediasoupManagerError::ConsumerNoLongerExists>());

  // The audio keeps flowing.
  const auto chunks = heard.chunk_count();
  EXPECT_TRUE(wait_until([&] { return heard.chunk_count() > chunks + 50; }, 10s));
  static_cast<w::AudioTrack*>(audio->track.get())->RemoveSink(&heard);
}

// A replaced or torn-down transport used to stay alive through its own listener, keeping its
// peer connection, ICE, DTLS and the manager's queue thread after every leave.
TEST_F(ReceiveE2eTest, FiftyLeavesLeaveNothingBehind) {
  ploxa::testing::Watchdog watchdog("fifty leaves", 170s);
  ASSERT_NO_FATAL_FAILURE(publish_other());
  // Gets two entries per session, the first transport and its replacement, so 102 after the 51
  // sessions. Weak references do not keep a transport alive.
  std::vector<std::weak_ptr<RecvTransport>> transports;
  // An ASSERT inside the lambda returns only from the lambda, which is why each call is wrapped in
  // ASSERT_NO_FATAL_FAILURE.
  auto session = [&] {
    ASSERT_NO_FATAL_FAILURE(prepare_receiving());
    auto video = consume("cam-video");
    ASSERT_TRUE(video);
    ASSERT_TRUE(resume(video->id));
    // Recorded before the transport is replaced; afterwards the manager's state no longer leads to
    // it.
    ASSERT_TRUE(act(WatchRecvTransport{&transports}).ok());
    // A replaced transport goes as well (its consumer is closed first).
    ASSERT_TRUE(act(MediasoupManagerActionCreateRecvTransport{}).ok());
    ASSERT_TRUE(act(WatchRecvTransport{&transports}).ok());
    // The leave: the teardown's answer, then the manager is replaced.
    ASSERT_TRUE(act(MediasoupManagerActionTeardown{}).ok());
    // Gives the emitter a fresh manager; the old one's queue thread is expected to end.
    emitter->recreate();
  };
  // The first session starts the process-wide pieces (engine threads, pools).
  ASSERT_NO_FATAL_FAILURE(session());
  // The baseline is taken only once the first manager's thread has gone and just the new one is
  // left. Counting the old thread as well would raise the baseline and could hide a leaked one.
  ASSERT_TRUE(wait_until([&] { return manager_threads() == 1; }, 10s));
  // The publisher is already running, so its threads and descriptors are part of both counts.
  const std::size_t base_threads = threads();
  const std::size_t base_fds = open_fds();
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(session());
  }
  // Counts are re-read at every media event of the pump (every 10 ms).
  EXPECT_TRUE(wait_until([&] { return manager_threads() == 1; }, 20s))
      << manager_threads() << " manager threads";
  // One surviving reference is enough to fail, whichever session it came from.
  auto released = [&] {
    for (auto& t : transports) {
      if (!t.expired()) return false;
    }
    return true;
  };
  EXPECT_TRUE(wait_until(released, 20s)) << "a receive transport is still alive";
  // A leak shows up once per session (50 or more); a few process-wide descriptors opened lazily
  // after the first session (a pool's timer, a resolver socket) do not.
  constexpr std::size_t kLazyFds = 6;
  // Both limits have to hold at the same poll. Threads get no allowance, while descriptors may
  // exceed the baseline by 6, far less than the 50 that one leak per session would add.
  EXPECT_TRUE(wait_until(
      [&] { return threads() <= base_threads && open_fds() <= base_fds + kLazyFds; }, 20s))
      << threads() << " threads (" << base_threads << " before), " << open_fds() << " fds ("
      << base_fds << " before)";
}

}  // namespace
}  // namespace ploxa::soup::media
