// The track subscription engine and the consumer-creation steps, run straight against a
// call state: each step's follow-up event is handed to the next handler by the test.
#include "handler_fixture.h"
#include "ploxa/call_manager/events/from_sfu/soup_consumers_closed.h"
#include "ploxa/call_manager/events/handler_routines.h"
#include "ploxa/call_manager/events/participants/common.h"
#include "ploxa/call_manager/events/subscription/common.h"
#include "ploxa/call_manager/events/subscription/subscribe_to_track.h"
#include "ploxa/call_manager/events/subscription/subscribe_to_track_handle_consume.h"
#include "ploxa/call_manager/events/subscription/subscribe_to_track_handle_recvtrack.h"
#include "ploxa/call_manager/events/subscription/update_subscription_profiles.h"
#include "ploxa/call_manager/events/subscription/update_subscriptions.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::call_manager {
namespace {

using namespace events;
using core_types::MediaTag;
using core_types::PeerId;
using core_types::participant::PloxaTrackSubscriptionState;
using nlohmann::json;

// Plays the server, the media session and the host around the subscription code, and checks which
// media actions, SFU requests, host events and stored subscriptions come out. A test usually marks
// the receive transport ready, publishes tags for one remote participant, then drives the creation
// with `create`. Recorded media actions are drained with `media->take()` between phases, so a
// later comparison sees only what the last step caused. The tracks handed in have a null source,
// since only their identity matters here.
webrtc::MediaStreamTrack video_track(std::string id) {
  return webrtc::make_ref_counted<webrtc::VideoTrack>(
      std::move(id), webrtc::ScopedRefPtr<webrtc::PloxaVideoSource>());
}

class SubscriptionTest : public testing::HandlerFixture {
 protected:
  // The local participant gets its receive permission before the remote one appears. The closing
  // `host_events()` call drops its result, so that the events of this setup don't show up in a
  // test's own host expectations.
  SubscriptionTest() {
    core_types::participant_permissions::ParticipantPermissions permissions;
    permissions.can_receive.base =
        core_types::participant_permissions::CanReceiveMediaPermission::from_bool(true);
    state.participants.participants.at(local_id).info.permissions = permissions;
    participants::common::create_or_update_participant_from_presence(
        state, testing::remote_presence(remote));
    host_events();
  }
  // The list stands for everything the remote participant publishes, not an addition:
  // `publish({})` keeps the peer's entry with no tags, which withdraws its earlier tracks.
  void publish(std::vector<MediaTag> tags) {
    PartialTracks tracks;
    tracks.tracks[remote] = {tags.begin(), tags.end()};
    subscription::common::update_subscriptions_from_partial_tracks(state, tracks);
  }
  // Null when there is no such subscription. Handlers may change or remove the entry, so tests
  // look it up again after running them.
  const state::PloxaTrackSubscription* subscription(const MediaTag& tag) {
    return state.subscriptions.store.get_subscription({remote, tag});
  }
  // Runs the three creation steps with the answers given.
  void create(const MediaTag& tag, json recv_track_answer, std::optional<std::string> consumer_id) {
    // Needs an existing subscription, as the lookup is dereferenced unchecked. The wanted state is
    // copied once before the first handler runs, and all three events carry that same copy.
    const auto desired = subscription(tag)->desired;
    CallManagerEventSubscribeToTrack::on_handle(
        {remote, tag, desired, mediasoupclient::RtpCapabilities{}}, state);
    // The answer is wrapped as a delivered response, so a refusal here is an "error" member inside
    // the JSON and not a signalling failure.
    CallManagerEventSubscribeToTrackHandleRecvTrack::on_handle(
        {remote, tag, desired, SfuResponse(std::move(recv_track_answer))}, state);
    // Without an id the run ends after the recv-track answer, either because that answer failed or
    // because the test only looks at the consume options.
    if (!consumer_id) return;
    // Stands in for the media session's reply: consumer "c1" arrives with a track whose id is
    // "c1-track".
    CallManagerEventSubscribeToTrackHandleConsume::on_handle(
        {remote, tag, desired,
         state::ConsumerDetails{*consumer_id, video_track(*consumer_id + "-track")}},
        state);
  }
  static json consumer_parameters(const std::string& id, json app_data = json::object()) {
    return {{"consumerParameters",
             {{"id", id},
              {"producerId", "p-" + id},
              {"kind", "video"},
              {"rtpParameters",
               {{"mid", "0"},
                {"codecs", json::array()},
                {"headerExtensions", json::array()},
                {"encodings", json::array()},
                {"rtcp", {{"cname", "x"}}}}},
              {"appData", app_data}}}};
  }

