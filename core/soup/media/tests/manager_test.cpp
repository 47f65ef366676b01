// The media session manager against a fake signalling client: its queue and lifecycle, the
// receive-side actions that need no media, and the emitter's three ways of posting.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "fake_signalling.h"
#include "ploxa/soup/media/emitter.h"
#include "ploxa/soup/media/recv_transport.h"

namespace ploxa::soup::media {
namespace {

using testing::FakeSignalling;
using testing::ManagerFixture;
using M = MediasoupManagerError;

// The first argument is null here and in the other tests of this fixture, so what they check must
// hold without it. The state is read through inspect rather than directly, because it belongs to
// the manager's queue.
TEST_F(ManagerFixture, FreshStateHoldsNothing) {
  auto manager = MediasoupManager::create(nullptr, signalling);
  inspect(*manager, [](MediasoupManagerState& state) {
    EXPECT_FALSE(state.device->loaded());
    EXPECT_TRUE(state.consumers.empty());
    EXPECT_TRUE(state.producers.empty());
    EXPECT_FALSE(state.network_status_callback);
    EXPECT_FALSE(state.recv_reconnect_in_progress.in_progress());
  });
}

TEST_F(ManagerFixture, TeardownAndClearNeverFail) {
  auto manager = MediasoupManager::create(nullptr, signalling);
  // A proxy URL is set first so that the later check has something to lose. On an untouched
  // configuration, finding no proxy URL would prove nothing about the teardown.
  inspect(*manager, [](MediasoupManagerState& state) {
    state.pc_config.update_proxy_url("http://127.0.0.1:9");
  });
  // Twice: the leave's own teardown and the one of the manager's release.
  EXPECT_TRUE(await(*manager, MediasoupManagerActionTeardown{}).ok());
  EXPECT_TRUE(await(*manager, MediasoupManagerActionTeardown{}).ok());
  EXPECT_TRUE(await(*manager, MediasoupManagerActionClearProducers{}).ok());
  inspect(*manager,
          [](MediasoupManagerState& state) { EXPECT_FALSE(state.pc_config.proxy_url()); });
  // With no transport and no producer there is nothing to tell the SFU about, so a message here
  // would mean that an action spoke for media it does not have.
  EXPECT_TRUE(signalling->sent().empty());
}

// The device has loaded no router capabilities, so the client library's own error must come
// through. The last check makes sure that asking did not load the device as a side effect.
TEST_F(ManagerFixture, CapabilitiesOfAnUnloadedDeviceFail) {
  auto manager = MediasoupManager::create(nullptr, signalling);
  auto result = await(*manager, MediasoupManagerActionRtpCapabilities{});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().holds<M::MediaSoupClientError>()) << result.error().diagnostic();
  inspect(*manager, [](MediasoupManagerState& state) { EXPECT_FALSE(state.device->loaded()); });
}

// Consuming fails on the missing transport, while pausing, resuming and closing fail on the
// missing consumer. The errors are compared by their whole diagnostic text, which pins both the
// variant and the consumer id inside it.
TEST_F(ManagerFixture, ConsumerActionsWithoutTheirConsumer) {
  auto manager = MediasoupManager::create(nullptr, signalling);
  const auto peer = core_types::PeerId::new_random();
  const mc::ConsumerId id{"c-1"};
  const std::string gone = R"(ConsumerNoLongerExists(ConsumerId("c-1")))";

  auto consumed = await(*manager, MediasoupManagerActionConsume{});
  ASSERT_FALSE(consumed.ok());
  EXPECT_EQ(consumed.error().diagnostic(), "InvalidTransportState");
  // The count must be exactly one: zero would mean a silent failure, two that the same failure is
  // logged at two levels.
  EXPECT_EQ(rt.logs->count("Attempted to consume without a recv transport"), 1U);

  auto paused = await(*manager, MediasoupManagerActionPauseConsumer{
                                    id, core_types::MediaTag::camera_video(), peer});
  ASSERT_FALSE(paused.ok());
  EXPECT_EQ(paused.error().diagnostic(), gone);
  EXPECT_EQ(rt.logs->count(R"(Failed to pause consumer: ConsumerId("c-1") no longer exists)"), 1U);

  auto resumed = await(*manager, MediasoupManagerActionResumeConsumer{
                                     id, core_types::MediaTag::camera_video(), peer});
  ASSERT_FALSE(resumed.ok());
  EXPECT_EQ(resumed.error().diagnostic(), gone);
  EXPECT_EQ(rt.logs->count(R"(Failed to resume consumer: ConsumerId("c-1") no longer exists)"), 1U);

  // The number of log records is taken just before the close, so the comparison after it catches a
  // new line whatever its wording.
  const auto lines = rt.logs->records().size();
  auto closed = await(*manager, MediasoupManagerActionCloseConsumer{id, false});
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().diagnostic(), gone);
  EXPECT_EQ(rt.logs->records().size(), lines);  // the result's receiver logs it
  EXPECT_TRUE(signalling->sent().empty());
}

