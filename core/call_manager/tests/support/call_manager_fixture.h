// Test support for the call manager: a runtime on a manual clock, fake emitters, a
// track repository of the test's own, answer waiters with a deadline and a gate that holds the
// loop while a test queues events behind it.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer_waiter.h"
#include "media_emitter.h"
#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/call_manager/state/track_repository.h"
#include "ploxa/soup/messages/messages.h"
#include "ploxa/testing/runtime_test_support.h"
#include "sfu_emitter.h"

namespace ploxa::call_manager::testing {

using common_utils::testing::kLimit;

// A track repository of the test's own, for the call manager's loop and the test's thread.
struct LocalTrackRepository final : TrackRepository {
  void change(const Change& change) override {
    std::lock_guard lock(mutex);
    change(repository);
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return repository.size();
  }

  std::mutex mutex;  // guards repository
  webrtc::MediaStreamTrackRepository repository;
};

// A loop action that holds the loop until the test opens it.
class Gate {
 public:
  class Action final : public CallManagerEventLoopAction {
   public:
    Action(std::shared_future<void> open, std::promise<void> entered)
        : open_(std::move(open)), entered_(std::move(entered)) {}
    std::string debug_text() const override { return "Gate"; }
    bool run(CallManagerState&) override {
      entered_.set_value();
      EXPECT_EQ(open_.wait_for(kLimit), std::future_status::ready);
      return false;
    }
    std::string_view name() const override { return "Gate"; }

   private:
    std::shared_future<void> open_;
    std::promise<void> entered_;
  };

  // Posts the gate and waits until the loop is inside it.
  void close(const CallManager& manager) {
    std::promise<void> entered;
    auto inside = entered.get_future();
    manager.post_action(std::make_unique<Action>(open_future_, std::move(entered)));
    ASSERT_EQ(inside.wait_for(kLimit), std::future_status::ready);
  }
  void open() { open_.set_value(); }

 private:
  std::promise<void> open_;
  std::shared_future<void> open_future_ = open_.get_future().share();
};

// Records what handlers saw, from any thread.
struct Journal {
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
  std::mutex mutex;
  std::vector<std::string> entries;
};

// Answers its value doubled and notes it in the journal.
struct CallManagerEventTestRecord {
  using Output = int;
  static constexpr std::string_view kName = "CallManagerEventTestRecord";
  std::shared_ptr<Journal> journal;
  int value = 0;

  static int on_handle(CallManagerEventTestRecord event, CallManagerState&) {
    event.journal->add("record " + std::to_string(event.value));
    return event.value * 2;
  }
  std::string debug_string() const {
    return record_debug_text(kName, {{"value", std::to_string(value)}});
  }
};

// A manager on a manual-clock runtime with fake emitters.
struct CallManagerFixture : ::testing::Test {
  CallManagerFixture() : enter(rt.handle()) {
    manager = CallManager::create(common_utils::log::Span::create("call", {{"call_id", "7"}}),
                                  ExternalEventEmitter(events_tx), sfu, mediasoup, local_id,
                                  nullptr, tracks);
  }
  ~CallManagerFixture() override {
    if (manager) {
      AnswerWaiter<Unit> done;
      manager->terminate(done.responder());
      EXPECT_TRUE(done.get().has_value());
      EXPECT_TRUE(manager->wait_for_loop_end());
    }
  }

  common_utils::testing::ManualRuntime rt;
  common_utils::runtime::EnterGuard enter;
  std::shared_ptr<LocalTrackRepository> tracks = std::make_shared<LocalTrackRepository>();
  std::pair<common_utils::runtime::mpsc::UnboundedSender<Emittable>,
            common_utils::runtime::mpsc::UnboundedReceiver<Emittable>>
      events = common_utils::runtime::mpsc::unbounded_channel<Emittable>();
  common_utils::runtime::mpsc::UnboundedSender<Emittable>& events_tx = events.first;
  std::shared_ptr<RecordingSfuEmitter> sfu = std::make_shared<RecordingSfuEmitter>();
  std::shared_ptr<RecordingMediaEmitter> mediasoup = std::make_shared<RecordingMediaEmitter>();
  core_types::PeerId local_id = core_types::PeerId::new_random();
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<CallManager> manager;
};

}  // namespace ploxa::call_manager::testing
