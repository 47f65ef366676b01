// The media action emitter before the manager's queue: posting with a logged failure, with a
// responder; the network-status callback; replacing the manager.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "fake_signalling.h"
#include "ploxa/soup/media/emitter.h"

namespace ploxa::soup::media {
namespace {

using testing::Inspect;
using testing::kLimit;
using testing::ManagerFixture;

// Records every status change it is told about and wakes a waiter.
class RecordedStatuses final : public NetworkConnectionStatusCallback {
 public:
  // The lock covers both the append and the look at waiter_, so a change cannot fall between
  // wait_for's size check and its installing the promise, which would leave that wait to time out.
  void on_network_status_changed(NetworkEventType event,
                                 NetworkConnectionType connection) override {
    std::lock_guard lock(mutex_);
    heard_.emplace_back(event, connection);
    // The promise is fulfilled once and dropped, because a second set_value would throw. Later
    // changes are just appended until someone waits again.
    if (waiter_ && heard_.size() >= wanted_) {
      waiter_->set_value();
      waiter_.reset();
    }
  }
  // Whether `count` changes were heard within the limit.
  bool wait_for(std::size_t count) {
    // Returns at once if enough changes were already recorded. Otherwise it leaves a promise for
    // the callback and waits after releasing the mutex, since the callback needs that mutex to
    // record anything.
    std::future<void> heard;
    {
      std::lock_guard lock(mutex_);
      if (heard_.size() >= count) return true;
      // There is one waiter slot, so a second concurrent wait would replace the first one's
      // promise.
      waiter_.emplace();
      wanted_ = count;
      heard = waiter_->get_future();
    }
    return heard.wait_for(kLimit) == std::future_status::ready;
  }
  // Hands out a copy made under the lock, so the caller can read it while further changes arrive.
  std::vector<std::pair<NetworkEventType, NetworkConnectionType>> heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<NetworkEventType, NetworkConnectionType>> heard_;
  std::optional<std::promise<void>> waiter_;
  std::size_t wanted_ = 0;
};

class EmitterTest : public ManagerFixture {
 protected:
  EmitterTest() {
    emitter = std::make_shared<MediasoupEmitter>(nullptr, signalling, offline_deps());
  }

  // Waits until everything posted to the current manager before has run.
  void fence() {
    // The no-op action completes only when its turn comes on the queue. A failed ASSERT here
    // returns from fence() alone, and the calling test carries on.
    ASSERT_TRUE(
        common_utils::testing::block_on_within(
            rt.handle(), emitter->queue()->post_and_await(Inspect{[](MediasoupManagerState&) {}}))
            .ok());
  }

  std::shared_ptr<MediasoupEmitter> emitter;
};

// After a leave the new manager had no network-status callback: status changes of the next
// session's transports were never reported.
TEST_F(EmitterTest, RecreatedManagerStillReportsNetworkStatus) {
  auto statuses = std::make_shared<RecordedStatuses>();
  // Set once, before the loop: sessions 1 and 2 run on recreated managers and never set it again,
  // so their reports show that the emitter hands the callback on.
  emitter->set_network_status_callback(statuses);
  for (std::size_t session = 0; session < 3; ++session) {
    SCOPED_TRACE(session);
    if (session > 0) emitter->recreate();
    emitter->queue()->post(MediasoupManagerActionSendNetworkConnectionStatusEvent{
        NetworkEventType::Interrupted, NetworkConnectionType::RecvTransport});
    // The recorder is shared by the three sessions, so the count is cumulative: session 2 waits
    // for three changes in all.
    ASSERT_TRUE(statuses->wait_for(session + 1));
    EXPECT_EQ(statuses->heard().back(),
              std::make_pair(NetworkEventType::Interrupted, NetworkConnectionType::RecvTransport));
  }
}

TEST_F(EmitterTest, FailedActionIsLoggedWithItsLabel) {
  emitter->send_and_log_error("JoinAsNewPeer EnsureLoaded",
                              MediasoupManagerActionRtpCapabilities{});
  // This action succeeds, so of the two labels just one may show up among the failures.
  emitter->send_and_log_error("quiet", MediasoupManagerActionTeardown{});
  // send_and_log_error gives no result to wait for, so the log is read only once both actions have
  // run.
  fence();
  std::vector<std::string> failures;
  for (const auto& m : rt.logs->messages()) {
    // rfind with position 0 is a prefix test: it can match only at the start of the message.
    if (m.rfind("Mediasoup action ", 0) == 0) failures.push_back(m);
  }
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_EQ(failures[0].rfind("Mediasoup action JoinAsNewPeer EnsureLoaded failed: "
                              "MediaSoupClientError(",
                              0),
            0U)
      << failures[0];
}

TEST_F(EmitterTest, ActionQueuedBeforeRecreateRunsOnTheOldQueue) {
  std::atomic<bool> ran{false};
  // Shared with the responder, so the promise still exists if the test gives up waiting before the
  // answer comes.
  auto answered = std::make_shared<std::promise<std::string>>();
  auto answer = answered->get_future();
  emitter->send_with_responder(
      Inspect{[&](MediasoupManagerState&) { ran = true; }}, [answered](ManagerResult<void> result) {
        answered->set_value(result.ok() ? "ok" : result.error().diagnostic());
      });
  // Follows the post directly, so the action may still be waiting in the old queue. An answer of
  // "ok" means it ran there and was not dropped.
  emitter->recreate();
  ASSERT_EQ(answer.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(answer.get(), "ok");
  EXPECT_TRUE(ran);
}

TEST_F(EmitterTest, ConsumerCloseGoesToTheQueueWithItsLabel) {
  // No consumer with this id was created, so the close fails, and the log line carries both the
  // label and the error's debug form.
  emitter->close_consumer("clear consumer", "c-9", false);
  fence();
  EXPECT_EQ(
      rt.logs->count(
          R"(Mediasoup action clear consumer failed: ConsumerNoLongerExists(ConsumerId("c-9")))"),
      1U);
}

// The host's ICE override reached the manager without its placement.
TEST_F(EmitterTest, IceOverrideKeepsItsPlacement) {
  const IceServers turn{"alice", "s3cret", {"turn:127.0.0.1:3478"}};
  emitter->update_ice_config("Update ice config",
                             UserOverrideIceConfig{IceConfigPlacement::Back, {turn}});
  std::optional<UserOverrideIceConfig> stored;
  // Posted after the update to the same queue, so it reads the state the update left behind.
  ASSERT_TRUE(
      common_utils::testing::block_on_within(
          rt.handle(), emitter->queue()->post_and_await(Inspect{[&](MediasoupManagerState& s) {
            stored = s.pc_config.user_override();
          }}))
          .ok());
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (UserOverrideIceConfig{IceConfigPlacement::Back, {turn}}));

  // An empty optional removes the override. `stored` still holds the earlier value here, so it
  // ends up empty only if the second read overwrites it.
  emitter->update_ice_config("Update ice config", std::nullopt);
  ASSERT_TRUE(
      common_utils::testing::block_on_within(
          rt.handle(), emitter->queue()->post_and_await(Inspect{[&](MediasoupManagerState& s) {
            stored = s.pc_config.user_override();
          }}))
          .ok());
  EXPECT_FALSE(stored);
}

}  // namespace
}  // namespace ploxa::soup::media
