/*
 * Checks AudioLevelObserver with a call manager whose media emitter answers with fixed levels. The
 * observer is started on the runtime and asks the call manager for a level, and the resulting
 * event arrives on the channel whose sender it was given, where the test compares its JSON text.
 * The fixture owns the runtime and the call manager, while each test makes its own channel and
 * observer. Besides the event's form, the tests cover when start is refused and when it is
 * accepted again.
 */
#include "ploxa/native/audio_level_observer.h"

#include <gtest/gtest.h>

#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/soup/messages/messages.h"
#include "ploxa/telemetry/records.h"
#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::native {
namespace {

namespace cm = call_manager;
namespace errors = common_utils::errors;
namespace mpsc = common_utils::runtime::mpsc;
using common_utils::testing::block_on_within;

// Sends nothing: signals and requests are discarded, and a continuation passed to
// send_with_response is destroyed without being called. The tests need it only because a call
// manager cannot be created without an SFU emitter.
class NullSfuEmitter final : public cm::ExternalSfuEmitter {
 public:
  void set_call_manager(std::weak_ptr<cm::CallManager>) override {}
  void send_signal(cm::Signal, std::string, core_types::PeerId) override {}
  void send_and_log_failure(std::string, cm::SoupRequest) override {}
  void send_with_response(cm::SoupRequest, std::optional<common_utils::timers::Duration>,
                          cm::UniqueFunction<void(cm::SfuResponse)>) override {}
};

// Answers the level requests: 0.25 for the microphone, one remote participant at 0.5.
class LevelsMediaEmitter final : public cm::ExternalMediasoupEmitter {
 public:
  void set_call_manager(std::weak_ptr<cm::CallManager>) override {}
  void close_consumer(std::string_view, std::string, bool) override {}
  void update_ice_config(std::string_view,
                         std::optional<api_settings::UserOverrideIceConfig>) override {}
  void handle_adaptive_layer_new_stats(std::string_view, cm::AdaptiveLayerNewStats,
                                       api_settings::PloxaPublishingSettings) override {}
  void handle_adaptive_layer_send_settings(std::string_view, cm::AdaptiveLayerSendSettings,
                                           api_settings::PloxaPublishingSettings) override {}
  // The responder is destroyed on return, so whoever asked gets no value from here.
  void create_send_transport(cm::CallManagerEventResponder<cm::MediasoupResult>) override {}
  void get_metrics_snapshot(
      cm::CallManagerEventResponder<std::vector<cm::PeerConnectionSnapshot>>) override {}
  void retrieve_local_audio_level(
      cm::CallManagerEventResponder<errors::Result<double, cm::MediasoupManagerError>> responder)
      override {
    // 0.25, like 0.5 below, has an exact binary form, so the JSON text the tests compare shows no
    // rounding digits.
    std::move(responder).respond(0.25);
  }
  void retrieve_remote_audio_levels(
      cm::CallManagerEventResponder<
          errors::Result<std::unordered_map<core_types::PeerId, float>, cm::MediasoupManagerError>>
          responder) override {
    // The key is a default-made id, which lets the test build the same key for its expected text.
    std::move(responder).respond(
        std::unordered_map<core_types::PeerId, float>{{core_types::PeerId(), 0.5f}});
  }
};

class AudioLevelObserverTest : public ::testing::Test {
 protected:
  AudioLevelObserverTest() : runtime_({.worker_threads = 2}) {
    // The runtime is current on this thread only while the constructor body creates the call
    // manager.
    common_utils::runtime::EnterGuard enter(runtime_.handle());
    call_manager_ = cm::CallManager::create(
        common_utils::log::Span::create("test"), cm::ExternalEventEmitter(),
        std::make_shared<NullSfuEmitter>(), std::make_shared<LevelsMediaEmitter>(),
        core_types::PeerId::new_random());
  }
  ~AudioLevelObserverTest() override { call_manager_.reset(); }

  // Runs `f` on the runtime, as the request loop does.
  template <class F>
  auto on_runtime(F f) {
    // The function is a parameter of the coroutine rather than a capture, so it lives in the
    // coroutine's own frame and does not depend on the temporary lambda.
    return block_on_within(runtime_.handle(), [](F g) -> boost::asio::awaitable<decltype(g())> {
      co_return g();
    }(std::move(f)));
  }

  // Declared before the call manager so that it is destroyed after it.
  common_utils::runtime::Runtime runtime_;
  std::shared_ptr<cm::CallManager> call_manager_;
};

TEST_F(AudioLevelObserverTest, TicksAtOnceThenRefusesASecondStartUntilStopped) {
  auto [sender, receiver] = mpsc::unbounded_channel<Emittable>();
  AudioLevelObserver observer(AudioLevelObserver::Kind::Local, call_manager_, sender);
  EXPECT_TRUE(on_runtime([&] { return observer.start(200).ok(); }));
  auto first = receiver.blocking_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->event.dump(), R"({"action":"local-audio-level","audioLevel":0.25})");

  // The refusal holds although the interval differs, 50 against 200: a running observer is not
  // given a new interval by another start.
  auto again = on_runtime([&] { return observer.start(50); });
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().diagnostic(), "AudioLevelError(AudioLevelObserverAlreadyInProgress)");

  block_on_within(runtime_.handle(), observer.stop());
  block_on_within(runtime_.handle(), observer.stop());  // a second stop changes nothing
  EXPECT_FALSE(observer.is_running());
  // Shows that the refusal above came from the running state, which stop clears, and not from
  // having been started once.
  EXPECT_TRUE(on_runtime([&] { return observer.start(200).ok(); }));
  block_on_within(runtime_.handle(), observer.stop());
}

TEST_F(AudioLevelObserverTest, RemoteLevelsAreKeyedByParticipant) {
  auto [sender, receiver] = mpsc::unbounded_channel<Emittable>();
  AudioLevelObserver observer(AudioLevelObserver::Kind::Remote, call_manager_, sender);
  ASSERT_TRUE(on_runtime([&] { return observer.start(200).ok(); }));
  auto first = receiver.blocking_recv();
  ASSERT_TRUE(first);
  // The id is spliced in between the two raw strings, so the test does not depend on how a default
  // id is written.
  EXPECT_EQ(first->event.dump(),
            R"({"action":"remote-participants-audio-level","participantsAudioLevel":{")" +
                core_types::PeerId().to_string() + R"(":0.5}})");
  block_on_within(runtime_.handle(), observer.stop());
}

// An observer whose task ended because its event channel closed refused every later start.
TEST_F(AudioLevelObserverTest, AnObserverThatEndedByItselfStartsAgain) {
  auto [sender, receiver] = mpsc::unbounded_channel<Emittable>();
  { auto closed = std::move(receiver); }
  // By now the receiver has been moved into the inner block and destroyed there, so the channel is
  // closed before the observer first sends, while the sender is still there to be used.
  AudioLevelObserver observer(AudioLevelObserver::Kind::Local, call_manager_, sender);
  ASSERT_TRUE(on_runtime([&] { return observer.start(1).ok(); }));
  // The first tick finds the channel closed and the task ends.
  block_on_within(runtime_.handle(), observer.join_task());
  // is_running still says true after the task has ended by itself, since nobody called stop. start
  // therefore cannot refuse on that value alone; the next line checks that it does not.
  EXPECT_TRUE(observer.is_running());
  EXPECT_TRUE(on_runtime([&] { return observer.start(1).ok(); }));
  block_on_within(runtime_.handle(), observer.stop());
}

}  // namespace
}  // namespace ploxa::native
