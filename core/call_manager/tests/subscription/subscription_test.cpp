// The track subscription engine and the consumer-creation steps, run straight against a
// call state: each step's follow-up event is handed to the next handler by the test.
#include <functional>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/call_manager/participants/common.h"
#include "ploxa/call_manager/presence/sig_presence.h"
#include "ploxa/call_manager/subscription/common.h"
#include "ploxa/call_manager/subscription/soup_consumers_closed.h"
#include "ploxa/call_manager/subscription/subscribe_to_track.h"
#include "ploxa/call_manager/subscription/subscribe_to_track_handle_consume.h"
#include "ploxa/call_manager/subscription/subscribe_to_track_handle_recvtrack.h"
#include "ploxa/call_manager/subscription/subscriptions.h"
#include "ploxa/call_manager/subscription/update_subscription_profiles.h"
#include "ploxa/call_manager/subscription/update_subscriptions.h"
#include "ploxa/soup/media/errors.h"
#include "ploxa/soup/messages/messages.h"
#include "ploxa/testing/runtime_test_support.h"
#include "ploxa/webrtc/media_stream.h"
#include "support/handler_fixture.h"

namespace ploxa::call_manager {
namespace {

using namespace events;
using core_types::MediaTag;
using core_types::PeerId;
using core_types::participant::PloxaTrackSubscriptionState;
using nlohmann::json;

// The source is null, since the tests look only at the track's id and at who holds it.
webrtc::MediaStreamTrack video_track(std::string id) {
  return webrtc::make_ref_counted<webrtc::VideoTrack>(
      std::move(id), webrtc::ScopedRefPtr<webrtc::PloxaVideoSource>());
}

// A call with one remote participant whose media the local one may receive. Handlers are called
// directly on the state, while the media and SFU sides only record what they are asked to do, so a
// test plays their answers itself.
class SubscriptionTest : public call_manager::testing::HandlerFixture {
 protected:
  SubscriptionTest() {
    core_types::participant_permissions::ParticipantPermissions permissions;
    permissions.can_receive.base =
        core_types::participant_permissions::CanReceiveMediaPermission::from_bool(true);
    // The right to receive is granted before the remote participant is created, so everything that
    // follows already sees it.
    state.participants.participants.at(local_id).info.permissions = permissions;
    participants::common::create_or_update_participant_from_presence(
        state, call_manager::testing::remote_presence(remote));
    // Takes away the events caused by the setup, so that a test sees only its own.
    host_events();
  }
  // Gives the full set of tags the remote participant now offers, not an addition: a tag left out
  // counts as no longer published, and an empty list withdraws them all. The call also
  // synchronises, so it can start a creation.
  void publish(std::vector<MediaTag> tags) {
    PartialTracks tracks;
    tracks.tracks[remote] = {tags.begin(), tags.end()};
    subscription::common::update_subscriptions_from_partial_tracks(state, tracks);
  }
  // The pointer leads into the store and is null when there is no such subscription.
  const state::PloxaTrackSubscription* subscription(const MediaTag& tag) {
    return state.subscriptions.store.get_subscription({remote, tag});
  }
  // Runs the three creation steps with the answers given.
  void create(const MediaTag& tag, json recv_track_answer, std::optional<std::string> consumer_id) {
    // Copied first, so that every step carries the same settings even if a handler changes the
    // subscription in between. The subscription has to exist, as the pointer is not checked.
    const auto desired = subscription(tag)->desired;
    CallManagerEventSubscribeToTrack::on_handle(
        {remote, tag, desired, mediasoupclient::RtpCapabilities{}}, state);
    CallManagerEventSubscribeToTrackHandleRecvTrack::on_handle(
        {remote, tag, desired, SfuResponse(std::move(recv_track_answer))}, state);
    // Without a consumer id the sequence ends after the recv-track answer. That suits answers that
    // fail there, and tests that only look at the consume request.
    if (!consumer_id) return;
    CallManagerEventSubscribeToTrackHandleConsume::on_handle(
        {remote, tag, desired,
         state::ConsumerDetails{*consumer_id, video_track(*consumer_id + "-track")}},
        state);
  }
  // An answer complete enough to be read and consumed. The failure tests write their own answers
  // with parts missing or of the wrong type.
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

