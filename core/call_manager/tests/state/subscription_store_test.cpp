/*
 * Tests the store that keeps one subscription per peer and media tag, plus an index from consumer
 * id to that key, and the texts of subscription errors. Most tests add a subscription, report a
 * creation or synchronisation result to the store, and check that the entries, the index and the
 * track repository still agree. The fixture watches ownership through the repository size and a
 * count of live tracks, and behaviour through a log recorder. Its teardown requires both counts to
 * be zero, so a track leaked by any test that uses it fails there.
 */
#include "ploxa/call_manager/state/subscription.h"

#include <atomic>

#include "ploxa/soup/media/errors.h"
#include "support/call_manager_fixture.h"

namespace ploxa::call_manager::state {
namespace {

using core_types::MediaTag;
using core_types::PeerId;
using State = PloxaTrackSubscriptionState;

// Shared by the tests of this process, so each one has to bring it back to zero before the next
// starts.
std::atomic<int> live_tracks{0};

// A remote track that counts its lives, so tests see every retain balanced by a release.
class CountedTrack : public webrtc::MediaStreamTrackInterface {
 public:
  explicit CountedTrack(std::string id)
      : MediaStreamTrackInterface(std::move(id), webrtc::MediaKind::kVideo) {
    ++live_tracks;
  }
  ~CountedTrack() override { --live_tracks; }
};

// Each call makes a new track, even for an id used before, and the returned handle is its first
// holder. The live count therefore falls as soon as the last handle to it goes.
webrtc::MediaStreamTrack track(const std::string& id) {
  return webrtc::MediaStreamTrack(webrtc::make_ref_counted<CountedTrack>(id));
}

class SubscriptionStoreTest : public ::testing::Test {
 protected:
  ~SubscriptionStoreTest() override {
    // Replacing the store drops the consumers it still holds. The member itself would be destroyed
    // only after this body, too late for the checks below.
    store = SubscriptionStore(TrackRepositoryAccess(tracks));
    // Every consumer the store adopted left the repository, and every track was released.
    EXPECT_EQ(tracks->size(), 0u);
    EXPECT_EQ(live_tracks.load(), 0);
    // Detaches the recorder, so that logging after this test no longer goes to it.
    common_utils::log::set_subscriber(nullptr);
  }

  // The peer is an index into the three random ids below, so valid values are 0 to 2.
  TrackSubscriptionKey key(int peer, const char* tag = "cam-video") {
    return {peers[peer], MediaTag::tag(tag)};
  }
  // Sets the key and the desired state only; there is no consumer and no confirmed state until a
  // result is reported to the store.
  PloxaTrackSubscription subscription(int peer, const char* tag = "cam-video",
                                      State state = State::Subscribed) {
    PloxaTrackSubscription s;
    s.media_tag = MediaTag::tag(tag);
    s.peer_id = peers[peer];
    s.desired.state = state;
    return s;
  }
  // Takes a camera subscription through a successful creation on layer 2. The track is named after
  // the consumer, so "c1" holds "t-c1".
  void add_with_consumer(int peer, const std::string& consumer_id) {
    store.add_subscription_for_track(key(peer), subscription(peer));
    store.on_subscription_create_success(key(peer), {State::Subscribed, 2},
                                         {consumer_id, track("t-" + consumer_id)});
  }

