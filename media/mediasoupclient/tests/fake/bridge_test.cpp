// The listener bridge: which thread runs each callback, what blocks what, and what happens
// to calls that arrive with no record behind them.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "../../flat_interface/src/engine_transport_wrapper.h"
#include "media_library.h"
#include "ploxa/mediasoupclient/typed_handles/listener_record.h"
#include "ploxa/testing/watchdog.h"

namespace ploxa::mediasoupclient::native::ffi {
namespace {

using nlohmann::json;

// The library's view of a record's listener object.
mediaclient::SendTransport::Listener& send_view(EngineTransportWrapper& record) {
  return *record.listener_object();
}

// Folds both outcomes of a produce into one string so a test can compare them directly: the id
// itself, or "threw: " and the message. It blocks until the callback has answered.
std::string produce_id(EngineTransportWrapper& record) {
  auto answer = send_view(record).OnProduce(nullptr, "video", {{"mid", "0"}}, {{"a", 1}});
  try {
    // An error from the callback's side travels inside the future, so it surfaces at get() and not
    // at the OnProduce call above.
    return answer.get();
  } catch (const std::exception& error) {
    return std::string("threw: ") + error.what();
  }
}

TEST(ListenerBridgeTest, DefaultsDoNothingAndAnswerNoId) {
  auto record = EngineTransportWrapper::create();
  // get() waits for the connect to finish and would rethrow a stored error, which would fail the
  // test.
  send_view(*record).OnConnect(nullptr, {{"role", "client"}}).get();
  send_view(*record).OnConnectionStateChange(nullptr, "connected");
  EXPECT_EQ(produce_id(*record), "threw: on_produce returned null");
}

TEST(ListenerBridgeTest, CallbacksGetCompactTextsOnTheirThreads) {
  auto record = EngineTransportWrapper::create();
  // Taken before any callback runs, to tell callbacks run on the calling thread from those moved
  // to another.
  const auto caller = std::this_thread::get_id();
  std::string dtls;
  std::thread::id connect_thread;
  record->set_connect([&](void*, std::string_view text) {
    // Copied into a string, because a string_view owns nothing and is read here after the callback
    // has ended.
    dtls = text;
    connect_thread = std::this_thread::get_id();
  });
  std::string seen;
  std::thread::id produce_thread;
  record->set_produce(
      [&](void*, std::string_view kind, std::string_view rtp, std::string_view app) {
        seen = std::string(kind) + " " + std::string(rtp) + " " + std::string(app);
        produce_thread = std::this_thread::get_id();
        return std::optional<std::string>("producer-1");
      });

  // The role is passed first but comes out second: nlohmann's default object keeps its keys
  // sorted, and the text has no spaces.
  send_view(*record).OnConnect(nullptr, {{"role", "client"}, {"fingerprints", {1, 2}}}).get();
  EXPECT_EQ(dtls, R"({"fingerprints":[1,2],"role":"client"})");
  EXPECT_EQ(connect_thread, caller);

  // Waiting for the id also orders the callback's writes to seen and produce_thread before the
  // reads below, so they need no lock.
  EXPECT_EQ(produce_id(*record), "producer-1");
  EXPECT_EQ(seen, R"(video {"mid":"0"} {"a":1})");
  EXPECT_NE(produce_thread, caller);
}

TEST(ListenerBridgeTest, NullStateTextIsDropped) {
  auto record = EngineTransportWrapper::create();
  int calls = 0;
  record->set_connection_state([&](void*, std::string_view) { ++calls; });
  flat::mediasoupclient_sys_on_connection_state_change(record.get(), nullptr, nullptr);
  // No connect callback is installed here, so this checks that a null text passes harmlessly
  // through that path too.
  flat::mediasoupclient_sys_on_connect(record.get(), nullptr, nullptr);
  flat::mediasoupclient_sys_on_connection_state_change(record.get(), nullptr, "checking");
  // Of the two state calls, the null one is dropped and "checking" is counted, which gives 1.
  EXPECT_EQ(calls, 1);
}

// While a produce waits for the SFU, state changes of its own and of another transport go
// through, and installing a new produce callback waits for the answer.
TEST(ListenerBridgeTest, AWaitingProduceBlocksOnlyItsOwnCell) {
  // The waits below have no time limit, so a bridge that locks too much would hang here instead of
  // failing an expectation.
  ploxa::testing::Watchdog watchdog("produce cell test");
  auto first = EngineTransportWrapper::create();
  auto second = EngineTransportWrapper::create();
  std::promise<void> entered;
  std::promise<std::string> sfu_answer;
  auto answer = sfu_answer.get_future().share();
  first->set_produce([&](void*, std::string_view, std::string_view, std::string_view) {
    // A promise can be set once, so a second run of this callback would throw; the last produce
    // must therefore reach the replacement.
    entered.set_value();
    return std::optional<std::string>(answer.get());
  });
  int states = 0;
  first->set_connection_state([&](void*, std::string_view) { ++states; });
  second->set_connection_state([&](void*, std::string_view) { ++states; });

  // std::launch::async forces a real thread; a deferred task would not start until get() and
  // nothing would be waiting in the callback.
  auto produced = std::async(std::launch::async, [&] { return produce_id(*first); });
  // Holds the test until the callback is running, so the state changes below really meet a produce
  // in progress.
  entered.get_future().get();
  send_view(*first).OnConnectionStateChange(nullptr, "connected");
  send_view(*second).OnConnectionStateChange(nullptr, "connected");
  EXPECT_EQ(states, 2);

  auto installed = std::async(std::launch::async, [&] {
    first->set_produce([](void*, std::string_view, std::string_view, std::string_view) {
      return std::optional<std::string>("later");
    });
  });
  // A timeout is the expected result: the replacement must still be waiting for the running
  // callback.
  EXPECT_EQ(installed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The answer has to come before installed.get(), since the install waits for the callback and
  // the callback waits for this value.
  sfu_answer.set_value("p-1");
  EXPECT_EQ(produced.get(), "p-1");
  installed.get();
  EXPECT_EQ(produce_id(*first), "later");
}

// A call that arrives after the engine detached its record is dropped, not a crash.
TEST(ListenerBridgeTest, CallsAfterDetachAreDropped) {
  auto* object = flat::transport_wrapper_new();
  // A null engine listener leaves the object alive with nothing behind it, so the calls below find
  // no record.
  flat::transport_wrapper_set_engine_listener(object, nullptr);
  mediaclient::SendTransport::Listener& view = *object;
  view.OnConnect(nullptr, json::object()).get();
  view.OnConnectionStateChange(nullptr, "failed");
  auto answer = view.OnProduce(nullptr, "audio", json::object(), json::object());
  // OnProduce still returns a future; the missing record shows up as an exception when it is read.
  EXPECT_THROW(answer.get(), std::runtime_error);
  flat::transport_wrapper_destroy(object);
}

// Destroying the record while a produce callback runs waits for it instead of freeing the
// cells under it.
TEST(ListenerBridgeTest, DestroyingTheRecordWaitsForARunningProduce) {
  ploxa::testing::Watchdog watchdog("record destruction test");
  auto record = EngineTransportWrapper::create();
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  record->set_produce([&](void*, std::string_view, std::string_view, std::string_view) {
    entered.set_value();
    released.wait();
    return std::optional<std::string>("id");
  });
  mediaclient::SendTransport::Listener& view = send_view(*record);
  auto answer = view.OnProduce(nullptr, "video", json::object(), json::object());
  entered.get_future().get();
  // From here until destroyed.get() the record pointer belongs to the other thread, so this thread
  // must not touch it.
  auto destroyed = std::async(std::launch::async, [&] { record.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Must precede destroyed.get(): the destructor waits for the callback and the callback waits for
  // this release.
  release.set_value();
  destroyed.get();
  // The future keeps its own shared state, so the id can be read after the record is gone.
  EXPECT_EQ(answer.get(), "id");
}

}  // namespace
}  // namespace ploxa::mediasoupclient::native::ffi
