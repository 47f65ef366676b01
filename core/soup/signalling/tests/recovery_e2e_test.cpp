// Recovery and meeting moves against the local room service: a silent, broken or closed
// connection is looked up again and re-joined; the three forms of move switch workers.
#include "e2e_fixture.h"

namespace ploxa::soup::signalling::testing {
namespace {

// Duplicates collapse, so comparing with a set of one name checks that no connection is left on
// another worker, however many there are.
std::set<std::string> workers(const nlohmann::json& connections) {
  std::set<std::string> out;
  for (const auto& c : connections) out.insert(c["worker"].get<std::string>());
  return out;
}

// The connection stays open but goes quiet, so it is the client that has to notice. Two joins in
// the log are the first one and the recovery's.
TEST_F(SignallingE2eTest, AStaleConnectionIsLookedUpAndRejoined) {
  ASSERT_TRUE(join());
  control("silence", {{"room", room_key_}});
  EXPECT_EQ(next_event(), SignallingEvent::Reconnected);
  EXPECT_EQ(frames_named("join-for-sig").size(), 2u);
  // Waits for the statuses instead of reading them once, so the test does not rely on their being
  // recorded before the event arrives.
  EXPECT_TRUE(call_manager_->wait_until([](auto& cm) {
    return cm.count_status(NetworkEventType::Interrupted) >= 1 &&
           cm.count_status(NetworkEventType::Connected) >= 1;
  }));
  // The recovery looked the room up with the local session id.
  bool looked_up_again = false;
  // The log can hold other requests as well, so one entry matching both path and session id is
  // enough.
  for (const auto& request : control("httpLog")) {
    looked_up_again |= request["path"] == "/rooms/check/localhost/" + room_name_ &&
                       request["sessionId"] == call_manager_->id().to_string();
  }
  EXPECT_TRUE(looked_up_again);
  auto answer = run(signalling().send_soup_msg_with_response(join_as_new_peer()));
  EXPECT_TRUE(answer);
  // The silent connection must be gone from the server, not merely replaced in the client.
  EXPECT_EQ(control("connections", {{"room", room_key_}}).size(), 1u);
}

// Went wrong: a clean close frame from the server ended the connection without recovery.
TEST_F(SignallingE2eTest, ABrokenOrClosedConnectionIsRecovered) {
  for (const char* mode : {"terminate", "close"}) {
    SCOPED_TRACE(mode);
    // The second mode normally runs on the connection recovered from the first, so one call
    // survives both kinds of loss in turn.
    if (!run(signalling().is_connected())) {
      ASSERT_TRUE(join());
    }
    control("drop", {{"room", room_key_}, {"mode", mode}});
    EXPECT_EQ(next_event(), SignallingEvent::Reconnected);
    EXPECT_TRUE(run(signalling().is_connected()));
  }
}

TEST_F(SignallingE2eTest, RequestsPendingAcrossAReconnectAreCancelled) {
  ASSERT_TRUE(join());
  control("delay", {{"msgStr", "pause-consumer"}, {"ms", -1}});
  std::promise<std::string> outcome;
  // The callback form lets the test go on and drop the connection while the request is pending;
  // the outcome comes through the promise, which can be set only once.
  run(signalling().send_soup_msg_with_response_callback(
      pause_consumer(), 5s, response_waiter([&](SoupResponseResult r) {
        outcome.set_value(r ? "answered" : r.error().to_string());
      })));
  control("drop", {{"room", room_key_}});
  EXPECT_EQ(next_event(), SignallingEvent::Reconnected);
  auto future = outcome.get_future();
  ASSERT_EQ(future.wait_for(3s), std::future_status::ready);
  // The exact text tells a cancellation by the reconnect from a request that ran into its own 5 s
  // limit.
  EXPECT_EQ(future.get(), "Response canceled");
}

// Went wrong: a recovery that could not reconnect left a silent, dead call.
TEST_F(SignallingE2eTest, AFailedRecoveryIsReported) {
  ASSERT_TRUE(join());
  // Set after the join, which has to succeed. A lookup that answers without a worker ends the
  // recovery, unlike a lookup that fails, which the next test covers.
  control("lookup", {{"noWorker", true}});
  control("drop", {{"room", room_key_}});
  EXPECT_EQ(next_event(), SignallingEvent::ReconnectFailed);
  // The setting is held by the service, so it is put back once the failure has been seen.
  control("lookup", {{"noWorker", false}});
}

TEST_F(SignallingE2eTest, AFailedLookupFallsBackToTheLastKnownAddress) {
  ASSERT_TRUE(join());
  control("lookup", {{"fail", 3}});
  control("drop", {{"room", room_key_}});
  EXPECT_EQ(next_event(), SignallingEvent::Reconnected);
  EXPECT_EQ(frames_named("join-for-sig").size(), 2u);
}

// The rows are steps of one call, not separate cases: each move starts on the worker where the one
// before ended, so their order matters.
TEST_F(SignallingE2eTest, TheThreeMeetingMoves) {
  const struct {
    const char* form;
    const char* worker;
  } cases[] = {{"worker", "local-2"}, {"shutdown", "local-2"}, {"lookup", "local-1"}};
  ASSERT_TRUE(join());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    // Frames pile up over the steps, so each step compares with the count taken just before its
    // move.
    const auto byes = frames_named("sig-bye").size();
    control("move", {{"room", room_key_}, {"form", c.form}});
    // A step that did not reconnect stops the test, since the later ones would start from the
    // wrong worker.
    ASSERT_EQ(next_event(), SignallingEvent::Reconnected);
    EXPECT_EQ(frames_named("sig-bye").size(), byes + 1);  // said on the old connection
    EXPECT_EQ(workers(control("connections", {{"room", room_key_}})),
              std::set<std::string>{c.worker});
    auto answer = run(signalling().send_soup_msg_with_response(join_as_new_peer()));
    EXPECT_TRUE(answer);
  }
  // At least one interruption for each of the three moves; a move may report more.
  EXPECT_GE(call_manager_->count_status(NetworkEventType::Interrupted), 3u);
}

TEST_F(SignallingE2eTest, ServerPushesAreDispatched) {
  ASSERT_TRUE(join());
  const std::string peer = call_manager_->id().to_string();
  // The track pair needs json::array: in nested braces, a list of pairs that each begin with a
  // string becomes an object.
  control(
      "inject",
      {{"room", room_key_},
       {"message",
        {{"msgData",
          {{"tracks", nlohmann::json::array({nlohmann::json::array({peer, "cam-video"})})}}}}}});
  auto tracks = next(*pushes_);
  ASSERT_TRUE(tracks);
  ASSERT_TRUE(std::holds_alternative<TopLevelSoupMessage::Tracks>(tracks->value));
  EXPECT_EQ(std::get<TopLevelSoupMessage::Tracks>(tracks->value).tracks.size(), 1u);

  control("inject", {{"room", room_key_}, {"message", {{"msgData", {{"consumerClosed", "c1"}}}}}});
  auto push = next(*pushes_);
  ASSERT_TRUE(push);
  EXPECT_TRUE(std::holds_alternative<TopLevelSoupMessage::ConsumerClosed>(push->value));

  control("inject", {{"room", room_key_},
                     {"message", {{"msgStr", "sig-msg"}, {"tag", "mute-audio-please"}}}});
  push = next(*pushes_);
  ASSERT_TRUE(push);
  EXPECT_TRUE(std::holds_alternative<SigMessage>(push->value));

  // Not JSON, not an object: dropped, and the connection goes on.
  control("inject", {{"room", room_key_}, {"text", "{"}});
  control("inject", {{"room", room_key_}, {"text", "42"}});
  // This batch and the room's deletion are not expected among the pushes; the deletion arrives as
  // an event.
  control("inject", {{"room", room_key_},
                     {"message",
                      {{"msgStr", "sig-batch"},
                       {"msgs", nlohmann::json::array()},
                       {"fullParticipantsCount", 7},
                       {"activeCount", 7},
                       {"passiveCount", 0}}}});
  control("inject", {{"room", room_key_}, {"message", {{"msgStr", "room-deleted"}}}});
  EXPECT_EQ(next_event(), SignallingEvent::RoomDeleted);

  // A server error nobody waits for reaches the call client.
  control("inject", {{"room", room_key_},
                     {"message", {{"msgStr", "error-meeting"}, {"error", {{"msg", "late"}}}}}});
  // The queue keeps its order, so finding the error next also shows that neither the two bad texts
  // nor the batch left a push ahead of it.
  push = next(*pushes_);
  ASSERT_TRUE(push);
  EXPECT_TRUE(std::holds_alternative<ServerError>(push->value));
}

}  // namespace
}  // namespace ploxa::soup::signalling::testing
