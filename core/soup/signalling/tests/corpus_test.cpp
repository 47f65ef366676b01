// The seed corpus of the server-message readers (fuzz/corpus), replayed through the whole
// inbound dispatch. Every seed must be dispatched without failing, and the ones that carry a
// known effect must have it.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ploxa/soup/signalling/inbound.h"
#include "ploxa/soup/testing/harness.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::signalling::testing {
namespace {

namespace mpsc = common_utils::runtime::mpsc;

// Feeds JSON text straight into an inbound dispatcher, with no channel or server behind it, and
// observes the effects from outside. The constructor hands the sending halves of two queues to the
// signalling object, and the tests read the receiving halves, the fake call manager or the stored
// token. The signalling object and call manager last for a whole test, so the effects of
// successive messages add up and are read in the order they were posted.
class SignallingCorpusTest : public RuntimeFixture {
 protected:
  SignallingCorpusTest() : signalling_(SoupSignalling::create(nullptr, nullptr, {})) {
    auto [push_sender, pushes] = mpsc::unbounded_channel<TopLevelSoupMessage>();
    auto [action_sender, actions] = mpsc::unbounded_channel<SignallingAction>();
    pushes_.emplace(std::move(pushes));
    actions_.emplace(std::move(actions));
    signalling_.task_queue()->post(
        SoupActionSetTopLevelSoupMessageHandler{{}, std::move(push_sender)});
    signalling_.task_queue()->post(
        SoupActionSetSignallingActionHandler{{}, std::move(action_sender)});
  }

  // Each message gets a new dispatcher, so whatever must outlast a message lives in `signalling_`
  // or `call_manager_`.
  void dispatch(const std::string& text) {
    auto value = wire_json::parse_json(text);
    if (!value) return;  // the channel drops what does not parse
    InboundDispatcher dispatcher(signalling_, call_manager_, MeetingString{"d", "r"});
    run(dispatcher.handle(std::move(*value)));
  }

  SoupSignalling signalling_;
  std::shared_ptr<FakeCallManager> call_manager_ = std::make_shared<FakeCallManager>();
  // Optional because the receivers exist only once the constructor body has made the channels.
  std::optional<mpsc::UnboundedReceiver<TopLevelSoupMessage>> pushes_;
  std::optional<mpsc::UnboundedReceiver<SignallingAction>> actions_;
};

TEST_F(SignallingCorpusTest, EverySeedIsDispatched) {
  std::size_t seeds = 0;
  // Directory order is unspecified, so no seed may rely on another having been dispatched before
  // it.
  for (const auto& entry : std::filesystem::directory_iterator(PLOXA_SIGNALLING_CORPUS)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    dispatch(text.str());
    ++seeds;
  }
  // Without this floor, an empty directory would pass the loop without dispatching anything.
  EXPECT_GE(seeds, 10u);
  // The batch's acknowledgement and the lone one reached the call manager.
  EXPECT_TRUE(call_manager_->wait_until([](auto& cm) { return cm.acks() >= 2; }));
}

TEST_F(SignallingCorpusTest, AMoveInsideAnAnswerIsAMoveAndATopLevelLookupMoveIsNot) {
  dispatch(R"({"msgData":{"moveMeeting":"d~r","lu":true,"_kTs":"1000.0"}})");
  auto action = next(*actions_);
  ASSERT_TRUE(action);
  EXPECT_TRUE(std::get<OldMoveMeeting>(std::get<MeetingMove>(*action)).lu);
  // Has no check of its own: an action posted here would be read first below, and would not be the
  // `NewMoveMeeting` expected there.
  dispatch(R"({"moveMeeting":"d~r"})");  // unsupported at the top level
  dispatch(R"({"moveMeeting":{"workerId":"w","wssUri":"wss://h/x"}})");
  action = next(*actions_);
  ASSERT_TRUE(action);
  EXPECT_TRUE(std::holds_alternative<NewMoveMeeting>(std::get<MeetingMove>(*action)));
}

TEST_F(SignallingCorpusTest, TracksWinOverPartialTracksAndBadTracksPostNeither) {
  const std::string peer = call_manager_->id().to_string();
  dispatch(R"({"msgData":{"tracks":[[")" + peer + R"(","cam-video"]],"ptracks":{}}})");
  auto push = next(*pushes_);
  ASSERT_TRUE(push);
  EXPECT_TRUE(std::holds_alternative<TopLevelSoupMessage::Tracks>(push->value));
  // Here `tracks` is an object, where the first message had a list of peer and track pairs.
  dispatch(R"({"msgData":{"tracks":{"x":1},"ptracks":{}}})");
  dispatch(R"({"msgData":{"ptracks":{")" + peer + R"(":["cam-audio"]}}})");
  push = next(*pushes_);
  ASSERT_TRUE(push);
  EXPECT_TRUE(std::holds_alternative<PartialTracks>(push->value));  // the bad one posted nothing
}

TEST_F(SignallingCorpusTest, AcknowledgementReplacesTheTokenOnlyWhenItCarriesOne) {
  // Left without its closing brace, so that each dispatch below can end the object with or without
  // `sigAuthz`.
  const std::string ack =
      R"({"msgStr":"sig-ack","fullParticipantsCount":1,"mtgSession":{"id":"11111111-2222-4333-8444-555555555555"})";
  // The handle is passed as a parameter, so the coroutine frame holds its own copy.
  run([](SoupSignalling s) -> boost::asio::awaitable<void> {
    *co_await s.bundle()->auth_token.lock() = core_types::AuthToken("first");
  }(signalling_));
  dispatch(ack + "}");
  auto token = [&] {
    return run([](SoupSignalling s) -> boost::asio::awaitable<std::string> {
      co_return (*co_await s.bundle()->auth_token.lock())->as_str();
    }(signalling_));
  };
  EXPECT_EQ(token(), "first");
  dispatch(ack + R"(,"sigAuthz":"second"})");
  EXPECT_EQ(token(), "second");
}

}  // namespace
}  // namespace ploxa::soup::signalling::testing
