// The send transport, the produce exchange and the producer actions over the fake media
// client library and a scripted SFU.
#include "ploxa/soup/media/recv_transport.h"
#include "ploxa/soup/testing/send_fixture.h"

namespace ploxa::soup::media::testing {
namespace {

using core_types::MediaTag;
using Kind = mediasoupclient::MediaSoupClientError::Kind;
using E = MediasoupManagerError;

// An exact match on the request names pins the order: the first track brings about the transport,
// the transport is connected, and only then is the track announced. An extra or repeated request
// would fail the comparison too.
TEST_F(SendSideTest, FirstTrackCreatesTheTransportThenTheProducer) {
  auto action = send(MediaTag::camera_video(), make_track(webrtc::MediaKind::kVideo));
  ASSERT_TRUE(act(std::move(action)).ok());
  EXPECT_EQ(sfu_->names(),
            (std::vector<std::string>{"create-transport", "connect-transport", "send-track"}));
  EXPECT_EQ(sfu_->requests("create-transport").at(0), (json{{"direction", "send"}}));
  const auto track = sfu_->requests("send-track").at(0);
  EXPECT_EQ(track["transportId"], "t-1");
  EXPECT_EQ(track["kind"], "video");
  EXPECT_EQ(track["paused"], false);
  // The whole object is compared, so ignoreAudioLevel has to be written out as false and not
  // merely left away.
  EXPECT_EQ(track["appData"], (json{{"mediaTag", "cam-video"}, {"ignoreAudioLevel", false}}));
  EXPECT_TRUE(has_producer(MediaTag::camera_video()));
  // The library is given the manager's ICE servers, never the SFU's own.
  EXPECT_EQ(fake_transport().ice_servers.dump().find("sfu-own"), std::string::npos);
  // Producer ids run p-1, p-2 in the order the producers are made. The flags leave the track to
  // its owner: a pause holds back RTP without disabling the track, and closing the producer does
  // not stop it.
  const auto& producer = fake_producer("p-1");
  EXPECT_TRUE(producer.zero_rtp_on_pause);
  EXPECT_FALSE(producer.disable_track_on_pause);
  EXPECT_FALSE(producer.stop_tracks);
}

// The result of the action and the existence of the producer must agree for each answer. An error
// outweighs an id sent along with it, a null error counts as no error, and an answer with neither
// field is a failure rather than a producer without an id.
TEST_F(SendSideTest, ProduceAnswersOfTheSfu) {
  struct Row {
    const char* label;
    SoupResponseResult answer;
    std::string error;  // empty: the producer is made
  };
  const Row rows[] = {
      {"an id", signalling::SoupResponse{{{"producerInfo", {{"id", "p-9"}}}}}, ""},
      // An answer carrying both an id and an error was taken as a success.
      {"an id and an error",
       signalling::SoupResponse{{{"producerInfo", {{"id", "p-9"}}}, {"error", "no room"}}},
       "Failed to send track: \"no room\""},
      {"only an error", signalling::SoupResponse{{{"error", {{"reason", 1}}}}},
       "Failed to send track: {\"reason\":1}"},
      {"a null error",
       signalling::SoupResponse{{{"producerInfo", {{"id", "p-9"}}}, {"error", nullptr}}}, ""},
      {"nothing", signalling::SoupResponse{json::object()}, "MediaSoup client error: "},
      {"an unreadable id", signalling::SoupResponse{{{"producerInfo", {{"id", 5}}}}},
       "Failed to deserialize signalling response: "},
      {"no answer in time", SignallingError::response_receive_timeout(),
       "Failed to request track sending: "},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // A tag that already has a producer would only get its track replaced, without a send-track
    // request, so the scripted answer needs an unused tag in each row: custom-0 up to custom-6.
    const MediaTag tag = MediaTag::tag("custom-" + std::to_string(n++));
    sfu_->script("send-track", row.answer);
    auto result = act(send(tag, make_track(webrtc::MediaKind::kAudio)));
    EXPECT_EQ(result.ok(), row.error.empty());
    EXPECT_EQ(has_producer(tag), row.error.empty());
    if (!result.ok()) {
      // Only the start is compared, because the rows whose text ends in a colon and a space leave
      // open which detail follows. The SFU's error is shown as JSON text, which is why a string
      // keeps its quotes.
      EXPECT_TRUE(result.error().text().starts_with(row.error)) << result.error().text();
    }
  }
}

// A connect refused by the SFU went unnoticed: tracks were sent over a transport that could
// never connect.
TEST_F(SendSideTest, RefusedConnectFailsTheProduce) {
  struct Row {
    const char* label;
    SoupResponseResult answer;
    std::string error;
  };
  // A refusal is an answer that did arrive, while an unanswered request is a signalling error.
  // They have different texts, and both must stop the produce.
  const Row rows[] = {
      {"refused", signalling::SoupResponse{{{"error", "bad fingerprint"}}},
       "Failed to connect: \"bad fingerprint\""},
      {"unanswered", SignallingError::response_receive_timeout(),
       "Failed to request transport connect: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    (void)act(MediasoupManagerActionCreateSendTransport{});  // a fresh transport connects anew
    // The connect goes out with the first track and not when the transport is created, so
    // scripting its answer after the creation is early enough.
    sfu_->script("connect-transport", row.answer);
    auto result = act(send(MediaTag::camera_audio(), make_track(webrtc::MediaKind::kAudio)));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().text().starts_with(row.error)) << result.error().text();
    // Recorded requests pile up over the rows, so an empty list means that no row so far has sent
    // a track.
    EXPECT_TRUE(sfu_->requests("send-track").empty());
    EXPECT_FALSE(has_producer(MediaTag::camera_audio()));
  }
}

// A producer created paused stayed unpaused on the SFU.
TEST_F(SendSideTest, ProducerCreatedPausedIsPausedOnTheSfu) {
  auto action = send(MediaTag::camera_video(), make_track(webrtc::MediaKind::kVideo));
  action.paused = true;
  ASSERT_TRUE(act(std::move(action)).ok());
  // The paused state travels inside send-track itself, so the SFU knows it from the start and no
  // pause-producer request has to follow.
  EXPECT_EQ(sfu_->requests("send-track").at(0)["paused"], true);
  EXPECT_TRUE(fake_producer("p-1").IsPaused());
  EXPECT_TRUE(sfu_->requests("pause-producer").empty());
  // The next produce on the transport is not paused.
  ASSERT_TRUE(act(send(MediaTag::camera_audio(), make_track(webrtc::MediaKind::kAudio))).ok());
  // Index 1 is the second send-track of the test. A paused flag kept from the first produce would
  // show up here as true.
  EXPECT_EQ(sfu_->requests("send-track").at(1)["paused"], false);
  EXPECT_FALSE(fake_producer("p-2").IsPaused());
}

// The lookup goes by mime type among the given capabilities and yields nothing when the codec is
// absent, as with H265 here, instead of settling for another one.
TEST_F(SendSideTest, PreferredCodecIsTheDevicesExactMatch) {
  auto caps = wire_json::from_value<mediasoupclient::RtpCapabilities>(router_capabilities());
  ASSERT_TRUE(caps);
  auto h264 = preferred_codec_capability(*caps, PreferredVideoCodec::H264);
  ASSERT_TRUE(h264);
  EXPECT_EQ(h264->preferred_payload_type, 102);
  EXPECT_FALSE(preferred_codec_capability(*caps, PreferredVideoCodec::H265));
  // Index 1 has to be the VP8 entry. If VP8 stood elsewhere in the list it would still match, and
  // the next expectation would fail.
  caps->codecs[1].mime_type = "video/vp8";  // letter case matters
  EXPECT_FALSE(preferred_codec_capability(*caps, PreferredVideoCodec::Vp8));

  auto action = send(MediaTag::camera_video(), make_track(webrtc::MediaKind::kVideo));
  action.preferred_codec = PreferredVideoCodec::H264;
  ASSERT_TRUE(act(std::move(action)).ok());
  EXPECT_EQ(fake_transport().last_codec["mimeType"], "video/H264");
  // The preference belongs to one action. This send uses another tag and so makes a new producer,
  // for which last_codec must be null again rather than still name H264.
  ASSERT_TRUE(act(send(MediaTag::screen_video(), make_track(webrtc::MediaKind::kVideo))).ok());
  EXPECT_TRUE(fake_transport().last_codec.is_null());
}

// A null tag becomes JSON null, not an empty string, and an unset flag becomes false, so a reader
// of the data finds both keys in either case.
TEST_F(SendSideTest, AppDataNamesTheTagAndTheAudioLevelFlag) {
  EXPECT_EQ(producer_app_data(MediaTag::null(), std::nullopt),
            (json{{"mediaTag", nullptr}, {"ignoreAudioLevel", false}}));
  EXPECT_EQ(producer_app_data(MediaTag::tag("mic2"), true),
            (json{{"mediaTag", "mic2"}, {"ignoreAudioLevel", true}}));
}

// A second send under the same tag keeps the producer and swaps its track. The encodings and the
// spatial layer of the action reach the producer only for video, and only while the adaptive layer
// processor is off.
TEST_F(SendSideTest, ReplacingTheTrackOfAnExistingProducer) {
  struct Row {
    const char* label;
    webrtc::MediaKind kind;
    bool adaptive;
    bool applied;  // encodings and spatial layer
  };
  const Row rows[] = {
      {"video", webrtc::MediaKind::kVideo, false, true},
      {"video with adaptive layers", webrtc::MediaKind::kVideo, true, false},
      {"audio", webrtc::MediaKind::kAudio, false, false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const MediaTag tag = MediaTag::tag("tag-" + std::to_string(n));
    ASSERT_TRUE(act(send(tag, make_track(row.kind, "first"))).ok());
    // n is raised between naming the tag and naming the id: tag-0 belongs to p-1, tag-1 to p-2.
    const std::string id = "p-" + std::to_string(++n);
    // Set between the two sends, so that the replacement is handled under this row's setting. The
    // flag lives in the manager's state and outlasts the row.
    inspect([&](MediasoupManagerState& s) { s.adaptive_layer_processor.enabled = row.adaptive; });
    auto again = send(tag, make_track(row.kind, "second"));
    mediasoupclient::RtpEncodingParameters encoding;
    encoding.max_bitrate = 500000;
    again.encodings = {encoding};
    again.max_spatial_layer = mediasoupclient::Layer(1);
    ASSERT_TRUE(act(std::move(again)).ok());
    const auto& producer = fake_producer(id);
    EXPECT_EQ(producer.GetTrack()->id(), "second");
    EXPECT_EQ(producer.last_encodings.size(), row.applied ? 1U : 0U);
    // Layer 1 is asked for in every row; 255 is expected where it must not have reached the
    // producer.
    EXPECT_EQ(producer.max_spatial_layer, row.applied ? 1 : 255);
    // Each row sends twice but may add only one request: after the second row there have been four
    // sends and two send-track requests.
    EXPECT_EQ(sfu_->requests("send-track").size(), static_cast<std::size_t>(n));
  }
  inspect([](MediasoupManagerState& s) { s.adaptive_layer_processor.enabled = false; });
}

// The paused value of the action is applied to the existing producer and reported to the SFU even
// if nothing changes locally. A failed report fails the action but does not roll the local state
// back.
TEST_F(SendSideTest, PausedStateOfAnExistingProducerFollowsTheAction) {
  ASSERT_TRUE(act(send(MediaTag::camera_audio(), make_track(webrtc::MediaKind::kAudio))).ok());
  auto pause = [&] {
    auto a = send(MediaTag::camera_audio(), make_track(webrtc::MediaKind::kAudio));
    a.paused = true;
    return act(std::move(a));
  };
  ASSERT_TRUE(pause().ok());
  ASSERT_TRUE(pause().ok());  // told again, though already paused
  EXPECT_EQ(sfu_->requests("pause-producer"),
            (std::vector<json>{{{"producerId", "p-1"}}, {{"producerId", "p-1"}}}));
  EXPECT_TRUE(fake_producer("p-1").IsPaused());

  sfu_->script_data("resume-producer", {{"error", "nope"}});
  // This action does not ask for a pause, which for a paused producer means resume. The
  // resume-producer request then meets the scripted error.
  auto resumed = act(send(MediaTag::camera_audio(), make_track(webrtc::MediaKind::kAudio)));
  ASSERT_FALSE(resumed.ok());
  // The caller gets only a general text; which producer it was can be told from the log line
  // checked below.
  EXPECT_EQ(resumed.error().text(), "Server error");
  EXPECT_FALSE(fake_producer("p-1").IsPaused());  // the local resume stays
  EXPECT_EQ(logged_starting("Failed to resume producer for cam-audio: "), 1U);

  // Without a track the producer loses its track and is paused with the track flag.
  auto untracked = send(MediaTag::camera_audio(), std::nullopt);
  untracked.paused = true;
  ASSERT_TRUE(act(std::move(untracked)).ok());
  EXPECT_EQ(fake_producer("p-1").GetTrack(), nullptr);
  // One in the whole test: the two pauses above, which came with a track, must not have logged it.
  EXPECT_EQ(log_->count("stopping producer track"), 1U);
}

TEST_F(SendSideTest, PauseAndCloseOfProducers) {
  // Nothing to do for a tag without a producer.
  ASSERT_TRUE(act(send(MediaTag::screen_audio(), std::nullopt)).ok());
  ASSERT_TRUE(act(MediasoupManagerActionPauseProducer{MediaTag::screen_audio(), false}).ok());
  // Together the two actions ask for a transport and nothing else. There is no connect-transport,
  // since no track was produced.
  EXPECT_EQ(sfu_->names(), (std::vector<std::string>{"create-transport"}));

  // The order of these two sends fixes the ids used below: the screen is p-1, the camera p-2.
  ASSERT_TRUE(act(send(MediaTag::screen_video(), make_track(webrtc::MediaKind::kVideo))).ok());
  ASSERT_TRUE(act(send(MediaTag::camera_video(), make_track(webrtc::MediaKind::kVideo))).ok());
  sfu_->script("pause-producer", SignallingError::response_receive_timeout());
  auto paused = act(MediasoupManagerActionPauseProducer{MediaTag::camera_video(), false});
  ASSERT_FALSE(paused.ok());
  // The timeout reaches the caller as a signalling error, and the local pause stands although the
  // SFU has not confirmed it.
  EXPECT_TRUE(paused.error().holds<E::SignallingError>());
  EXPECT_TRUE(fake_producer("p-2").IsPaused());

  // An id without a producer is no error. Closing goes by producer id, whereas pausing goes by
  // tag.
  ASSERT_TRUE(act(MediasoupManagerActionCloseProducer{"unknown"}).ok());
  ASSERT_TRUE(act(MediasoupManagerActionCloseProducer{"p-1"}).ok());
  EXPECT_FALSE(has_producer(MediaTag::screen_video()));
  EXPECT_TRUE(has_producer(MediaTag::camera_video()));
  EXPECT_EQ(fake_transport().producers.count("p-1"), 0U);  // closed in the library
  EXPECT_TRUE(sfu_->requests("close-producer").empty());
}

TEST_F(SendSideTest, TransportCreationFailures) {
  struct Row {
    const char* label;
    SoupResponseResult answer;
    std::string error;
  };
  // An error wins over options that came with it. Unreadable options and a missing answer share
  // the same opening text; an error named by the SFU has its own.
  const Row rows[] = {
      {"options and an error",
       signalling::SoupResponse{
           {{"transportOptions", FakeSfu::transport_options("t-x")}, {"error", "full"}}},
       "Failed to create send transport server-side: \"full\""},
      {"unreadable", signalling::SoupResponse{{{"transportOptions", 3}}},
       "Failed to request creation of send transport: "},
      {"unanswered", SignallingError::response_receive_timeout(),
       "Failed to request creation of send transport: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    sfu_->script("create-transport", row.answer);
    auto result = act(MediasoupManagerActionCreateSendTransport{});
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().text().starts_with(row.error)) << result.error().text();
  }
  // None of the rows may get as far as making a transport in the library. The pointer is shared by
  // the whole process, so it must be null when the test begins.
  EXPECT_EQ(mediaclient::Fake::last_send_transport.load(), nullptr);
}

// A replaced transport stayed open with its listeners, kept alive by its own listener.
TEST_F(SendSideTest, ReplacedTransportIsClosedAndReleased) {
  ASSERT_TRUE(act(send(MediaTag::camera_audio(), make_track(webrtc::MediaKind::kAudio))).ok());
  // Counted while the first transport is alive: the replacement adds one and the release takes one
  // away, so an equal count proves the old one went. Had it been kept, the count would be live +
  // 1.
  const int live = mediaclient::Fake::live_transports;
  ASSERT_TRUE(act(MediasoupManagerActionCreateSendTransport{}).ok());
  EXPECT_EQ(mediaclient::Fake::live_transports, live);  // the first one is gone
  EXPECT_FALSE(has_producer(MediaTag::camera_audio()));
  // The next track goes out on the new transport.
  ASSERT_TRUE(act(send(MediaTag::camera_audio(), make_track(webrtc::MediaKind::kAudio))).ok());
  EXPECT_EQ(sfu_->requests("send-track").at(1)["transportId"], "t-2");
}

// The transports' debug events go up with the call's log lines. The receive side gave the
// flag as the text "true", which the capture layer does not read, so it was never uploaded.
TEST_F(SendSideTest, TransportCreationIsLoggedForUpload) {
  ASSERT_TRUE(act(MediasoupManagerActionCreateSendTransport{}).ok());
  ASSERT_TRUE(act(MediasoupManagerActionCreateRecvTransport{}).ok());
  EXPECT_TRUE(logged_for_upload("create send transport"));
  EXPECT_TRUE(logged_for_upload("create recv transport"));
}

// Writes down each network status as text. The manager takes over the callback object, so the test
// keeps its own share of the Log and reads that; the Log lives until both have let go of it.
class RecordedStatuses final : public NetworkConnectionStatusCallback {
 public:
  struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;  // guarded by mutex
  };
  explicit RecordedStatuses(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void on_network_status_changed(NetworkEventType event,
                                 NetworkConnectionType connection) override {
    // The status may arrive on another thread than the test's, which waits on the same mutex.
    std::lock_guard lock(log_->mutex);
    log_->seen.push_back(std::string(core_types::participant::network_event_str(event)) + " " +
                         std::string(core_types::participant::network_connection_str(connection)));
    log_->changed.notify_all();
  }

 private:
  std::shared_ptr<Log> log_;
};

TEST_F(SendSideTest, TransportStatesBecomeNetworkStatus) {
  auto log = std::make_shared<RecordedStatuses::Log>();
  ASSERT_TRUE(act(MediasoupManagerActionSetNetworkConnectionStatusCallback{
                      std::make_unique<RecordedStatuses>(log)})
                  .ok());
  ASSERT_TRUE(act(MediasoupManagerActionCreateSendTransport{}).ok());
  // Five states make three statuses: "completed" and "connected" give one each, "failed" gives
  // "interrupted", and "checking" gives none.
  for (const char* state : {"checking", "completed", "connected", "failed", "closed"}) {
    fake_transport().EmitState(state);
  }
  const std::vector<std::string> expected{"connected sendTransport", "connected sendTransport",
                                          "interrupted sendTransport"};
  std::unique_lock lock(log->mutex);
  // "completed" is connected; "connected" is reported each time it comes; "closed" says nothing.
  EXPECT_TRUE(log->changed.wait_for(lock, 5s, [&] { return log->seen.size() >= 3; }));
  // The wait ends at three or more entries, so a surplus status is caught by this comparison
  // instead of running into the time limit.
  EXPECT_EQ(log->seen, expected);
  // The callback needs this mutex to record a status, so holding it while waiting for the log line
  // could block the very thread being waited for.
  lock.unlock();
  // "closed" leaves no status to wait for, so its log line is the sign that the last state has
  // been handled. Only then does an unchanged list say anything about it.
  EXPECT_TRUE(log_->wait_for("send transport changed to closed"));
  EXPECT_EQ(log->seen, expected);
}

}  // namespace
}  // namespace ploxa::soup::media::testing