  PeerId remote = PeerId::new_random();
};

TEST_F(SubscriptionTest, NothingIsSentBeforeTheReceiveTransportIsReady) {
  // The subscription is recorded at once, but its creation waits for the receive transport, so
  // neither the media side nor the SFU is asked for anything.
  publish({MediaTag::camera_video()});
  ASSERT_NE(subscription(MediaTag::camera_video()), nullptr);
  EXPECT_TRUE(media->take().empty());
  EXPECT_EQ(sfu->count(), 0u);
}

TEST_F(SubscriptionTest, OneCreationAtATimeThenResumedAndReported) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video(), MediaTag::camera_audio()});
  // Two tracks wait, yet only one creation has begun; asking for the capabilities is its first
  // step.
  EXPECT_EQ(media->take(), std::vector<std::string>{"rtp capabilities"});
  // The test does not assume which of the two goes first and reads it from the flag.
  const MediaTag first = subscription(MediaTag::camera_video())->sync_in_flight
                             ? MediaTag::camera_video()
                             : MediaTag::camera_audio();
  create(first, consumer_parameters("c1", json::array({1})), "c1");
  ASSERT_EQ(sfu->names(), std::vector<std::string>{"recv-track"});
  const auto recv = sfu->requests()[0]["msgData"];
  EXPECT_EQ(recv["mediaTag"], first.text());
  EXPECT_EQ(recv["mediaPeerId"], remote.to_string());
  EXPECT_EQ(sfu->request(0)->timeout, std::chrono::milliseconds(15000));
  // A non-object appData is consumed unchanged.
  ASSERT_EQ(media->consumed_options.size(), 1u);
  EXPECT_EQ(media->consumed_options[0].app_data, json::array({1}));
  auto actions = media->take();
  // The consumer is resumed only after it was made. The last action belongs to the other track,
  // whose creation the success has set off.
  EXPECT_EQ(actions[0], "consume c1");
  EXPECT_EQ(actions[1], "resume consumer c1");
  // The second track's creation starts once the first succeeded.
  EXPECT_EQ(actions.back(), "rtp capabilities");
  EXPECT_TRUE(subscription(first)->consumer.has_value());
  // Only the first track has arrived; the second creation has got no further than its
  // capabilities.
  EXPECT_EQ(tracks->repository.size(), 1u);
}

// "No successful subscriptions yet" came with every synchronisation of a call that had nothing
// to subscribe to, all through the call.
TEST_F(SubscriptionTest, NoSuccessfulSubscriptionIsSaidOnlyWhileOneIsPending) {
  const std::string kLine =
      "No successful subscriptions yet -- only performing 1 concurrent operation";
  auto logs = common_utils::testing::LogRecorder::install();
  state.subscriptions.recv_transport_ready = true;
  struct Step {
    const char* label;
    std::function<void()> act;
    // Whether the line must appear during this step; how many times it does is left open.
    bool said;
  };
  const Step steps[] = {
      {"nothing published", [&] { publish({}); }, false},
      {"a track waits for its consumer", [&] { publish({MediaTag::camera_video()}); }, true},
      {"its consumer exists, a second track waits",
       [&] {
         // The first consumer is in place before the second track is published, so the
         // synchronisation that finds a waiting track already has a success to go by.
         create(MediaTag::camera_video(), consumer_parameters("c1"), "c1");
         publish({MediaTag::camera_video(), MediaTag::camera_audio()});
       },
       false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    // The recorder keeps the lines of earlier steps, so only the growth during this step counts.
    const auto before = logs->count(kLine);
    step.act();
    EXPECT_EQ(logs->count(kLine) > before, step.said);
  }
  common_utils::log::set_subscriber(nullptr);
}

TEST_F(SubscriptionTest, AppDataNamesThePeerAndTag) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video()});
  // The app data arrives with a peer id of its own. The result must carry the real participant's
  // id instead, gain the media tag and keep the unrelated "x". No consumer id is passed because
  // the recorded consume request is all that is checked.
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
  // Runs on across the cases, so each bad answer must add exactly one failure, from 1 up to 5. The
  // creation steps are called directly, so the pause before a retry does not hold up the next
  // case.
  std::uint32_t attempts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    create(MediaTag::camera_video(), c.answer, std::nullopt);
    const auto* s = subscription(MediaTag::camera_video());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->failures, ++attempts);
    EXPECT_FALSE(s->consumer.has_value());
    EXPECT_FALSE(s->actual.has_value());
  }
  // Each of these answers is rejected before anything is handed to the media side.
  EXPECT_TRUE(media->consumed_options.empty());
}

