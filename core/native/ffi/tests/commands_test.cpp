// The call commands through the exported functions: every argument check with its exact
// text (nothing queued, "request-completed" then "error"), the getters' JSON, and the
// renderer commands against the call manager's registry.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include <fmt/format.h>

#include "host_harness.h"

namespace ploxa::native::ffi::testing {
namespace {

// The lower-case, hyphenated form, which is also how error texts print the id whatever spelling
// the command was given.
constexpr const char* kCommandsPeer = "7c9a6c8e-3f5e-4c1b-9a4e-2d7b5f1e0a11";

// Gives each test a fresh client and a recorder for the events the host would see. The delegate is
// left to the tests, because some need to issue a command before one is installed.
class CommandsTest : public ContextTest {
 protected:
  void SetUp() override {
    // The base sets up first and tears down last, so the client lives entirely within the context.
    ContextTest::SetUp();
    client_ = ploxa_core_call_client_create();
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the client may still be
    // null here. Destroying it here also ends it before the recorder, a member of the fixture,
    // goes away.
    if (client_ != nullptr) ploxa_core_call_client_destroy(client_);
    ContextTest::TearDown();
  }

  // The one completion of `id`, once it has arrived.
  nlohmann::json completion(std::uint64_t id) {
    // Waits for a running total, not for this id. Call it once for each command and in the order
    // the answers arrive; a skipped completion would let a later wait return too early. For the
    // third command it waits until three completions have been recorded. It uses EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(host_.wait_for("request-completed", ++completions_));
    auto found = host_.completions(id);
    EXPECT_EQ(found.size(), 1u);
    // With nothing recorded a JSON null comes back, so the missing completion is reported without
    // indexing an empty list.
    return found.empty() ? nlohmann::json() : found[0];
  }

