// Commands through the exported functions: one "request-completed" per command with the
// host's request id, failures with their fixed texts, and the "error" event after a failure.
#include <cstdlib>
#include <limits>

#include "../src/request.h"
#include "host_harness.h"

namespace ploxa::native::ffi::testing {
namespace {

// Calls the exported C functions on a client and checks what the host hears back through a
// recording delegate. A command test registers the recorder, issues commands under ids it picks,
// waits until enough events of one action have arrived, and only then looks up completions by id,
// since answers come asynchronously. The fixture creates the client once the base context is up
// and destroys it before that context goes down. Later tests cover text decoding and the getters,
// whose returned strings the caller must free.
class RequestsTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    client_ = ploxa_core_call_client_create();
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    // The check matters because gtest runs TearDown even when the assertion in SetUp has failed
    // and left the client null.
    if (client_ != nullptr) ploxa_core_call_client_destroy(client_);
    ContextTest::TearDown();
  }

  PloxaCallClient* client_ = nullptr;
  // A member rather than a local, so the recorder outlives the client: TearDown destroys the
  // client before the fixture's members go.
  EventRecorder host_;
};

TEST_F(RequestsTest, EveryCommandCompletesOnceWithItsRequestId) {
  ploxa_core_call_client_set_delegate(client_, host_.delegate());
  // The two ends of the 64-bit range: 0 must not be taken for "no id", and the largest value must
  // come back through JSON unrounded and unsigned.
  const std::uint64_t max_id = std::numeric_limits<std::uint64_t>::max();
  ploxa_core_call_client_start_local_audio_level_observer(client_, 0, 1000);
  ploxa_core_call_client_stop_local_audio_level_observer(client_, max_id);
  ploxa_core_call_client_start_remote_participants_audio_level_observer(client_, 5, 1000);
  ploxa_core_call_client_stop_remote_participants_audio_level_observer(client_, 6);
  // A null configuration is a valid argument and has to succeed, just like the full one under id
  // 8.
  ploxa_core_call_client_set_ice_config(client_, 7, nullptr);
  ploxa_core_call_client_set_ice_config(client_, 8,
                                        R"({"iceServers":[{"urls":["stun:127.0.0.1"]}]})");
  ASSERT_TRUE(host_.wait_for("request-completed", 6));
  for (std::uint64_t id : {std::uint64_t{0}, max_id, std::uint64_t{5}, std::uint64_t{6},
                           std::uint64_t{7}, std::uint64_t{8}}) {
    SCOPED_TRACE(id);
    auto completions = host_.completions(id);
    ASSERT_EQ(completions.size(), 1u);
    // Comparing the dumped text makes the match exact: an extra member such as "requestError"
    // fails it, and so does an id written as 5.0, which would compare equal to 5 as a JSON number.
    // Object keys are sorted, so the order written here does not matter.
    EXPECT_EQ(
        completions[0].dump(),
        nlohmann::json({{"action", "request-completed"}, {"requestId", {{"id", id}}}}).dump());
  }
  EXPECT_EQ(host_.count("error"), 0u);
  EXPECT_TRUE(host_.all_lengths_matched());
}

TEST_F(RequestsTest, BadArgumentsFailAtOnceWithTheirFixedTexts) {
  struct Row {
    const char* label;
    const char* argument;
    // Only the start of the message is fixed here, because in some rows the JSON parser's or
    // validator's own wording follows.
    const char* prefix;
  };
  const std::vector<Row> rows = {
      {"not JSON", "{", "Ice config settings were not valid JSON: Error(\""},
      {"not an ICE configuration", R"({"iceServers":5})",
       "Invalid ice config settings: \"iceServers must be an array\""},
      // Read strictly: a member the override does not know is refused, not dropped.
      {"an unknown member", R"({"iceServers":[],"ttl":60})",
       "Invalid ice config settings: \"Object contains unknown keys: [\\\"ttl\\\"]"},
      {"a transport policy, which is the room's to give",
       R"({"iceServers":[],"iceTransportPolicy":"relay"})",
       "Invalid ice config settings: \"Object contains unknown keys: [\\\"iceTransportPolicy\\\"]"},
      {"a placement of another case", R"({"placement":"Back","iceServers":[]})",
       "Invalid ice config settings: \"\\\"Back\\\" is not one of 'replace', 'back', 'front'\""},
      {"invalid UTF-8 is read, then refused as JSON", "\xff",
       "Ice config settings were not valid JSON: "},
  };
  ploxa_core_call_client_set_delegate(client_, host_.delegate());
  std::uint64_t id = 100;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ploxa_core_call_client_set_ice_config(client_, id, row.argument);
    // Each row adds one "error" event, so the total to wait for is the row's position: id 100
    // waits for 1, id 105 for 6. A new row needs no change here as long as it fails exactly once.
    ASSERT_TRUE(host_.wait_for("error", id - 99));
    auto completions = host_.completions(id);
    ASSERT_EQ(completions.size(), 1u);
    const std::string message = completions[0]["requestError"]["msg"];
    // rfind with position 0 can match only at the very start, so this is a "starts with" test.
    EXPECT_EQ(message.rfind(row.prefix, 0), 0u) << message;
    EXPECT_FALSE(completions[0].contains("requestSuccess"));
    // The "error" event follows its completion, with the request name.
    auto events = host_.events();
    EXPECT_EQ(events.back()["action"], "error");
    // The event repeats the completion's whole message after the request name, not just the prefix
    // in the table.
    EXPECT_EQ(events.back()["message"], "Error handling setIceConfig: " + message);
    ++id;
  }
}