TEST_F(SubscriptionTest, TenFailuresStopRetriesButUnsubscribingStillRemoves) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video()});
  for (int i = 0; i < 10; ++i) create(MediaTag::camera_video(), json::object(), std::nullopt);
  // Clears the actions recorded so far, so that the check below sees only what the next
  // synchronisation does.
  media->take();
  subscription::common::sync_invalidated_track_subscriptions(state);
  EXPECT_TRUE(media->take().empty());
  // Withdrawing the track makes it unwanted. It has no consumer to close, and its entry must go
  // although creation is no longer tried.
  publish({});
  EXPECT_EQ(subscription(MediaTag::camera_video()), nullptr);
}

// A failed creation was retried within milliseconds, so half a second of bad answers used up
// all ten attempts and ended the track for good.
TEST_F(SubscriptionTest, AFailedTrackWaitsAGrowingPauseWhileOthersGoOn) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video()});
  create(MediaTag::camera_video(), json::object(), std::nullopt);
  // Used again after another subscription has been added, so it relies on the store keeping its
  // entries in place.
  auto* failed = state.subscriptions.store.get_subscription_mut({remote, MediaTag::camera_video()});
  ASSERT_TRUE(failed->retry_at.has_value());
  // Some time has passed since the failure, so the rest of the pause is a little shorter than the
  // full delay; the lower bound of 400 ms leaves room for that.
  const auto pause = *failed->retry_at - std::chrono::steady_clock::now();
  EXPECT_GT(pause, std::chrono::milliseconds(400));
  EXPECT_LE(pause, subscription::common::kFirstRetryDelay);
  media->take();
  // Within its pause the track waits; another track is subscribed meanwhile.
  publish({MediaTag::camera_video(), MediaTag::camera_audio()});
  // One request for two waiting tracks: the flags below show that it belongs to the audio track
  // and that the failed one did not take the turn.
  EXPECT_EQ(media->take(), std::vector<std::string>{"rtp capabilities"});
  EXPECT_TRUE(subscription(MediaTag::camera_audio())->sync_in_flight);
  EXPECT_FALSE(subscription(MediaTag::camera_video())->sync_in_flight);
  create(MediaTag::camera_audio(), consumer_parameters("c1"), "c1");
  media->take();
  // Once the pause is over, it is tried again.
  failed->retry_at = std::chrono::steady_clock::now();
  subscription::common::sync_invalidated_track_subscriptions(state);
  EXPECT_EQ(media->take(), std::vector<std::string>{"rtp capabilities"});
  // The pauses double and the ten attempts span tens of seconds.
  std::chrono::milliseconds span{0};
  // The argument is the number of failures so far. The last permitted attempt is followed by no
  // pause, so the sum stops one short of the limit.
  for (std::uint32_t n = 1; n < subscription::common::kMaxFailedAttempts; ++n) {
    const auto delay = subscription::common::retry_delay(n);
    // The first delay has no predecessor to compare with. The comparison allows equal neighbours,
    // so a delay that stops growing would still pass.
    if (n > 1) {
      EXPECT_GE(delay, subscription::common::retry_delay(n - 1));
    }
    span += delay;
  }
  EXPECT_GE(span, std::chrono::seconds(20));
}

// A subscription given up after its tenth failure said nothing: the host saw "subscribed" and
// got no media.
TEST_F(SubscriptionTest, TheHostHearsOnceWhyASubscriptionWasGivenUp) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video()});
  host_events();
  // Exactly as many refusals as the limit allows. The single event below shows that the earlier
  // ones were not reported to the host.
  for (std::uint32_t i = 0; i < subscription::common::kMaxFailedAttempts; ++i) {
    create(MediaTag::camera_video(), {{"error", {{"message", "no such producer"}}}}, std::nullopt);
  }
  const auto events = host_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["action"], "error");
  const auto message = events[0]["message"].get<std::string>();
  // The message has to name the track, the participant and the reason the SFU gave, so that the
  // host can tell which subscription ended and why.
  EXPECT_NE(message.find("cam-video"), std::string::npos) << message;
  EXPECT_NE(message.find(remote.to_string()), std::string::npos) << message;
  EXPECT_NE(message.find("no such producer"), std::string::npos) << message;
}