TEST_F(ManagerFixture, ReceiveTransportCreationFailures) {
  // The options are complete in their keys but empty in content. They are there for the refusal
  // case, where an answer carrying both options and an error must count as a refusal.
  const nlohmann::json options = {{"id", "t-1"},
                                  {"iceParameters", nlohmann::json::object()},
                                  {"iceCandidates", nlohmann::json::array()},
                                  {"dtlsParameters", nlohmann::json::object()}};
  struct Case {
    const char* label;
    SoupResponseResult answer;
    // Only the start of the diagnostic is compared with this, since the details after the
    // variant's name differ by cause.
    std::string_view variant;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"signalling failure",
       common_utils::errors::fail(signalling::SignallingError::response_receive_timeout()),
       "CreateRecvTransportFailed"});
  // This answer arrives but lacks the transport options, and it ends in the same variant as no
  // answer at all. Only an explicit error from the server gets the server-side variant.
  cases.push_back({"unreadable answer", signalling::SoupResponse{nlohmann::json{{"x", 1}}},
                   "CreateRecvTransportFailed"});
  cases.push_back({"refused with options",
                   signalling::SoupResponse{{{"transportOptions", options}, {"error", "full"}}},
                   "ServerSideRecvTransportCreationFailed"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case has its own fake and manager, so the count of sent messages starts at zero and the
    // check for exactly one request holds per case.
    auto fake = std::make_shared<FakeSignalling>();
    fake->answer_with([&](const nlohmann::json&) { return c.answer; });
    auto manager = MediasoupManager::create(nullptr, fake, offline_deps());
    auto result = await(*manager, MediasoupManagerActionCreateRecvTransport{});
    ASSERT_FALSE(result.ok());
    // Searching backwards from position 0 can match only at the very start, so a variant named
    // deeper inside the text does not count.
    EXPECT_EQ(result.error().diagnostic().rfind(c.variant, 0), 0U) << result.error().diagnostic();
    // The slot pointer is carried out of the inspection so that it can be examined afterwards on
    // the test's own thread.
    TransportSlotPtr<mc::Recv> slot;
    inspect(*manager, [&](MediasoupManagerState& state) {
      EXPECT_TRUE(state.consumers.empty());
      slot = state.recv_transport;
    });
    EXPECT_FALSE(has_transport(slot));
    ASSERT_EQ(fake->sent().size(), 1U);
    EXPECT_EQ(fake->sent()[0], (nlohmann::json{{"msgStr", "create-transport"},
                                               {"msgData", {{"direction", "recv"}}}}));
  }
}

TEST_F(ManagerFixture, ActionsRunInPostingOrderOnTheManagersThread) {
  auto manager = MediasoupManager::create(nullptr, signalling);
  std::vector<int> order;
  std::mutex mutex;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value because each action needs its own number. The vector and the
    // mutex are captured by reference, so the test must not leave this scope before all twenty
    // have run.
    manager->queue()->post(testing::Inspect{[&, i](MediasoupManagerState&) {
      std::lock_guard lock(mutex);
      order.push_back(i);
    }});
  }
  // The empty inspection is queued behind the twenty actions, and waiting for it is what
  // guarantees that they are done before the size is checked.
  inspect(*manager, [](MediasoupManagerState&) {});
  std::lock_guard lock(mutex);
  ASSERT_EQ(order.size(), 20U);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(testing::threads_named(kManagerThreadName), 1U);
}

TEST_F(ManagerFixture, ReleasedManagerRunsItsTeardownAndEndsItsThread) {
  auto fake = std::make_shared<FakeSignalling>();
  // The future is taken before the fake is handed over, as the test has no pointer to ask
  // afterwards.
  auto ended = fake->state_released();
  // Exchanging the pointer for null leaves the test without a reference of its own. A copy kept
  // here would hold the fake alive and the release could not be observed.
  auto manager = MediasoupManager::create(nullptr, std::exchange(fake, nullptr));
  inspect(*manager, [](MediasoupManagerState& state) {
    state.pc_config.update_proxy_url("http://127.0.0.1:9");
  });
  manager.reset();
  // The state (and with it its signalling reference) goes on the queue's thread, which then
  // ends.
  ASSERT_TRUE(testing::wait_for(ended));
  EXPECT_TRUE(rt.logs->count("Task MediasoupManagerActionTeardown cut off: TaskAborted") == 0U);
}

}  // namespace
}  // namespace ploxa::soup::media
