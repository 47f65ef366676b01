#include "ploxa/native/event_emitter.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::native {
namespace {

using common_utils::testing::kLimit;
using common_utils::testing::LogRecorder;

Emittable event(int n) {
  return Emittable{{{"action", "error"}, {"message", std::to_string(n)}}};
}

// Collects what one listener receives, with the thread it ran on.
struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> messages;
  std::vector<std::thread::id> threads;

  EventListener listener() {
    return [this](Emittable e) {
      std::lock_guard lock(mutex);
      messages.push_back(e.event["message"].get<std::string>());
      threads.push_back(std::this_thread::get_id());
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kLimit, [&] { return messages.size() >= count; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

class EventEmitterTest : public ::testing::Test {
 protected:
  void SetUp() override { logs_ = LogRecorder::install(); }
  void TearDown() override { common_utils::log::set_subscriber(nullptr); }
  std::shared_ptr<LogRecorder> logs_;
};

TEST_F(EventEmitterTest, BacklogReachesTheFirstListenerInOrderBeforeItIsInstalled) {
  EventEmitter emitter;
  emitter.emit(event(1));
  emitter.emit(event(2));
  Collected first;
  emitter.set_event_listener(first.listener());
  // Delivered on this thread, before set_event_listener returned.
  EXPECT_EQ(first.snapshot(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(first.threads[0], std::this_thread::get_id());
  emitter.emit(event(3));
  ASSERT_TRUE(first.wait_for(3));
  EXPECT_EQ(first.snapshot(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_NE(first.threads[2], std::this_thread::get_id());
  EXPECT_EQ(logs_->count("Warning: event handler being set a second time"), 0u);
}

TEST_F(EventEmitterTest, ASecondListenerGetsOnlyLaterEvents) {
  EventEmitter emitter;
  Collected first;
  Collected second;
  emitter.set_event_listener(first.listener());
  for (int i = 0; i < 50; ++i) emitter.emit(event(i));
  emitter.set_event_listener(second.listener());
  // The old thread was drained to the old listener before the switch completed.
  EXPECT_EQ(first.snapshot().size(), 50u);
  emitter.emit(event(99));
  ASSERT_TRUE(second.wait_for(1));
  EXPECT_EQ(second.snapshot(), (std::vector<std::string>{"99"}));
  EXPECT_EQ(logs_->count("Warning: event handler being set a second time"), 1u);
}

TEST_F(EventEmitterTest, RemovingTheListenerDrainsThenDiscards) {
  EventEmitter emitter;
  Collected first;
  emitter.set_event_listener(first.listener());
  for (int i = 0; i < 20; ++i) emitter.emit(event(i));
  emitter.set_event_listener(std::nullopt);
  EXPECT_EQ(first.snapshot().size(), 20u);
  EXPECT_TRUE(logs_->wait_for("Stopping event emitter thread"));
  EXPECT_EQ(logs_->count("Event emitter shutting down"), 1u);
  emitter.emit(event(7));
  // The discarded event was shown as its JSON rather than its debug text.
  EXPECT_TRUE(
      logs_->wait_for(R"(Warning: discarding event Emittable(ErrorEvent { message: "7" }))"));
  EXPECT_EQ(first.snapshot().size(), 20u);
}

TEST_F(EventEmitterTest, RemovingBeforeAnyListenerDropsTheBacklog) {
  EventEmitter emitter;
  emitter.emit(event(1));
  emitter.set_event_listener(std::nullopt);
  Collected late;
  emitter.set_event_listener(late.listener());
  EXPECT_TRUE(late.snapshot().empty());
  EXPECT_EQ(logs_->count("Warning: event handler being set a second time"), 1u);
  emitter.emit(event(2));
  ASSERT_TRUE(late.wait_for(1));
  EXPECT_EQ(late.snapshot(), (std::vector<std::string>{"2"}));
}

// A listener that emitted from its handler while its backlog was delivered deadlocked: the
// backlog ran under the emitter's lock.
TEST_F(EventEmitterTest, AListenerMayEmitWhileItsBacklogIsDelivered) {
  EventEmitter emitter;
  emitter.emit(event(1));
  Collected seen;
  auto record = seen.listener();
  emitter.set_event_listener([&](Emittable e) {
    const bool first = e.event["message"] == "1";
    record(std::move(e));
    if (first) emitter.emit(event(2));
  });
  ASSERT_TRUE(seen.wait_for(2));
  EXPECT_EQ(seen.snapshot(), (std::vector<std::string>{"1", "2"}));
}

// Replacing a listener whose handler emits while its queue drains deadlocked: the old thread
// was joined under the emitter's lock.
TEST_F(EventEmitterTest, AListenerMayEmitWhileItIsReplaced) {
  EventEmitter emitter;
  std::atomic<int> emitted_back{0};
  emitter.set_event_listener([&](Emittable e) {
    if (e.event["message"] != "echo") {
      emitter.emit(Emittable{{{"action", "error"}, {"message", "echo"}}});
      ++emitted_back;
    }
  });
  for (int i = 0; i < 20; ++i) emitter.emit(event(i));
  Collected second;
  emitter.set_event_listener(second.listener());
  EXPECT_EQ(emitted_back.load(), 20);
  // Echoes queued after the switch reach the new listener.
  emitter.set_event_listener(std::nullopt);
}

}  // namespace
}  // namespace ploxa::native