// The SFU made a consumer for every attempt whose answer could not be used, and they piled up
// there.
TEST_F(SubscriptionTest, AConsumerTheSfuMadeForAFailedAttemptIsClosedThere) {
  struct Case {
    const char* label;
    json answer;
    // The answer can be read in this case, and it is the media side that then fails to make the
    // consumer.
    bool consume_fails;
    // The consumers the SFU must be told to close. An id counts only if it is a string: "c2" is
    // found although the rest of that answer is unreadable, whereas the number 3 gives nothing to
    // close.
    std::vector<std::string> closed;
  };
  const Case cases[] = {
      {"wrong-typed parameters",
       {{"consumerParameters", {{"id", "c1"}, {"kind", 7}}}},
       false,
       {"c1"}},
      {"unreadable answer", {{"consumerParameters", {{"id", "c2"}}}, {"error", 5}}, false, {"c2"}},
      {"no id to close", {{"consumerParameters", {{"id", 3}}}}, false, {}},
      {"consume refused", consumer_parameters("c3"), true, {"c3"}},
  };
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The recorder keeps the requests of earlier cases, so only those after this position are
    // looked at.
    const auto before = sfu->count();
    const auto desired = subscription(MediaTag::camera_video())->desired;
    create(MediaTag::camera_video(), c.answer, std::nullopt);
    if (c.consume_fails) {
      // A failed consume brings no consumer details, so the event carries the id "c3" separately;
      // without it there would be nothing to name in the close request.
      CallManagerEventSubscribeToTrackHandleConsume::on_handle(
          {remote, MediaTag::camera_video(), desired,
           common_utils::errors::fail(
               MediasoupManagerError(soup::media::MediasoupManagerError::TaskAborted{})),
           "c3"},
          state);
    }
    std::vector<std::string> closed;
    const auto requests = sfu->requests();
    for (auto request = requests.begin() + before; request != requests.end(); ++request) {
      // The recv-track requests of the same attempt are among these and are passed over.
      if ((*request)["msgStr"] == "close-consumer")
        closed.push_back((*request)["msgData"]["consumerId"].get<std::string>());
    }
    EXPECT_EQ(closed, c.closed);
  }
}

TEST_F(SubscriptionTest, SettingsTurnAVideoOffAndOnAndChangeItsLayer) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video()});
  create(MediaTag::camera_video(), consumer_parameters("c1"), "c1");
  media->take();
  // Goes the way of a host call: the settings are read from JSON and then given to the handler.
  // The assertions inside end only the lambda, not the test.
  auto update = [&](json camera) {
    auto by_id = api_settings::read_subscription_settings_by_id(
        {{remote.to_string(), {{"media", {{"camera", camera}}}}}});
    ASSERT_TRUE(by_id.ok());
    auto answer = CallManagerEventUpdateSubscriptions::on_handle({by_id.value(), {}}, state);
    ASSERT_TRUE(answer.ok());
  };
  // Staging keeps the consumer and only pauses it, which is why the next update can resume c1
  // without a new creation.
  update({{"subscriptionState", "staged"}});
  EXPECT_EQ(media->take(), std::vector<std::string>{"pause consumer c1"});
  EXPECT_EQ(host_actions(), std::vector<std::string>{"subscriptions-updated"});
  update({{"subscriptionState", "subscribed"}, {"receiveSettings", {{"maxQuality", "low"}}}});
  // The camera without an HEVC copy is resumed once more by the HEVC check, which reports
  // only a change.
  EXPECT_EQ(media->take(), (std::vector<std::string>{"resume consumer c1", "resume consumer c1"}));
  ASSERT_EQ(sfu->names().back(), "set-consumer-layers");
  // The low quality maps to spatial layer 0, which is requested from the SFU and not from the
  // media side.
  EXPECT_EQ(sfu->requests().back()["msgData"]["spatialLayer"], 0);
  // Unlike staging, this closes the consumer, removes the subscription and releases its track from
  // the repository.
  update({{"subscriptionState", "unsubscribed"}});
  EXPECT_EQ(media->take(), std::vector<std::string>{"close consumer c1 client"});
  EXPECT_EQ(subscription(MediaTag::camera_video()), nullptr);
  EXPECT_EQ(tracks->repository.size(), 0u);
}