  // Initialised before the constructor body runs, although declared below it, so the setup can
  // already use it.
  PeerId remote = PeerId::new_random();
};

// The ready flag is left untouched: the subscription is recorded, but no creation step starts.
TEST_F(SubscriptionTest, NothingIsSentBeforeTheReceiveTransportIsReady) {
  publish({MediaTag::camera_video()});
  ASSERT_NE(subscription(MediaTag::camera_video()), nullptr);
  EXPECT_TRUE(media->take().empty());
  EXPECT_TRUE(sfu->requests.empty());
}

TEST_F(SubscriptionTest, OneCreationAtATimeThenResumedAndReported) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video(), MediaTag::camera_audio()});
  EXPECT_EQ(media->take(), std::vector<std::string>{"rtp capabilities"});
  // Two tracks were published but only one capabilities request went out. The test doesn't rely on
  // which tag goes first; the in-flight mark tells.
  const MediaTag first = subscription(MediaTag::camera_video())->sync_in_flight
                             ? MediaTag::camera_video()
                             : MediaTag::camera_audio();
  create(first, consumer_parameters("c1", json::array({1})), "c1");
  ASSERT_EQ(sfu->names(), std::vector<std::string>{"recv-track"});
  const auto& recv = sfu->requests[0]["msgData"];
  EXPECT_EQ(recv["mediaTag"], first.text());
  EXPECT_EQ(recv["mediaPeerId"], remote.to_string());
  EXPECT_EQ(sfu->timeouts[0], std::chrono::milliseconds(15000));
  // A non-object appData is consumed unchanged.
  ASSERT_EQ(media->consumed_options.size(), 1u);
  EXPECT_EQ(media->consumed_options[0].app_data, json::array({1}));
  auto actions = media->take();
  // The recv-track answer causes the consume, and the consumer handed in afterwards causes the
  // resume, hence this order.
  EXPECT_EQ(actions[0], "consume c1");
  EXPECT_EQ(actions[1], "resume consumer c1");
  // The second track's creation starts once the first succeeded.
  EXPECT_EQ(actions.back(), "rtp capabilities");
  EXPECT_TRUE(subscription(first)->consumer.has_value());
  EXPECT_EQ(tracks.repository.size(), 1u);
}

TEST_F(SubscriptionTest, AppDataNamesThePeerAndTag) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video()});
  // The server's "peerId" of "old" is overwritten, "mediaTag" is added and the unrelated "x"
  // survives.
  create(MediaTag::camera_video(), consumer_parameters("c1", {{"peerId", "old"}, {"x", 1}}),
         std::nullopt);
  ASSERT_EQ(media->consumed_options.size(), 1u);
  EXPECT_EQ(media->consumed_options[0].app_data,
            (json{{"peerId", remote.to_string()}, {"mediaTag", "cam-video"}, {"x", 1}}));
}

TEST_F(SubscriptionTest, FailedRecvTrackAnswersCountAnAttempt) {
  struct Case {
    const char* label;
    json answer;
  };
  const Case cases[] = {
      {"refused with a message", {{"error", {{"message", "no such producer"}}}}},
      {"refused without a message", {{"error", 42}}},
      {"no consumer parameters", json::object()},
      {"unreadable consumer parameters", {{"consumerParameters", {{"kind", 7}}}}},
      {"not an object", json::array({1, 2, 3})},
  };
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video()});
  std::uint32_t attempts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case runs on the same subscription, so a failure must leave it in place for the next
    // attempt.
    create(MediaTag::camera_video(), c.answer, std::nullopt);
    const auto* s = subscription(MediaTag::camera_video());
    ASSERT_NE(s, nullptr);
    // The count accumulates over the cases, from 1 for the first to 5 for the last.
    EXPECT_EQ(s->failures, ++attempts);
    EXPECT_FALSE(s->consumer.has_value());
    EXPECT_FALSE(s->actual.has_value());
  }
  EXPECT_TRUE(media->consumed_options.empty());
}

TEST_F(SubscriptionTest, TenFailuresStopRetriesButUnsubscribingStillRemoves) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video()});
  // An empty object has no consumer parameters, so each round adds one failure, ten in all.
  for (int i = 0; i < 10; ++i) create(MediaTag::camera_video(), json::object(), std::nullopt);
  // Drops what the rounds themselves requested; the sync below must then add nothing.
  media->take();
  subscription::common::sync_invalidated_track_subscriptions(state);
  EXPECT_TRUE(media->take().empty());
  publish({});
  EXPECT_EQ(subscription(MediaTag::camera_video()), nullptr);
}

