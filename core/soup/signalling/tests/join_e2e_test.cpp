// A real join against the local room service and its SFU: the frames it sends in order,
// SFU requests matched to their answers, time-outs, and leaving with requests pending.
#include "e2e_fixture.h"

namespace ploxa::soup::signalling::testing {
namespace {

using Kind = SignallingError::Kind;

TEST_F(SignallingE2eTest, JoinSendsItsFramesInOrderAndRequestsFindTheirAnswers) {
  auto joined = join();
  ASSERT_TRUE(joined) << joined.error().to_string();
  EXPECT_TRUE(run(signalling().is_connected()));
  // The second acknowledgement answers the first heartbeat, queued after "sig-presence".
  ASSERT_TRUE(call_manager_->wait_until([](auto& cm) { return cm.acks() >= 2; }));

  auto sent = frames();
  ASSERT_GE(sent.size(), 3u);
  const auto& join_frame = sent[0];
  EXPECT_EQ(join_frame["message"]["msgStr"], "join-for-sig");
  EXPECT_FALSE(join_frame["binary"]);  // the priority route writes text frames
  EXPECT_EQ(join_frame["message"]["from"], call_manager_->id().to_string());
  EXPECT_EQ(join_frame["message"]["mtgStr"], room_key_);
  EXPECT_EQ(join_frame["message"]["msgData"]["sfuSwitchover"], 4);
  EXPECT_EQ(join_frame["message"]["msgData"]["aboutClient"]["library"], "ploxa-python");
  EXPECT_EQ(sent[1]["message"]["msgStr"], "sig-presence");
  EXPECT_TRUE(sent[1]["binary"]);  // queued frames are binary
  EXPECT_EQ(sent[1]["message"]["msgData"]["id"], call_manager_->id().to_string());
  EXPECT_FALSE(sent[1]["message"].contains("mtgStr"));

  auto answer = run(signalling().send_soup_msg_with_response(join_as_new_peer()));
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_TRUE(answer->msg_data["routerRtpCapabilities"]["codecs"].is_array());
  EXPECT_TRUE(answer->msg_data["_kTs"].is_string());
  auto transport = run(signalling().send_soup_msg_with_response(
      messages::request::CreateTransport{messages::SoupDirection::Send}));
  ASSERT_TRUE(transport);
  EXPECT_TRUE(transport->msg_data["transportOptions"]["id"].is_string());
  auto refused = run(
      signalling().send_soup_msg_with_response(messages::request::RestartIce{"no-such-transport"}));
  ASSERT_TRUE(refused);  // an SFU refusal is an answer; its reader decides
  EXPECT_TRUE(refused->msg_data.contains("error"));
  EXPECT_EQ(call_manager_->count_status(NetworkEventType::Interrupted), 0u);
}

TEST_F(SignallingE2eTest, AnAnswerLaterThanTheTimeOutIsNotDelivered) {
  ASSERT_TRUE(join());
  control("delay", {{"msgStr", "join-as-new-peer"}, {"ms", 900}, {"count", 1}});
  const auto started = std::chrono::steady_clock::now();
  auto answer = run(signalling().send_soup_msg_with_response(join_as_new_peer()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), Kind::ResponseReceiveTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms);
  // The connection stays usable.
  auto next_answer = run(signalling().send_soup_msg_with_response(join_as_new_peer()));
  EXPECT_TRUE(next_answer);
}

TEST_F(SignallingE2eTest, LeaveCancelsPendingRequestsAndSaysGoodbye) {
  ASSERT_TRUE(join());
  control("delay", {{"msgStr", "pause-consumer"}, {"ms", -1}});
  std::promise<std::string> outcome;
  run(signalling().send_soup_msg_with_response_callback(
      pause_consumer(), 5s, response_waiter([&](SoupResponseResult r) {
        outcome.set_value(r ? "answered" : r.error().to_string());
      })));
  run(signalling().disconnect());
  auto future = outcome.get_future();
  ASSERT_EQ(future.wait_for(3s), std::future_status::ready);
  EXPECT_EQ(future.get(), "Response canceled");
  EXPECT_EQ(next_event(), SignallingEvent::Disconnected);
  EXPECT_FALSE(run(signalling().is_connected()));
  auto goodbye = frames_named("sig-presence");
  ASSERT_FALSE(goodbye.empty());
  EXPECT_EQ(goodbye.back()["message"]["msgData"], "sig-disconnect");
  EXPECT_FALSE(goodbye.back()["binary"]);
  // Nothing the client had queued (a heartbeat, an acknowledgement) came after it.
  EXPECT_EQ(frames().back(), goodbye.back());
  // After leave, sends fail at once.
  auto late = run(signalling().send_soup_msg(std::nullopt, resume_consumer()));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), Kind::ChannelNotOpen);
}

// Went wrong: leave left the socket open when the call manager could no longer answer.
TEST_F(SignallingE2eTest, LeaveClosesTheSocketEvenWhenTheCallManagerIsGone) {
  ASSERT_TRUE(join());
  call_manager_->set_answering(false);
  run(signalling().disconnect());
  EXPECT_FALSE(run(signalling().is_connected()));
  EXPECT_EQ(next_event(), SignallingEvent::Disconnected);
}

TEST_F(SignallingE2eTest, AJoinErrorIsRetriedWithANewSession) {
  control("rejectJoins", {{"count", 1}});
  auto joined = join();
  ASSERT_TRUE(joined) << joined.error().to_string();
  auto joins = frames_named("join-for-sig");
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_NE(joins[0]["message"]["msgData"]["mtgSession"]["id"],
            joins[1]["message"]["msgData"]["mtgSession"]["id"]);
  // The rejected attempt's connection was closed, not left running.
  ASSERT_TRUE(call_manager_->wait_until([](auto& cm) { return cm.acks() >= 1; }));
  EXPECT_EQ(control("connections", {{"room", room_key_}}).size(), 1u);
}

// Went wrong: an opening waited for the first acknowledgement without a time-out, so a server
// that never answered "join-for-sig" hung the join.
TEST_F(SignallingE2eTest, AnUnacknowledgedJoinTimesOutAndIsRetried) {
  control("rejectJoins", {{"count", 1}, {"mode", "ignore"}});
  auto joined = join();
  ASSERT_TRUE(joined) << joined.error().to_string();
  EXPECT_EQ(frames_named("join-for-sig").size(), 2u);
  ASSERT_TRUE(call_manager_->wait_until([](auto& cm) { return cm.acks() >= 1; }));
  EXPECT_EQ(control("connections", {{"room", room_key_}}).size(), 1u);
}

TEST_F(SignallingE2eTest, NoWorkerMeansNoConnection) {
  auto info = lookup_room();
  auto opened =
      run(signalling().open(OpenParameters{std::nullopt, room(), std::nullopt, call_manager_},
                            MeetingString{"localhost", room_name_}, info.sig_authz));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().to_string(), "No worker information present, cannot connect");
}

}  // namespace
}  // namespace ploxa::soup::signalling::testing