// A publisher that recovered its signalling left and joined again under its session id, and
// the host's settings for it were gone: its camera came back subscribed.
TEST_F(SubscriptionTest, TheHostsSettingsApplyAgainWhenTheSameParticipantComesBack) {
  auto by_id = api_settings::read_subscription_settings_by_id(
      {{remote.to_string(), {{"media", {{"camera", "unsubscribed"}}}}}});
  ASSERT_TRUE(by_id.ok());
  ASSERT_TRUE(CallManagerEventUpdateSubscriptions::on_handle({by_id.value(), {}}, state).ok());
  host_events();
  // Works the settings out again on each call, so the same lambda shows them before, during and
  // after the absence.
  const auto camera = [&] {
    return subscription::common::get_effective_receive_settings(remote, MediaTag::camera_video(),
                                                                state.subscriptions.settings)
        .state;
  };
  ASSERT_EQ(camera(), PloxaTrackSubscriptionState::Unsubscribed);

  // The leave arrives as a presence event from the SFU, so the participant is removed by the same
  // handler as in a call.
  CallManagerEventSfuSigPresence::on_handle(
      {{remote, core_types::participant::ParticipantLeftReason::LeftCall, std::nullopt,
        std::nullopt, std::nullopt}},
      state);
  EXPECT_EQ(host_actions(),
            (std::vector<std::string>{"subscriptions-updated", "participant-left"}));
  // The host reads while the participant is away: it is not listed.
  EXPECT_FALSE(CallManagerEventGetterSubscriptions::on_handle({}, state).contains(remote));
  // With the participant gone its own settings no longer apply, and the result falls back to the
  // profile, which subscribes the camera.
  EXPECT_EQ(camera(), PloxaTrackSubscriptionState::Subscribed);

  participants::common::create_or_update_participant_from_presence(
      state, call_manager::testing::remote_presence(remote));
  const auto events = host_events();
  ASSERT_EQ(events.size(), 2u);
  // The order matters: the participant is announced first and already shows the restored setting,
  // so the host does not see it as subscribed for a moment. The settings themselves follow in a
  // second event.
  EXPECT_EQ(events[0]["action"], "participant-joined");
  EXPECT_EQ(events[0]["participant"]["media"]["camera"]["subscribed"], "unsubscribed");
  EXPECT_EQ(events[1]["action"], "subscriptions-updated");
  EXPECT_EQ(events[1]["subscriptions"][remote.to_string()]["media"]["camera"]["subscriptionState"],
            "unsubscribed");
  EXPECT_EQ(camera(), PloxaTrackSubscriptionState::Unsubscribed);

  // Another participant, new to the call, starts from the profile.
  const PeerId other = PeerId::new_random();
  participants::common::create_or_update_participant_from_presence(
      state, call_manager::testing::remote_presence(other));
  // Nothing was remembered for this id, so the event about changed subscriptions does not follow.
  EXPECT_EQ(host_actions(), std::vector<std::string>{"participant-joined"});
}

TEST_F(SubscriptionTest, TracksPublishedBeforeTheirParticipantArrivesAreSubscribedOnArrival) {
  // Not yet a participant of the call, so its published tracks are noted without a subscription
  // being made.
  const PeerId late = PeerId::new_random();
  PartialTracks tracks;
  tracks.tracks[late] = {MediaTag::camera_audio()};
  subscription::common::update_subscriptions_from_partial_tracks(state, tracks);
  const auto* before = state.subscriptions.store.get_subscription({late, MediaTag::camera_audio()});
  EXPECT_EQ(before, nullptr);
  // Set only now, so the request seen below can come only from the participant's arrival.
  state.subscriptions.recv_transport_ready = true;

  participants::common::create_or_update_participant_from_presence(
      state, call_manager::testing::remote_presence(late));
  const auto* arrived =
      state.subscriptions.store.get_subscription({late, MediaTag::camera_audio()});
  ASSERT_NE(arrived, nullptr);
  EXPECT_EQ(arrived->desired.state, PloxaTrackSubscriptionState::Subscribed);
  EXPECT_EQ(media->take(), std::vector<std::string>{"rtp capabilities"});
  // A participant that publishes nothing starts no synchronisation.
  participants::common::create_or_update_participant_from_presence(
      state, call_manager::testing::remote_presence(PeerId::new_random()));
  EXPECT_TRUE(media->take().empty());
}