TEST_F(RequestsTest, EventsBeforeTheFirstDelegateArriveBeforeSetDelegateReturns) {
  ploxa_core_call_client_set_ice_config(client_, 1, "{");
  ploxa_core_call_client_start_local_audio_level_observer(client_, 2, 60000);
  ploxa_core_call_client_set_delegate(client_, host_.delegate());
  // No waiting: the backlog was delivered on the way.
  auto events = host_.events();
  // Request 1 leaves a completion and an error, request 2 a completion: three at least. The bound
  // is open because the running observer may add level events.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0]["action"], "request-completed");
  EXPECT_EQ(events[0]["requestId"]["id"], 1);
  EXPECT_EQ(events[1]["action"], "error");
  // Looked up by id, as only the two events of request 1 have their positions checked.
  EXPECT_EQ(host_.completions(2).size(), 1u);
}

TEST_F(RequestsTest, ObserverReportsAndRefusesASecondStart) {
  ploxa_core_call_client_set_delegate(client_, host_.delegate());
  ploxa_core_call_client_start_local_audio_level_observer(client_, 1, 0);  // 0: the default period
  // Refused because the observer of request 1 is still running; asking for a different period does
  // not replace it.
  ploxa_core_call_client_start_local_audio_level_observer(client_, 2, 100);
  ASSERT_TRUE(host_.wait_for("local-audio-level"));
  ASSERT_TRUE(host_.wait_for("error"));
  auto refused = host_.completions(2);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["requestError"]["msg"],
            "AudioLevelError(AudioLevelObserverAlreadyInProgress)");
  // Goes through the whole record, so each level and each error that arrived is checked, not just
  // the first.
  for (const auto& e : host_.events()) {
    if (e["action"] == "local-audio-level") {
      EXPECT_EQ(e["audioLevel"], 0.0);
    }
    if (e["action"] == "error") {
      EXPECT_EQ(e["message"],
                "Error handling startLocalAudioLevelObserver: "
                "AudioLevelError(AudioLevelObserverAlreadyInProgress)");
    }
  }
  // Request 3 gets no wait of its own: it is issued before request 4, and its completion is read
  // only after an event of request 4's observer has arrived.
  ploxa_core_call_client_stop_local_audio_level_observer(client_, 3);
  ploxa_core_call_client_start_remote_participants_audio_level_observer(client_, 4, 50);
  ASSERT_TRUE(host_.wait_for("remote-participants-audio-level"));
  EXPECT_EQ(host_.completions(3).size(), 1u);
}

// Every member of the combined table that takes a request id ends in one completion, whether
// its operation exists yet or not.
TEST_F(RequestsTest, EveryCommandOfTheTablesEndsInOneCompletion) {
  ploxa_core_call_client_set_delegate(client_, host_.delegate());
  const PloxaCallClientFns fns = ploxa_core_call_client_fns();
  PloxaCallClient* c = client_;
  std::uint64_t id = 1000;
  std::vector<std::uint64_t> ids;
  // Increments before returning, so the first id is 1001, and records each id handed out. Taking
  // every id from here keeps the expected count right when a command is added.
  auto next = [&] {
    ids.push_back(++id);
    return id;
  };
  fns.app_message.send_app_message(c, next(), "{}", nullptr);
  // Looked up on loopback, where nothing listens.
  const char* nowhere = "https://localhost:9/room?bypassRegionDetection=true";
  fns.call_state.call_config_for(c, next(), nowhere, nullptr);
  fns.connection.join(c, next(), nowhere, nullptr, nullptr);
  // Issued without waiting for the join, so the two may overlap; both still owe a completion.
  fns.connection.leave(c, next());
  fns.connection.set_proxy_url(c, next(), nullptr);
  fns.connection.set_ice_config(c, next(), nullptr);
  fns.inputs.update_inputs(c, next(), "{}");
  fns.inputs.add_custom_video_track(c, next(), "t", nullptr);
  fns.inputs.update_custom_video_track(c, next(), "t", nullptr);
  fns.inputs.remove_custom_video_track(c, next(), "t");
  fns.inputs.add_custom_audio_track(c, next(), "t", nullptr, -1);
  fns.inputs.update_custom_audio_track(c, next(), "t", nullptr, -1);
  fns.inputs.remove_custom_audio_track(c, next(), "t");
  fns.live_stream.start_live_stream(c, next(), nullptr);
  fns.live_stream.stop_live_stream(c, next(), nullptr);
  fns.live_stream.update_live_stream(c, next(), nullptr, nullptr);
  fns.live_stream.add_live_streaming_endpoints(c, next(), nullptr, nullptr);
  fns.live_stream.remove_live_streaming_endpoints(c, next(), nullptr, nullptr);
  fns.participants.update_remote_participants(c, next(), "{}");
  fns.participants.eject_remote_participants(c, next(), "[]");
  fns.publishing.update_publishing(c, next(), "{}");
  fns.recording.start_recording(c, next(), nullptr);
  fns.recording.stop_recording(c, next(), nullptr);
  fns.recording.update_recording(c, next(), nullptr, nullptr);
  fns.subscriptions.update_subscriptions(c, next(), nullptr, nullptr);
  fns.subscriptions.update_subscription_profiles(c, next(), nullptr);
  fns.transcription.start_transcription(c, next(), nullptr);
  fns.transcription.stop_transcription(c, next());
  fns.user.set_user_name(c, next(), "Ann");
  fns.user.update_permissions(c, next(), "{}");
  fns.audio_level.start_local_audio_level_observer(c, next(), 60000);
  fns.audio_level.stop_local_audio_level_observer(c, next());
  fns.audio_level.start_remote_participants_audio_level_observer(c, next(), 60000);
  fns.audio_level.stop_remote_participants_audio_level_observer(c, next());
  // The total alone could be reached with one request answered twice and another not at all, so
  // the loop below checks each id for exactly one completion. Whether a command succeeded is left
  // open.
  ASSERT_TRUE(host_.wait_for("request-completed", ids.size()));
  for (auto request : ids) {
    SCOPED_TRACE(request);
    EXPECT_EQ(host_.completions(request).size(), 1u);
  }
}