TEST_F(SubscriptionTest, SettingsTurnAVideoOffAndOnAndChangeItsLayer) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video()});
  create(MediaTag::camera_video(), consumer_parameters("c1"), "c1");
  media->take();
  auto update = [&](json camera) {
    auto by_id = api_settings::read_subscription_settings_by_id(
        {{remote.to_string(), {{"media", {{"camera", camera}}}}}});
    // A failed assertion leaves only this lambda, and the test body goes on with its next
    // expectation.
    ASSERT_TRUE(by_id.ok());
    auto answer = CallManagerEventUpdateSubscriptions::on_handle({by_id.value(), {}}, state);
    ASSERT_TRUE(answer.ok());
  };
  // Staged keeps the consumer and only pauses it, so the next update can resume it without a new
  // creation.
  update({{"subscriptionState", "staged"}});
  EXPECT_EQ(media->take(), std::vector<std::string>{"pause consumer c1"});
  EXPECT_EQ(host_actions(), std::vector<std::string>{"subscriptions-updated"});
  update({{"subscriptionState", "subscribed"}, {"receiveSettings", {{"maxQuality", "low"}}}});
  // The camera without an HEVC copy is resumed once more by the HEVC check, which reports
  // only a change.
  EXPECT_EQ(media->take(), (std::vector<std::string>{"resume consumer c1", "resume consumer c1"}));
  ASSERT_EQ(sfu->names().back(), "set-consumer-layers");
  // The "low" quality maps to spatial layer 0.
  EXPECT_EQ(sfu->requests.back()["msgData"]["spatialLayer"], 0);
  // Unlike staging, this closes the consumer and also removes the subscription and its registered
  // track.
  update({{"subscriptionState", "unsubscribed"}});
  EXPECT_EQ(media->take(), std::vector<std::string>{"close consumer c1 client"});
  EXPECT_EQ(subscription(MediaTag::camera_video()), nullptr);
  EXPECT_EQ(tracks.repository.size(), 0u);
}

TEST_F(SubscriptionTest, UnknownProfileIsRefusedAndChangesNothing) {
  auto by_id =
      api_settings::read_subscription_settings_by_id({{remote.to_string(), {{"profile", "vip"}}}});
  // The unknown name reads without error; it is the handler that refuses it.
  ASSERT_TRUE(by_id.ok());
  auto answer = CallManagerEventUpdateSubscriptions::on_handle({by_id.value(), {}}, state);
  ASSERT_FALSE(answer.ok());
  // `rfind` with position 0 matches only at the start, so this checks the prefix and leaves the
  // rest of the text open.
  EXPECT_EQ(answer.error().text().rfind("Invalid subscription settings: ", 0), 0u);
  EXPECT_TRUE(host_actions().empty());
}

TEST_F(SubscriptionTest, ProfileUpdateIsAnnouncedAndReevaluated) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_audio()});
  create(MediaTag::camera_audio(), consumer_parameters("a1"), "a1");
  media->take();
  // The remote participant was given no profile of its own, so a change to "base" reaches its
  // microphone track.
  auto profiles = api_settings::read_subscription_profile_settings(
      {{"base", {{"microphone", "unsubscribed"}}}});
  ASSERT_TRUE(profiles.ok());
  auto answer = CallManagerEventUpdateSubscriptionProfiles::on_handle({profiles.value()}, state);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(host_actions(), std::vector<std::string>{"subscription-profiles-updated"});
  EXPECT_EQ(media->take(), std::vector<std::string>{"close consumer a1 client"});
}

TEST_F(SubscriptionTest, ConsumersClosedByTheServer) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video()});
  create(MediaTag::camera_video(), consumer_parameters("c1"), "c1");
  media->take();
  // "gone" matches no subscription, yet its close is still passed on to the media session.
  CallManagerEventSfuSoupConsumersClosed::on_handle({{"c1", "gone"}, std::nullopt}, state);
  auto actions = media->take();
  ASSERT_GE(actions.size(), 2u);
  EXPECT_EQ(actions[0], "close consumer c1 server");
  EXPECT_EQ(actions[1], "close consumer after sfu gone server");
  EXPECT_EQ(subscription(MediaTag::camera_video()), nullptr);
}

TEST_F(SubscriptionTest, LosingTheTransportBeforeConsumeReleasesTheConsumer) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video()});
  // Taken while the transport is still ready, as an event already under way would carry it.
  const auto desired = subscription(MediaTag::camera_video())->desired;
  state.subscriptions.recv_transport_ready = false;
  CallManagerEventSubscribeToTrackHandleConsume::on_handle(
      {remote, MediaTag::camera_video(), desired, state::ConsumerDetails{"c1", video_track("t")}},
      state);
  // The late consumer counts as a failed attempt and its track is not left registered; the
  // subscription itself stays.
  EXPECT_EQ(subscription(MediaTag::camera_video())->failures, 1u);
  EXPECT_EQ(tracks.repository.size(), 0u);
}

}  // namespace
}  // namespace ploxa::call_manager