TEST_F(SubscriptionTest, UnknownProfileIsRefusedAndChangesNothing) {
  auto by_id =
      api_settings::read_subscription_settings_by_id({{remote.to_string(), {{"profile", "vip"}}}});
  // Reading accepts a profile name it cannot check; whether the profile exists is decided by the
  // handler.
  ASSERT_TRUE(by_id.ok());
  auto answer = CallManagerEventUpdateSubscriptions::on_handle({by_id.value(), {}}, state);
  ASSERT_FALSE(answer.ok());
  // Searching backwards from position 0 finds the text only at the very start, so this is a test
  // for the prefix.
  EXPECT_EQ(answer.error().text().rfind("Invalid subscription settings: ", 0), 0u);
  EXPECT_TRUE(host_actions().empty());
}

TEST_F(SubscriptionTest, ProfileUpdateIsAnnouncedAndReevaluated) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_audio()});
  create(MediaTag::camera_audio(), consumer_parameters("a1"), "a1");
  media->take();
  // The participant has no settings of its own, so the base profile decides about its microphone,
  // which is the camera-audio track.
  auto profiles = api_settings::read_subscription_profile_settings(
      {{"base", {{"microphone", "unsubscribed"}}}});
  ASSERT_TRUE(profiles.ok());
  auto answer = CallManagerEventUpdateSubscriptionProfiles::on_handle({profiles.value()}, state);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(host_actions(), std::vector<std::string>{"subscription-profiles-updated"});
  // The new profile is applied to subscriptions that already exist: the running audio consumer is
  // closed without the host naming the participant.
  EXPECT_EQ(media->take(), std::vector<std::string>{"close consumer a1 client"});
}

TEST_F(SubscriptionTest, ConsumersClosedByTheServer) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video()});
  create(MediaTag::camera_video(), consumer_parameters("c1"), "c1");
  media->take();
  // One id is in the store and the other is not. Both must still reach the media side, though by
  // different calls.
  CallManagerEventSfuSoupConsumersClosed::on_handle({{"c1", "gone"}, std::nullopt}, state);
  auto actions = media->take();
  // Further actions may follow these two, so only the minimum number and the order of the first
  // ones are fixed.
  ASSERT_GE(actions.size(), 2u);
  EXPECT_EQ(actions[0], "close consumer c1 server");
  EXPECT_EQ(actions[1], "close consumer after sfu gone server");
  EXPECT_EQ(subscription(MediaTag::camera_video()), nullptr);
}

TEST_F(SubscriptionTest, LosingTheTransportBeforeConsumeReleasesTheConsumer) {
  state.subscriptions.recv_transport_ready = true;
  publish({MediaTag::camera_video()});
  const auto desired = subscription(MediaTag::camera_video())->desired;
  // The transport goes away between the consume request and its result, which then arrives with a
  // finished consumer.
  state.subscriptions.recv_transport_ready = false;
  CallManagerEventSubscribeToTrackHandleConsume::on_handle(
      {remote, MediaTag::camera_video(), desired, state::ConsumerDetails{"c1", video_track("t")}},
      state);
  // The late consumer counts as a failed attempt, so the subscription stays and can be tried
  // again, while the consumer's track is not kept.
  EXPECT_EQ(subscription(MediaTag::camera_video())->failures, 1u);
  EXPECT_EQ(tracks->repository.size(), 0u);
}

// Runs a function against a call manager's state on its loop.
struct RunOnLoop {
  using Output = Unit;
  static constexpr std::string_view kName = "RunOnLoop";
  // May capture locals of the test by reference, because on_sink blocks for the answer after
  // posting it.
  std::function<void(CallManagerState&)> run;
  static Unit on_handle(RunOnLoop event, CallManagerState& state) {
    event.run(state);
    return {};
  }
  std::string debug_string() const { return std::string(kName); }
};