  PloxaCallClient* client_ = nullptr;
  // Outlives the client, whose delegate comes from this recorder.
  EventRecorder host_;
  // Completions consumed so far in this test; advanced only by completion().
  std::size_t completions_ = 0;
};

// One rejected call and the text it must produce. Where a row has several bad arguments, its
// message also fixes which check comes first.
struct ArgCase {
  const char* label;
  // The command's name as it appears in the "error" event, not in the completion.
  const char* request_name;
  // Receives the request id from the test loop, so rows do not depend on their position in the
  // table.
  std::function<void(PloxaCallClient*, std::uint64_t)> call;
  // Compared in full, or only as the start of the actual message when prefix is set.
  std::string message;
  bool prefix = false;  // reader descriptions are the reader's own: only the start is fixed
};

// The table is a function-local static, built on first use and then shared, so the returned
// reference stays valid. To pin the order of two checks, add a row in which both arguments are
// bad.
const std::vector<ArgCase>& argument_cases() {
  using C = PloxaCallClient*;
  using Id = std::uint64_t;
  static const std::vector<ArgCase> cases = {
      // Renderers: participant, source, colour format, then the participant id's form.
      {"audio renderer without participant", "setParticipantAudioRenderer",
       [](C c, Id id) {
         // Both texts are null, and the answer names the participant, so that one is checked
         // first.
         ploxa_core_call_client_set_participant_audio_renderer(c, id, 1, nullptr, nullptr, 48000);
       },
       "participant_id can't be null"},
      {"audio renderer without source", "setParticipantAudioRenderer",
       [](C c, Id id) {
         // "x" is no UUID either, yet the answer is about the source: the null checks come before
         // the id is parsed.
         ploxa_core_call_client_set_participant_audio_renderer(c, id, 1, "x", nullptr, 48000);
       },
       "audio_source can't be null"},
      {"audio renderer for no UUID", "setParticipantAudioRenderer",
       [](C c, Id id) {
         // Nothing is null here, so the call gets as far as parsing the id. Only the start of the
         // text is compared, since the rest comes from the UUID reader.
         ploxa_core_call_client_set_participant_audio_renderer(c, id, 1, "abc", "microphone",
                                                               48000);
       },
       "Failed to parse participant ID: Error(\"", true},
      {"video renderer without source", "setParticipantVideoRenderer",
       [](C c, Id id) {
         // The other two arguments are valid, which leaves the null source as the only possible
         // reason.
         ploxa_core_call_client_set_participant_video_renderer(c, id, 1, kCommandsPeer, nullptr,
                                                               "RGBA");
       },
       "video_source can't be null"},
      {"video renderer without colour format", "setParticipantVideoRenderer",
       [](C c, Id id) {
         // A null format has its own text, separate from the one for an unknown format in the next
         // row.
         ploxa_core_call_client_set_participant_video_renderer(c, id, 1, kCommandsPeer, "camera",
                                                               nullptr);
       },
       "color_format can't be null"},
      {"colour format before the participant id's form", "setParticipantVideoRenderer",
       [](C c, Id id) {
         // Two faults at once: "abc" is no UUID and "rgba" is not "RGBA". The format is reported,
         // so it is checked before the id is parsed, and its spelling is case-sensitive.
         ploxa_core_call_client_set_participant_video_renderer(c, id, 1, "abc", "camera", "rgba");
       },
       "invalid color_format given: rgba"},
      // Inputs and publishing: the publishing parse failure nests inside the validity one.
      {"inputs null", "updateInputs",
       [](C c, Id id) { ploxa_core_call_client_update_inputs(c, id, nullptr); },
       "input settings argument was null"},
      {"inputs not JSON", "updateInputs",
       [](C c, Id id) { ploxa_core_call_client_update_inputs(c, id, "{"); },
       "Input settings parameter was not valid JSON: Error(\"", true},
      {"inputs refused", "updateInputs",
       [](C c, Id id) { ploxa_core_call_client_update_inputs(c, id, "5"); },
       "Input settings were not valid: JsonApiError { message: \"Input settings was not an "
       "object or the string 'fromDefaults'\" }"},
      {"publishing null", "updatePublishing",
       [](C c, Id id) { ploxa_core_call_client_update_publishing(c, id, nullptr); },
       "Publishing settings argument was null"},
      {"publishing not JSON", "updatePublishing",
       [](C c, Id id) { ploxa_core_call_client_update_publishing(c, id, "{"); },
       "Publishing settings were not valid JsonApiError { message: \"Failed to parse publishing "
       "settings JSON: Error(\\\"",
       true},
      {"publishing refused", "updatePublishing",
       [](C c, Id id) { ploxa_core_call_client_update_publishing(c, id, R"({"camera":1})"); },
       "Publishing settings were not valid JsonApiError { message: \"Publish settings is not an "
       "object, a boolean shorthand\" }"},
      // Custom tracks: the pointer is checked before the name.
      {"custom audio track, both null", "addCustomAudioTrack",
       [](C c, Id id) {
         // The name is null as well, but the pointer is reported. A missing name is therefore only
         // reported once the pointer has passed.
         ploxa_core_call_client_add_custom_audio_track(c, id, nullptr, nullptr, -1);
       },
       "Custom audio track pointer was null"},
      {"custom audio track update without pointer", "updateCustomAudioTrack",
       [](C c, Id id) { ploxa_core_call_client_update_custom_audio_track(c, id, "t", nullptr, 1); },
       "Custom audio track pointer was null"},
      {"custom video track without pointer", "addCustomVideoTrack",
       [](C c, Id id) { ploxa_core_call_client_add_custom_video_track(c, id, "t", nullptr); },
       "Custom video track pointer was null"},
      {"custom video track: an object that is no track", "updateCustomVideoTrack",
       [](C c, Id id) {
         // A live object of the wrong kind. It is not null, yet it gets the same answer as a null
         // pointer, so the check has to look at what the object is.
         ploxa_core_call_client_update_custom_video_track(
             c, id, "t", ploxa_core_context_peer_connection_factory());
       },
       "Custom video track pointer was null"},
      {"custom audio track removal without name", "removeCustomAudioTrack",
       [](C c, Id id) { ploxa_core_call_client_remove_custom_audio_track(c, id, nullptr); },
       "Custom audio track name was null"},
      {"custom video track removal without name", "removeCustomVideoTrack",
       [](C c, Id id) { ploxa_core_call_client_remove_custom_video_track(c, id, nullptr); },
       "Custom video track name was null"},
      // Subscriptions: only the participant error when both are bad.
      {"participant subscriptions not JSON, overrides bad too", "updateSubscriptions",
       [](C c, Id id) { ploxa_core_call_client_update_subscriptions(c, id, "[", "["); },
       "Participant subscription settings were not valid JsonApiError { message: \"Failed to "
       "parse subscription settings JSON: Error(\\\"",
       true},
      {"profile overrides not JSON", "updateSubscriptions",
       [](C c, Id id) { ploxa_core_call_client_update_subscriptions(c, id, nullptr, "["); },
       "Profile subscription overrides were not valid JsonApiError { message: \"Failed to parse "
       "subscription profile overrides JSON: Error(\\\"",
       true},
      {"profiles null", "updateSubscriptionProfiles",
       [](C c, Id id) { ploxa_core_call_client_update_subscription_profiles(c, id, nullptr); },
       "profile settings argument was null"},
      {"profiles not JSON", "updateSubscriptionProfiles",
       [](C c, Id id) { ploxa_core_call_client_update_subscription_profiles(c, id, "["); },
       "Profile subscription settings were not valid JsonApiError { message: \"Failed to parse "
       "subscription profile settings JSON: Error(\\\"",
       true},
      // Participants.
      {"remote updates null", "updateRemoteParticipants",
       [](C c, Id id) { ploxa_core_call_client_update_remote_participants(c, id, nullptr); },
       "Remote participant updates JSON string was null"},
      {"remote updates not JSON", "updateRemoteParticipants",
       [](C c, Id id) { ploxa_core_call_client_update_remote_participants(c, id, "x"); },
       "JsonApiError { message: \"Failed to parse remote participant updates JSON: Error(\\\"",
       true},
      {"remote updates keyed by no UUID", "updateRemoteParticipants",
       [](C c, Id id) { ploxa_core_call_client_update_remote_participants(c, id, R"({"a":{}})"); },
       "JsonApiError { message: \"Failed to deserialize remote participant updates JSON: "
       "Error(\\\"",
       true},
      {"eject ids null", "ejectRemoteParticipants",
       [](C c, Id id) { ploxa_core_call_client_eject_remote_participants(c, id, nullptr); },
       "Remote participant ids JSON string was null"},
      {"eject ids not strings", "ejectRemoteParticipants",
       [](C c, Id id) { ploxa_core_call_client_eject_remote_participants(c, id, "[1]"); },
       "JsonApiError { message: \"Failed to deserialize remote participant ids JSON: Error(\\\"",
       true},
      {"permissions null", "updatePermissions",
       [](C c, Id id) { ploxa_core_call_client_update_permissions(c, id, nullptr); },
       "Permissions update JSON string was null"},
      {"permissions not JSON", "updatePermissions",
       [](C c, Id id) { ploxa_core_call_client_update_permissions(c, id, "{"); },
       "JsonApiError { message: \"Failed to parse permissions update JSON: Error(\\\"", true},
      // App and chat messages: the recipient is checked before the message.
      {"app message null", "sendAppMessage",
       [](C c, Id id) { ploxa_core_call_client_send_app_message(c, id, nullptr, nullptr); },
       "Message JSON string was null"},
      {"app message to no UUID, bad JSON too", "sendAppMessage",
       [](C c, Id id) { ploxa_core_call_client_send_app_message(c, id, "{", "x\"y"); },
       "Invalid participant ID \"x\\\"y\" (Error(\"", true},
      {"app message to the empty id", "sendAppMessage",
       [](C c, Id id) { ploxa_core_call_client_send_app_message(c, id, "{}", ""); },
       "Invalid participant ID \"\" (Error(\"", true},
      {"app message not JSON", "sendAppMessage",
       [](C c, Id id) { ploxa_core_call_client_send_app_message(c, id, "{\"a\":", kCommandsPeer); },
       "Invalid message JSON '{\"a\":' (Error(\"", true},
      {"chat message null", "sendVeltranoChatMessage",
       [](C c, Id id) {
         // A sender name does not make up for the missing message; the null room is optional and
         // plays no part.
         ploxa_core_call_client_send_veltrano_chat_message(c, id, nullptr, "Ann", nullptr);
       },
       "Message string was null"},
      // Telephony: syntax failures in the reader's display form, settings failures wrapped.
      {"dial-out null", "startDialout",
       [](C c, Id id) { ploxa_core_call_client_start_dialout(c, id, nullptr); },
       "properties can't be null"},
      {"dial-out not JSON", "startDialout",
       [](C c, Id id) { ploxa_core_call_client_start_dialout(c, id, "{"); },
       "Dialout settings are not valid JSON: EOF while parsing an object at line 1 column 1"},
      {"dial-out in neither form", "startDialout",
       [](C c, Id id) { ploxa_core_call_client_start_dialout(c, id, "{}"); },
       "Dialout settings are not valid: JsonApiError { message: ", true},
      {"dial-out stop null", "stopDialout",
       [](C c, Id id) { ploxa_core_call_client_stop_dialout(c, id, nullptr); },
       "participant_id can't be null"},
      {"dial-out stop for no UUID", "stopDialout",
       [](C c, Id id) { ploxa_core_call_client_stop_dialout(c, id, "abc"); },
       "Failed to parse participant ID: Error(\"", true},
      {"DTMF null", "sendDTMF",
       [](C c, Id id) { ploxa_core_call_client_send_dtmf(c, id, nullptr); },
       "Send DTMF settings was null"},
      {"DTMF not JSON", "sendDTMF",
       [](C c, Id id) { ploxa_core_call_client_send_dtmf(c, id, "["); },
       "Send DTMF settings are not valid JSON: ", true},
      {"DTMF refused", "sendDTMF",
       [](C c, Id id) { ploxa_core_call_client_send_dtmf(c, id, "{}"); },
       "Send DTMF settings are not valid: JsonApiError { message: ", true},
      {"SIP transfer null", "sipCallTransfer",
       [](C c, Id id) { ploxa_core_call_client_sip_call_transfer(c, id, nullptr); },
       "SIP call transfer settings was null"},
      {"SIP transfer not JSON", "sipCallTransfer",
       [](C c, Id id) { ploxa_core_call_client_sip_call_transfer(c, id, "x"); },
       "SIP call transfer settings are not valid JSON: ", true},
      {"SIP refer null", "sipRefer",
       [](C c, Id id) { ploxa_core_call_client_sip_refer(c, id, nullptr); },
       "SIP refer settings was null"},
      {"SIP refer refused", "sipRefer",
       [](C c, Id id) { ploxa_core_call_client_sip_refer(c, id, "{}"); },
       "SIP refer settings are not valid: JsonApiError { message: ", true},
      // Recording.
      {"recording settings not JSON", "startRecording",
       [](C c, Id id) { ploxa_core_call_client_start_recording(c, id, "{"); },
       "Failed to parse recording settings: ", true},
      {"recording stop for no UUID", "stopRecording",
       [](C c, Id id) { ploxa_core_call_client_stop_recording(c, id, "abc"); },
       "Invalid stream ID: ", true},
      {"recording update without settings, bad id", "updateRecording",
       [](C c, Id id) { ploxa_core_call_client_update_recording(c, id, nullptr, "abc"); },
       "settings parameter was null"},
      {"recording update settings before the id", "updateRecording",
       [](C c, Id id) { ploxa_core_call_client_update_recording(c, id, "{", "abc"); },
       "Failed to parse recording update settings: ", true},
      // Live streaming.
      {"live stream start null", "startLiveStream",
       [](C c, Id id) { ploxa_core_call_client_start_live_stream(c, id, nullptr); },
       "start_live_stream properties were null"},
      {"live stream start not JSON", "startLiveStream",
       [](C c, Id id) { ploxa_core_call_client_start_live_stream(c, id, "{"); },
       "Failed to parse live stream settings: ", true},
      {"live stream stop for no UUID", "stopLiveStream",
       [](C c, Id id) { ploxa_core_call_client_stop_live_stream(c, id, "abc"); },
       "Invalid stream ID: ", true},
      {"live stream update null", "updateLiveStream",
       [](C c, Id id) { ploxa_core_call_client_update_live_stream(c, id, nullptr, nullptr); },
       "settings argument was null in update_live_stream"},
      {"live stream update not JSON", "updateLiveStream",
       [](C c, Id id) { ploxa_core_call_client_update_live_stream(c, id, "{", nullptr); },
       "Failed to parse live stream update settings: ", true},
      {"endpoints added null", "addLiveStreamingEndpoints",
       [](C c, Id id) {
         // The message ends with the operation's own name. Adding and removing therefore need
         // separate texts although their arguments are the same.
         ploxa_core_call_client_add_live_streaming_endpoints(c, id, nullptr, nullptr);
       },
       "endpoints argument was null in add_live_streaming_endpoints"},
      {"endpoints removed null", "removeLiveStreamingEndpoints",
       [](C c, Id id) {
         // The counterpart of the row above: same nulls, but the text names the remove operation.
         ploxa_core_call_client_remove_live_streaming_endpoints(c, id, nullptr, nullptr);
       },
       "endpoints argument was null in remove_live_streaming_endpoints"},
      {"endpoints not JSON", "removeLiveStreamingEndpoints",
       [](C c, Id id) { ploxa_core_call_client_remove_live_streaming_endpoints(c, id, "{", "x"); },
       "Failed to parse endpoints: ", true},
      {"endpoints with a bad stream id", "addLiveStreamingEndpoints",
       [](C c, Id id) {
         // The endpoints are valid here, so the call reaches the stream id. The row before has
         // both arguments bad and reports the endpoints, which fixes the order.
         ploxa_core_call_client_add_live_streaming_endpoints(
             c, id, R"({"preset":"preconfigured","preConfiguredEndpoints":["a"]})", "abc");
       },
       "Invalid stream ID: ", true},
      // Transcription.
      {"transcription settings not JSON", "startTranscription",
       [](C c, Id id) { ploxa_core_call_client_start_transcription(c, id, "{"); },
       "Transcription settings are not valid JSON: ", true},
      {"transcription settings refused", "startTranscription",
       [](C c, Id id) { ploxa_core_call_client_start_transcription(c, id, R"({"language":5})"); },
       "Transcription settings are not valid: JsonApiError { message: ", true},
      {"transcription participants not JSON", "updateTranscription",
       [](C c, Id id) { ploxa_core_call_client_update_transcription(c, id, "[", "i"); },
       "JsonApiError { message: \"Failed to parse participant IDs JSON: Error(\\\"", true},
      {"transcription participants not UUIDs", "updateTranscription",
       [](C c, Id id) { ploxa_core_call_client_update_transcription(c, id, R"(["x"])", nullptr); },
       "JsonApiError { message: \"Failed to deserialize participant IDs JSON: Error(\\\"", true},
  };
  return cases;
}

// Runs the whole table against one client. A rejected command must leave the client able to answer
// the next one, and each rejection must produce exactly its completion and then its error event.
TEST_F(CommandsTest, BadArgumentsFailAtOnceWithTheirTexts) {
  ploxa_core_call_client_set_delegate(client_, host_.delegate());
  // Incremented before use, so the first row runs as request 501.
  std::uint64_t id = 500;
  // Counts "error" events separately from the completions the fixture counts, as the two are
  // waited for in turn.
  std::size_t errors = 0;
  for (const auto& row : argument_cases()) {
    SCOPED_TRACE(row.label);
    row.call(client_, ++id);
    auto done = completion(id);
    // Fatal, because the message is read from this member on the next line.
    ASSERT_TRUE(done.contains("requestError"));
    const std::string message = done["requestError"]["msg"];
    if (row.prefix) {
      // rfind with position 0 can only match at the very start, so this is a prefix test. The full
      // message is printed on failure.
      EXPECT_EQ(message.rfind(row.message, 0), 0u) << message;
    } else {
      EXPECT_EQ(message, row.message);
    }
    // The "error" event follows its completion.
    ASSERT_TRUE(host_.wait_for("error", ++errors));
    // Taken only after the wait above, so both events of this row are already in the list.
    auto events = host_.events();
    // Searches for the whole completion. It contains the request id, which differs for each row,
    // so an earlier row cannot match.
    auto at = std::find(events.begin(), events.end(), done);
    ASSERT_NE(at, events.end());
    // Guards the reads of the following element below.
    ASSERT_NE(at + 1, events.end());
    // The error must come directly after its completion, with no other event between them. value()
    // with a default keeps an event without the key from throwing.
    EXPECT_EQ((at + 1)->value("action", ""), "error");
    // For the first row this is "Error handling setParticipantAudioRenderer: participant_id can't
    // be null".
    EXPECT_EQ((at + 1)->value("message", ""),
              fmt::format("Error handling {}: {}", row.request_name, message));
  }
}

// Reader errors quoting a text escape it; an uploaded log or an event never carries an
// unescaped quote or line break from the host's text.
TEST_F(CommandsTest, RejectedTextsAreQuotedNotCopiedRaw) {
  ploxa_core_call_client_set_delegate(client_, host_.delegate());
  // The id holds a real line break. The message itself, "{}", is fine, so the recipient is what
  // gets refused.
  ploxa_core_call_client_send_app_message(client_, 1, "{}", "a\nb");
  // The expected text has a backslash followed by n where the host's text had the line break.
  EXPECT_EQ(completion(1)["requestError"]["msg"].get<std::string>().rfind(
                "Invalid participant ID \"a\\nb\" (Error(", 0),
            0u);
}

// Works without a delegate and before any join, because the getters return their answer directly
// instead of through an event.
TEST_F(CommandsTest, GettersAnswerTheCallManagersSettings) {
  // A client that has not joined reports state 0; the worker test below gets -1 when the state
  // cannot be read.
  EXPECT_EQ(ploxa_core_call_client_call_state(client_), 0);
  // The three getters share one signature, so one loop can check the rules common to them: own
  // memory on each call, the same text each time, a compact JSON object.
  for (auto getter : {&ploxa_core_call_client_inputs, &ploxa_core_call_client_publishing,
                      &ploxa_core_call_client_subscription_profiles}) {
    char* first = getter(client_);
    char* second = getter(client_);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);  // newly allocated each time
    EXPECT_STREQ(first, second);
    auto value = nlohmann::json::parse(first);
    EXPECT_TRUE(value.is_object()) << first;
    EXPECT_EQ(value.dump(), first);  // compact, keys in order
    // The caller owns the returned text and releases it with free, not delete.
    std::free(first);
    std::free(second);
  }
  char* inputs = ploxa_core_call_client_inputs(client_);
  auto value = nlohmann::json::parse(inputs);
  // The parsed value holds its own copies, so the text can be released before the keys are
  // checked.
  std::free(inputs);
  // All six inputs must be listed even though the test has configured none of them.
  for (const char* key :
       {"camera", "customAudio", "customVideo", "microphone", "screenAudio", "screenVideo"}) {
    EXPECT_TRUE(value.contains(key)) << key;
  }
  char* profiles = ploxa_core_call_client_subscription_profiles(client_);
  EXPECT_TRUE(nlohmann::json::parse(profiles).contains("base")) << profiles;
  // Released only after the check above, which prints the text if it fails.
  std::free(profiles);
}

// The getters must refuse to answer when called from inside an event callback, which runs on a
// runtime worker. They report this as null, or as -1 for the call state, instead of waiting.
TEST_F(CommandsTest, GettersOnARuntimeWorkerAnswerNull) {
  // Atomic because the callback writes it on the worker while the test reads it on its own thread.
  std::atomic<int> nulls{0};
  std::atomic<bool> called{false};
  // Installed before the delegate, so that no event can arrive ahead of the hook.
  host_.on_event_hook = [&](const nlohmann::json&) {
    // One command yields two events, a completion and an error. Only the first may count,
    // otherwise the total would be 8 instead of 4.
    if (called.exchange(true)) return;
    // The comparison adds 1 when the getter answered null and 0 otherwise.
    nulls += ploxa_core_call_client_inputs(client_) == nullptr;
    nulls += ploxa_core_call_client_publishing(client_) == nullptr;
    nulls += ploxa_core_call_client_subscription_profiles(client_) == nullptr;
    // The call state is a number, so its refusal is -1 rather than null.
    nulls += ploxa_core_call_client_call_state(client_) == -1;
  };
  // A null argument is the simplest way to get events without a join. There is no delegate yet, so
  // they are delivered once one is installed.
  ploxa_core_call_client_update_inputs(client_, 1, nullptr);
  ploxa_core_call_client_set_delegate(client_, host_.delegate());  // delivers on a worker
  // The error is the later of the two events, so by then the hook has handled the completion.
  ASSERT_TRUE(host_.wait_for("error"));
  EXPECT_EQ(nulls.load(), 4);
  // The hook refers to local variables of this test, while the recorder lives on into TearDown.
  host_.on_event_hook = nullptr;
}

// A renderer command reported success whatever happened: without a delegate, for a tag of
// the other media kind.
TEST_F(CommandsTest, RenderersAnswerTheirRealOutcome) {
  // Issued before the delegate on purpose. The command is refused at that moment, and its
  // completion is seen only after the next call installs one.
  ploxa_core_call_client_set_participant_audio_renderer(client_, 1, 7, kCommandsPeer, "microphone",
                                                        16000);
  // Installing the delegate now must not turn the earlier refusal into a success.
  ploxa_core_call_client_set_delegate(client_, host_.delegate());
  EXPECT_EQ(completion(1)["requestError"]["msg"],
            "Cannot set a renderer before a delegate with an event callback is installed");

  struct Row {
    const char* label;
    // Chooses the audio or the video command for the row.
    bool audio;
    const char* source;
    std::string error;  // empty: registered
  };
  // A source that is not one of the two names for its kind is used as the tag itself. "camera" is
  // thus a custom track for audio but the camera for video, while "cam-video" names a video tag
  // and cannot be rendered as audio.
  const std::vector<Row> rows = {
      {"microphone", true, "microphone", ""},
      {"screen audio", true, "screenAudio", ""},
      {"the tag itself is a custom name", true, "cam-audio", ""},
      {"\"camera\" names a custom audio track", true, "camera", ""},
      {"a video tag", true, "cam-video",
       fmt::format("unable to render audio from cam-video for peer {}", kCommandsPeer)},
      {"camera", false, "camera", ""},
      {"screen video", false, "screenVideo", ""},
      {"custom", false, "my-track", ""},
      {"an audio tag", false, "screen-audio",
       fmt::format("unable to render video from screen-audio for peer {}", kCommandsPeer)},
  };
  // The rows use ids from 11 upwards, clear of request 1 above.
  std::uint64_t id = 10;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ++id;
    if (row.audio) {
      // The request id doubles as the renderer id, so each row registers a renderer of its own.
      ploxa_core_call_client_set_participant_audio_renderer(client_, id, id, kCommandsPeer,
                                                            row.source, 48000);
    } else {
      // The id is given in braces and upper case, yet the expected error prints kCommandsPeer, so
      // the message uses the parsed id and not the host's spelling.
      ploxa_core_call_client_set_participant_video_renderer(
          client_, id, id, "{7C9A6C8E-3F5E-4C1B-9A4E-2D7B5F1E0A11}", row.source, "I420");
    }
    auto done = completion(id);
    if (row.error.empty()) {
      // Compares the whole completion, so a success that also carried a requestError or a value
      // would fail. For request 11 it holds only the action and the id 11.
      EXPECT_EQ(
          done.dump(),
          nlohmann::json({{"action", "request-completed"}, {"requestId", {{"id", id}}}}).dump());
    } else {
      EXPECT_EQ(done["requestError"]["msg"], row.error);
    }
  }
}

}  // namespace
}  // namespace ploxa::native::ffi::testing