TEST_F(RequestsTest, ADroppedRequestIsCancelled) {
  ploxa_core_call_client_set_delegate(client_, host_.delegate());
  { CallClientRequestResponder dropped("updateInputs", 42, client_->emitter); }
  ASSERT_TRUE(host_.wait_for("request-completed"));
  auto completions = host_.completions(42);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0]["requestError"]["msg"], "Request cancelled");
  EXPECT_EQ(host_.count("error"), 0u);
}

TEST_F(RequestsTest, TextArgumentsAreReadAsUtf8WithReplacements) {
  EXPECT_EQ(utf8_lossy("caf\xc3\xa9"), "caf\xc3\xa9");
  // The literal is split because a hex escape takes in every hex digit after it: "\xffb" would be
  // read as one escape. The expected text is split for the same reason.
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // One U+FFFD (EF BF BD) per bad byte, not per broken sequence: two bytes of a three-byte
  // character give two, an encoded surrogate three.
  EXPECT_EQ(utf8_lossy("\xe2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // cut sequence
  EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  // A null pointer yields no text at all.
  EXPECT_FALSE(read_text(nullptr));
}

}  // namespace
}  // namespace ploxa::native::ffi::testing

namespace ploxa::native::ffi::testing {
namespace {

TEST_F(RequestsTest, ParticipantGettersAnswerJsonText) {
  char* participants = ploxa_core_call_client_participants(client_);
  ASSERT_NE(participants, nullptr);
  EXPECT_TRUE(nlohmann::json::parse(participants).is_object());
  std::free(participants);
  char* speaker = ploxa_core_call_client_active_speaker(client_);
  ASSERT_NE(speaker, nullptr);
  // With no active speaker the answer is the JSON text "null", which the host must still free; a
  // null pointer means that no answer was given.
  EXPECT_STREQ(speaker, "null");
  std::free(speaker);
  char* counts = ploxa_core_call_client_participant_counts(client_);
  ASSERT_NE(counts, nullptr);
  EXPECT_STREQ(counts, R"({"present":0,"hidden":0})");
  std::free(counts);
}

// Getters called from the delegate on a runtime worker stopped the process.
TEST_F(RequestsTest, ParticipantGettersOnARuntimeWorkerAnswerNull) {
  // Atomic because the hook runs on a worker while the test's own thread reads the result.
  std::atomic<int> nulls{0};
  std::atomic<bool> called{false};
  host_.on_event_hook = [&](const nlohmann::json&) {
    // Lets only the first event through, so the getters run once and the count can reach exactly
    // 3.
    if (called.exchange(true)) return;
    nulls += ploxa_core_call_client_participants(client_) == nullptr;
    nulls += ploxa_core_call_client_active_speaker(client_) == nullptr;
    nulls += ploxa_core_call_client_participant_counts(client_) == nullptr;
  };
  // Issued before there is a delegate, so that an event is already waiting when one is set.
  ploxa_core_call_client_set_ice_config(client_, 1, nullptr);
  ploxa_core_call_client_set_delegate(client_, host_.delegate());  // delivers on a worker
  ASSERT_TRUE(host_.wait_for("request-completed"));
  EXPECT_EQ(nulls.load(), 3);
  // The hook refers to locals of this test but is stored in the fixture, so it is cleared before
  // they go out of scope.
  host_.on_event_hook = nullptr;
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