// The codec switch between a participant's H.265 ("custom-ploxa-video-adaptive-hevc") and
// H.264 ("cam-video") camera consumers. Its track updates go to a running call manager whose
// copy of the participant shows what the host would see.
class CodecSwitchTest : public SubscriptionTest {
 protected:
  // The runtime is entered before the body runs, so it is the current one while the call manager
  // is created.
  CodecSwitchTest() : enter_(rt_.handle()) {
    sink_ = CallManager::create(nullptr, ExternalEventEmitter(sink_events_.first),
                                std::make_shared<call_manager::testing::RecordingSfuEmitter>(),
                                std::make_shared<call_manager::testing::RecordingMediaEmitter>(),
                                local_id);
    // From here on, events the handlers post from the test's own state go to this call manager and
    // are handled on its loop.
    state.event_helper = CallManagerEventHelper(sink_);
    // The two states are separate, so the running call manager needs the participant as well. Its
    // camera is marked receivable, with no track yet.
    on_sink([this](CallManagerState& s) {
      core_types::participant::Participant shown{remote, {}, {}};
      shown.media.camera.state = core_types::participant::MediaState::of(
          core_types::participant::MediaState::Kind::Receivable);
      s.participants.participants.emplace(remote, std::move(shown));
    });
  }
  ~CodecSwitchTest() override {
    // The state belongs to the base fixture and outlives the members of this class, so its helper
    // is pointed at nothing before the call manager goes.
    state.event_helper = CallManagerEventHelper(std::weak_ptr<CallManager>());
    sink_.reset();
  }

  void on_sink(std::function<void(CallManagerState&)> run) {
    auto answer = common_utils::testing::block_on_within(
        rt_.handle(), sink_->post_and_wait_async(RunOnLoop{std::move(run)}));
    ASSERT_TRUE(answer.ok());
  }
  // The camera track the sink's participant shows once everything posted before has run.
  std::string shown_camera() {
    // Stays "none" when the participant's camera shows no track.
    std::string id = "none";
    on_sink([&](CallManagerState& s) {
      const auto& track = s.participants.participants.at(remote).media.camera.track;
      if (track) id = track->id();
    });
    return id;
  }
  // Empties the channel, so each call counts only the updates since the last one; events of other
  // kinds are dropped.
  std::size_t updates_shown() {
    std::size_t n = 0;
    while (auto e = sink_events_.second.try_recv()) n += e->action() == "participant-updated";
    return n;
  }
  std::size_t logged(const std::string& message) const {
    std::size_t n = 0;
    // Only whole messages count, so a longer line that contains the text is not included.
    for (const auto& m : rt_.logs->messages()) n += m == message;
    return n;
  }
  // A subscription of `tag` holding the consumer `id`, whose track is "<id>-track".
  void consumed(const MediaTag& tag, const std::string& id, PloxaTrackSubscriptionState desired) {
    // Writes straight to the store instead of going through the creation steps, so nothing is
    // recorded on the media or SFU side. The desired and the confirmed state are equal, which
    // leaves nothing to synchronise.
    const core_types::participant::TrackSubscriptionKey key{remote, tag};
    state::PloxaTrackSubscription subscription;
    subscription.media_tag = tag;
    subscription.peer_id = remote;
    subscription.desired = {desired, std::nullopt};
    state.subscriptions.store.add_subscription_for_track(key, std::move(subscription));
    state.subscriptions.store.on_subscription_create_success(
        key, {desired, std::nullopt}, state::ConsumerDetails{id, video_track(id + "-track")});
  }

  // Declared before the guard, which needs its handle, and so also destroyed after it.
  common_utils::testing::ManualRuntime rt_;
  common_utils::runtime::EnterGuard enter_;
  std::pair<common_utils::runtime::mpsc::UnboundedSender<Emittable>,
            common_utils::runtime::mpsc::UnboundedReceiver<Emittable>>
      sink_events_ = common_utils::runtime::mpsc::unbounded_channel<Emittable>();
  std::shared_ptr<CallManager> sink_;
  const MediaTag hevc_ = MediaTag::tag(std::string(api_settings::kAdaptiveHevcTrack));
};