namespace ploxa::native::ffi::testing {
namespace {

// The participant commands reach the call manager, which refuses them before a join in
// their own domain.
TEST_F(CommandsTest, ParticipantCommandsBeforeAJoinAnswerTheCallState) {
  // Installed first, so the answers arrive as the commands are refused.
  ploxa_core_call_client_set_delegate(client_, host_.delegate());
  // An empty object and an empty list are valid arguments, so these commands pass the argument
  // checks and the refusal has to come from the call manager.
  ploxa_core_call_client_update_remote_participants(client_, 1, "{}");
  ploxa_core_call_client_eject_remote_participants(client_, 2, "[]");
  ploxa_core_call_client_update_permissions(client_, 3, "{}");
  // The list follows the order in which the commands were issued, since completion() waits for a
  // total and not for an id. Ejecting shares the RemoteParticipants domain with updating;
  // permissions have their own.
  for (auto [id, prefix] :
       {std::pair{1, "RemoteParticipants(CallState("},
        std::pair{2, "RemoteParticipants(CallState("}, std::pair{3, "Permissions(CallState("}}) {
    SCOPED_TRACE(id);
    const std::string message = completion(static_cast<std::uint64_t>(id))["requestError"]["msg"];
    // Only the domain and the kind of error are fixed; the state named inside the brackets is left
    // open.
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
  }
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