  std::shared_ptr<common_utils::testing::LogRecorder> logs =
      common_utils::testing::LogRecorder::install();
  std::shared_ptr<call_manager::testing::LocalTrackRepository> tracks =
      std::make_shared<call_manager::testing::LocalTrackRepository>();
  PeerId peers[3] = {PeerId::new_random(), PeerId::new_random(), PeerId::new_random()};
  // Declared after the repository because its initialiser uses it.
  SubscriptionStore store{TrackRepositoryAccess(tracks)};
};

TEST_F(SubscriptionStoreTest, DesiredChangesMarkForSyncOnlyWhenTheValueChanges) {
  struct Row {
    const char* label;
    EffectiveReceiveSettings next;
    bool needs_sync;
    // The exact messages in order: when both values change, the state is reported before the
    // layer.
    std::vector<std::string> logged;
  } rows[] = {
      {"same state and layer", {State::Subscribed, std::nullopt}, false, {}},
      {"new layer, same state",
       {State::Subscribed, 1},
       true,
       {"Updating desired layer for cam-video: Some(1)"}},
      {"new state, same layer",
       {State::Staged, std::nullopt},
       true,
       {"Updating desired state for cam-video: Staged"}},
      {"both",
       {State::Unsubscribed, 0},
       true,
       {"Updating desired state for cam-video: Unsubscribed",
        "Updating desired layer for cam-video: Some(0)"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // A fresh recorder for each row, so that messages of earlier rows are not compared again.
    logs = common_utils::testing::LogRecorder::install();
    auto s = subscription(0);
    s.set_desired_settings(row.next);
    EXPECT_EQ(s.needs_sync, row.needs_sync);
    EXPECT_EQ(s.desired, row.next);
    EXPECT_EQ(logs->messages(), row.logged);
  }
}

TEST_F(SubscriptionStoreTest, RemovedTracksAreMarkedOnceForUnsubscription) {
  store.process_removed_tracks({});  // empty store: nothing to do
  store.add_subscription_for_track(key(0), subscription(0));
  store.add_subscription_for_track(key(1), subscription(1));
  // Already unsubscribed and offered in no row, so this one must not add a log line.
  store.add_subscription_for_track(key(2), subscription(2, "cam-video", State::Unsubscribed));
  struct Row {
    const char* label;
    // The match is by peer and tag together: peer 1 offering only its camera audio does not keep
    // its camera video. A peer missing from the map offers nothing.
    std::unordered_map<PeerId, std::unordered_set<MediaTag>> offered;
    std::vector<bool> unsubscribed;  // peers 0, 1, 2
    // A running total, as the recorder is kept across the rows. The second row logs peer 1, giving
    // 1; the third adds only peer 0, giving 2, because peers 1 and 2 are unsubscribed by then.
    std::size_t logged;
  } rows[] = {
      {"everything still offered",
       {{peers[0], {MediaTag::camera_video()}}, {peers[1], {MediaTag::camera_video()}}},
       {false, false, true},
       0},
      {"peer 1 stopped its camera",
       {{peers[0], {MediaTag::camera_video()}}, {peers[1], {MediaTag::camera_audio()}}},
       {false, true, true},
       1},
      {"nothing offered: only what is not yet unsubscribed is logged", {}, {true, true, true}, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    store.process_removed_tracks(row.offered);
    for (int p = 0; p < 3; ++p) {
      // Processing only changes the desired state; the entry stays in the store, which is why it
      // can be read here without a null check.
      EXPECT_EQ(store.get_subscription(key(p))->desired.state == State::Unsubscribed,
                row.unsubscribed[p])
          << p;
    }
    EXPECT_EQ(logs->count("Subscribed track no longer exists: cam-video"), row.logged);
  }
}

TEST_F(SubscriptionStoreTest, CreateSuccessStoresTheConsumerAndIndexesIt) {
  store.add_subscription_for_track(key(0), subscription(0));
  // The flag and the failure count are set by hand to show that a success resets both.
  store.get_subscription_mut(key(0))->sync_in_flight = true;
  store.get_subscription_mut(key(0))->failures = 3;
  store.on_subscription_create_success(key(0), {State::Subscribed, 2}, {"c1", track("t1")});
  const auto* s = store.get_subscription(key(0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->actual, (EffectiveReceiveSettings{State::Subscribed, 2}));
  EXPECT_FALSE(s->sync_in_flight);
  EXPECT_EQ(s->failures, 0u);
  EXPECT_EQ(store.by_consumer().at("c1"), key(0));
  // Taking over the consumer also puts its track into the repository, where the handle fetched
  // below comes from.
  EXPECT_EQ(tracks->size(), 1u);
  auto handle = store.get_subscribed_track(key(0));
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ((*handle)->id(), "t1");
  EXPECT_FALSE(store.get_subscribed_track(key(1)).has_value());
}

TEST_F(SubscriptionStoreTest, CreateSuccessForAnUnknownKeyReleasesTheGivenTrack) {
  // The details passed in are the only holder of this track, so a live count of zero right after
  // the call shows that the store kept nothing.
  store.on_subscription_create_success(key(0), {State::Subscribed, std::nullopt},
                                       {"c1", track("t1")});
  EXPECT_EQ(live_tracks.load(), 0);
  EXPECT_EQ(tracks->size(), 0u);
  EXPECT_TRUE(store.by_consumer().empty());
  ASSERT_EQ(logs->records().size(), 1u);
  EXPECT_EQ(logs->records()[0].level, common_utils::log::Level::Error);
}

// A replaced consumer's index entry stayed behind: closing the old id later removed the
// subscription that now carried the new consumer.
TEST_F(SubscriptionStoreTest, AReplacedConsumerLeavesTheIndex) {
  add_with_consumer(0, "old");
  store.on_subscription_create_success(key(0), {State::Subscribed, 1}, {"new", track("t-new")});
  EXPECT_EQ(store.by_consumer().size(), 1u);
  // The old id must lead nowhere, while the subscription stays reachable by its key with the new
  // consumer. One live track shows that the old one was released on replacement.
  EXPECT_FALSE(store.remove_subscription_for_consumer("old").has_value());
  EXPECT_NE(store.get_subscription(key(0)), nullptr);
  EXPECT_EQ(live_tracks.load(), 1);
  EXPECT_EQ(tracks->size(), 1u);
}

// A detached consumer's index entry stayed behind, with the same fault.
TEST_F(SubscriptionStoreTest, CreateFailureDetachesTheConsumerAndItsIndexEntry) {
  add_with_consumer(0, "c1");
  store.get_subscription_mut(key(0))->sync_in_flight = true;
  // The failure hands the consumer to the caller and leaves the subscription in the store, marked
  // for another synchronisation and with one more failure counted.
  auto detached = store.on_subscription_create_failure(key(0));
  ASSERT_TRUE(detached.has_value());
  EXPECT_EQ(detached->consumer_id(), "c1");
  const auto* s = store.get_subscription(key(0));
  EXPECT_FALSE(s->actual.has_value());
  EXPECT_TRUE(s->needs_sync);
  EXPECT_FALSE(s->sync_in_flight);
  EXPECT_EQ(s->failures, 1u);
  EXPECT_FALSE(s->consumer.has_value());
  EXPECT_TRUE(store.by_consumer().empty());
  detached.reset();  // the caller closes it: its track leaves the repository
  EXPECT_EQ(tracks->size(), 0u);

  // A second creation under the same key: a late removal for "c1" must not find the subscription
  // that now holds "c2".
  store.on_subscription_create_success(key(0), {State::Subscribed, 1}, {"c2", track("t2")});
  EXPECT_FALSE(store.remove_subscription_for_consumer("c1").has_value());
  EXPECT_NE(store.get_subscription(key(0)), nullptr);
  // With no subscription under the key there is nothing to detach, and the call only logs.
  EXPECT_FALSE(store.on_subscription_create_failure(key(1)).has_value());
  EXPECT_EQ(logs->count("Sync failure for " + debug_string(key(1)) +
                        ", but subscription was missing from store"),
            1u);
}

TEST_F(SubscriptionStoreTest, RemovalByKeyOrConsumerTakesBothEntries) {
  add_with_consumer(0, "c0");
  add_with_consumer(1, "c1");
  store.get_subscription_mut(key(0))->sync_in_flight = true;
  struct Row {
    const char* label;
    // The rows run in order on one store, so each starts from what the previous one left: 2
    // entries, then 2, 1, 0 and 0. Entries, index and repository must shrink together.
    std::function<std::optional<PloxaTrackSubscription>()> remove;
    bool found;
    std::size_t left;
  } rows[] = {
      {"unknown consumer", [&] { return store.remove_subscription_for_consumer("nope"); }, false,
       2},
      {"by key, in progress", [&] { return store.remove_subscription(key(0)); }, true, 1},
      {"by consumer", [&] { return store.remove_subscription_for_consumer("c1"); }, true, 0},
      {"unknown key", [&] { return store.remove_subscription(key(2)); }, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.remove().has_value(), row.found);  // released here
    EXPECT_EQ(store.size(), row.left);
    EXPECT_EQ(store.by_consumer().size(), row.left);
    EXPECT_EQ(tracks->size(), row.left);
  }
  // Only peer 0 had a synchronisation in flight, so removing peer 1 adds no such line.
  EXPECT_EQ(logs->count("Removing in-progress subscription cam-video"), 1u);
}

TEST_F(SubscriptionStoreTest, SyncSuccessConfirmsOrOnlyLogsForAnUnknownKey) {
  store.add_subscription_for_track(key(0), subscription(0));
  store.get_subscription_mut(key(0))->failures = 2;
  store.on_subscription_sync_success(key(0), {State::Staged, std::nullopt});
  EXPECT_EQ(store.get_subscription(key(0))->actual,
            (EffectiveReceiveSettings{State::Staged, std::nullopt}));
  EXPECT_EQ(store.get_subscription(key(0))->failures, 0u);
  // An unknown key is only worth an info line here, unlike a creation success for an unknown key,
  // which logs an error. The single record also shows that confirming the known key logged
  // nothing.
  store.on_subscription_sync_success(key(1), {State::Staged, std::nullopt});
  auto records = logs->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, common_utils::log::Level::Info);
}

TEST_F(SubscriptionStoreTest, ClearClosesEachConsumerOnceAndEmptiesTheStore) {
  // Of the two subscriptions only peer 1 has a consumer to close. Peer 0 is still in flight
  // without one, so it adds a log line and no media call.
  call_manager::testing::RecordingMediaEmitter media;
  store.add_subscription_for_track(key(0), subscription(0));
  store.get_subscription_mut(key(0))->sync_in_flight = true;
  add_with_consumer(1, "c1");
  store.clear(media);
  EXPECT_EQ(media.recorded(), std::vector<std::string>{"clear consumer c1 client"});
  EXPECT_EQ(store.size(), 0u);
  EXPECT_TRUE(store.by_consumer().empty());
  EXPECT_EQ(tracks->size(), 0u);
  EXPECT_EQ(logs->count("Clearing in-progress subscription cam-video"), 1u);
}

TEST(SubscriptionErrorTest, TextsAndDiagnostics) {
  const PeerId peer = PeerId::new_random();
  using K = SubscriptionError::Kind;
  const auto timeout =
      SignallingError::plain(core_types::signalling::SignallingError::Kind::ResponseReceiveTimeout);
  struct Row {
    SubscriptionError error;
    // The pause failure embeds the nested error's to_string(), while the failed recv-track request
    // embeds its debug_string(); the two rows pin down that difference.
    std::string text;
    // Names the error kind, with its payload in brackets when it has one.
    std::string diagnostic;
  } rows[] = {
      {SubscriptionError::no_consumer(peer, MediaTag::camera_video()),
       "No consumer for " + peer.to_string() + "/cam-video, but tried to subscribe",
       "NoConsumer(" + peer.debug_string() + ", Tag(\"cam-video\"))"},
      {SubscriptionError::plain(K::NoConsumerParameters), "No consumer parameters received",
       "NoConsumerParameters"},
      {SubscriptionError::server_reply(K::RecvTrackError, {{"error", "no"}}),
       "Receive track returned an error: {\"error\":\"no\"}", "RecvTrackError({\"error\":\"no\"})"},
      {SubscriptionError::signalling(K::PauseConsumerRequestFailed, timeout),
       "Pause consumer request failed: " + timeout.to_string(),
       "PauseConsumerRequestFailed(" + timeout.debug_string() + ")"},
      {SubscriptionError::signalling(K::RecvTrackRequestError, timeout),
       "Error requesting to receive track: " + timeout.debug_string(),
       "RecvTrackRequestError(" + timeout.debug_string() + ")"},
      {SubscriptionError::mediasoup_manager(MediasoupManagerError(
           soup::media::MediasoupManagerError(soup::media::MediasoupManagerError::ServerError{}))),
       "Mediasoup manager error: Server error",
       "MediasoupManagerError(MediasoupManagerError(Server error))"},
      {SubscriptionError::plain(K::OperationInterrupted), "Operation interrupted",
       "OperationInterrupted"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.error.text(), row.text);
    EXPECT_EQ(row.error.diagnostic(), row.diagnostic);
  }
}

}  // namespace
}  // namespace ploxa::call_manager::state