// The switch's pause and resume were reported without their debug lines.
TEST_F(CodecSwitchTest, H264CameraIsPausedBesideAnH265OneAndReportedOnlyOnChange) {
  consumed(hevc_, "h265", PloxaTrackSubscriptionState::Subscribed);
  consumed(MediaTag::camera_video(), "h264", PloxaTrackSubscriptionState::Subscribed);
  const std::string paused = "peer " + remote.debug_string() +
                             " has an H265 consumer and also an H264 subscribed consumer... paused";
  struct Row {
    const char* label;
    std::optional<bool> changed;  // none: the pause fails
    // Counted for each row alone, because reading the updates empties the channel.
    std::size_t updates;
    // This and the failure count are totals over the rows, as the log is kept. The first row
    // writes the paused line, so the later rows still expect 1 although they add none.
    std::size_t paused_lines;
    std::size_t failures;
  };
  const Row rows[] = {
      {"the running H.264 consumer is paused", true, 1, 1, 0},
      {"pausing it again changes nothing", false, 0, 1, 0},
      {"the pause fails", std::nullopt, 0, 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // The handler asks for the pause each time, even when the consumer is already paused. Whether
    // anything changed is known only from the answer, which the test gives through the recorded
    // callback.
    subscription::common::hevc_handler(state, remote);
    EXPECT_EQ(media->take(), std::vector<std::string>{"pause consumer h264"});
    ASSERT_EQ(media->toggles.size(), 1u);
    // Taken out of the list before it is called, so that the next row finds exactly one callback
    // again.
    auto then = std::move(media->toggles.front());
    media->toggles.clear();
    if (row.changed) {
      then(*row.changed);
    } else {
      using ManagerError = soup::media::MediasoupManagerError;
      then(common_utils::errors::fail(
          MediasoupManagerError(ManagerError::ConsumerNoLongerExists{{"c1"}})));
    }
    // The camera keeps showing the H.265 track: the paused H.264 one carries no frames.
    EXPECT_EQ(shown_camera(), "h265-track");
    // Reading the shown camera above has already waited for the loop to handle the posted update;
    // counting first could miss it.
    EXPECT_EQ(updates_shown(), row.updates);
    EXPECT_EQ(logged(paused), row.paused_lines);
    EXPECT_EQ(logged("Failed to pause consumer: Consumer no longer exists: ConsumerId(\"c1\")"),
              row.failures);
  }
  // The line announcing the H.265 consumer comes with each of the three passes, whatever the pause
  // led to.
  EXPECT_EQ(logged("peer " + remote.to_string() + " has an H265 consumer"), 3u);
}

TEST_F(CodecSwitchTest, H264CameraIsResumedOnceTheH265OneIsGoneUnlessStaged) {
  const std::string resumed =
      "peer " + remote.to_string() + " has a paused H264 consumer... resumed";
  struct Row {
    const char* label;
    PloxaTrackSubscriptionState camera;
    // A staged camera is meant to be paused, so the missing H.265 consumer is no reason to resume
    // it.
    bool resume_asked;
  };
  const Row rows[] = {
      {"subscribed camera", PloxaTrackSubscriptionState::Subscribed, true},
      {"staged camera stays paused", PloxaTrackSubscriptionState::Staged, false},
  };
  const std::string no_h265 = "peer " + remote.to_string() + " does not have an H265 consumer";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Removes the subscription the previous row left, so each row starts with a new consumer; in
    // the first row there is nothing to remove.
    state.subscriptions.store.remove_subscription({remote, MediaTag::camera_video()});
    consumed(MediaTag::camera_video(), "h264", row.camera);
    // The log is kept across the rows, so each pass is measured by the one line it adds.
    const std::size_t before = logged(no_h265);
    subscription::common::hevc_handler(state, remote);
    EXPECT_EQ(logged(no_h265), before + 1);
    if (!row.resume_asked) {
      EXPECT_TRUE(media->take().empty());
      continue;
    }
    EXPECT_EQ(media->take(), std::vector<std::string>{"resume consumer h264"});
    ASSERT_EQ(media->toggles.size(), 1u);
    auto then = std::move(media->toggles.front());
    media->toggles.clear();
    // Answers that the consumer really changed. The participant then switches to the H.264 track,
    // with one update for the host and one resumed line.
    then(true);
    EXPECT_EQ(shown_camera(), "h264-track");
    EXPECT_EQ(updates_shown(), 1u);
    EXPECT_EQ(logged(resumed), 1u);
  }
}

}  // namespace
}  // namespace ploxa::call_manager
