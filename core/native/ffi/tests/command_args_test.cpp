// What the command exports hand the call manager: the events built from valid arguments.
#include <gtest/gtest.h>

#include "../src/app_messages.h"
#include "../src/custom_tracks.h"
#include "../src/remote_participants.h"
#include "../src/renderers.h"
#include "../src/streaming.h"
#include "../src/subscriptions.h"
#include "../src/telephony.h"
#include "ploxa/soup/signalling/message_limits.h"

namespace ploxa::native::ffi {
namespace {

using core_types::MediaTag;
using Opt = std::optional<std::string>;

// The expected value in the id tests below. They feed in the same UUID in upper case, without
// hyphens, in braces or as a URN, so all spellings must stay in step with this one.
constexpr const char* kPeer = "7c9a6c8e-3f5e-4c1b-9a4e-2d7b5f1e0a11";

// Each mapper translates only the two names of its own media kind. Any other text becomes a tag of
// that same text, so "camera" given to the audio mapper is a tag named "camera", not the camera's
// video. The match is case-sensitive: "Microphone" is not translated by either mapper.
TEST(CommandArgsTest, RendererSourcesMapToMediaTags) {
  struct Row {
    const char* source;
    // What audio_source_tag must return for the source; the next field is the same for
    // video_source_tag. Every row goes through both mappers, so a name that leaks into the wrong
    // kind shows up.
    MediaTag audio;
    MediaTag video;
  };
  const std::vector<Row> rows = {
      {"microphone", MediaTag::camera_audio(), MediaTag::tag("microphone")},
      {"screenAudio", MediaTag::screen_audio(), MediaTag::tag("screenAudio")},
      {"camera", MediaTag::tag("camera"), MediaTag::camera_video()},
      {"screenVideo", MediaTag::tag("screenVideo"), MediaTag::screen_video()},
      {"Microphone", MediaTag::tag("Microphone"), MediaTag::tag("Microphone")},
      {"", MediaTag::tag(""), MediaTag::tag("")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    EXPECT_EQ(audio_source_tag(row.source), row.audio);
    EXPECT_EQ(video_source_tag(row.source), row.video);
  }
}

TEST(CommandArgsTest, ParticipantIdsAreReadInEveryUuidForm) {
  // Equality is checked on the parsed id, not on text, which is why the spellings can differ.
  const auto expected = core_types::PeerId::from_str(kPeer).value();
  for (const char* text :
       {"7C9A6C8E-3F5E-4C1B-9A4E-2D7B5F1E0A11", "7c9a6c8e3f5e4c1b9a4e2d7b5f1e0a11",
        "{7c9a6c8e-3f5e-4c1b-9a4e-2d7b5f1e0a11}",
        "urn:uuid:7c9a6c8e-3f5e-4c1b-9a4e-2d7b5f1e0a11"}) {
    SCOPED_TRACE(text);
    // The text "true" is a complete JSON document, so a message need not be an object or an array.
    auto event = read_app_message_args(Opt("true"), Opt(text));
    ASSERT_TRUE(event.ok());
    ASSERT_TRUE(event.value().participant);
    EXPECT_EQ(*event.value().participant, expected);
    // Compares with the JSON boolean; a message kept as the string "true" would fail here.
    EXPECT_EQ(event.value().message, true);
  }
  // Without a recipient text the event has no participant.
  auto everyone = read_app_message_args(Opt("[1,\"a\"]"), std::nullopt);
  ASSERT_TRUE(everyone.ok());
  EXPECT_FALSE(everyone.value().participant);
}

// The chat text is deliberately awkward, with quotes, a line break and an opening brace. It has to
// travel as one escaped JSON string and must not be parsed as JSON itself.
TEST(CommandArgsTest, ChatLinesTravelInTheirEnvelopeToEveryone) {
  struct Row {
    const char* label;
    Opt name;
    Opt room;
    // The exact compact dump. nlohmann::json sorts object keys, so the order is event, message,
    // name, room however the envelope is filled. A missing name is left out rather than sent as
    // null, while a missing room becomes "main-room".
    const char* json;
  };
  const std::vector<Row> rows = {
      {"no name, no room", std::nullopt, std::nullopt,
       R"({"event":"chat-msg","message":"say \"hi\"\n{not json","room":"main-room"})"},
      {"name and room", Opt("Ann"), Opt("side"),
       R"({"event":"chat-msg","message":"say \"hi\"\n{not json","name":"Ann","room":"side"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto event = read_chat_message_args(Opt("say \"hi\"\n{not json"), row.name, row.room);
    ASSERT_TRUE(event.ok());
    EXPECT_EQ(event.value().message.dump(), row.json);
    EXPECT_FALSE(event.value().participant);
  }
}

// A 100 MB message was sent, never arrived and took the signalling connection down; the limit
// holds for the JSON the message becomes, envelopes aside, app message and chat line alike.
TEST(CommandArgsTest, MessagesBeyondWhatSignallingCarriesAreRefusedBeforeSending) {
  // 64 * 1024 = 65536 bytes below what signalling carries. The reader must use the same margin,
  // because the checks below sit exactly on this limit and one byte above it.
  constexpr std::size_t kLimit = soup::signalling::kMaxMessageBytes - 64 * 1024;
  // The two quotes count towards the size: text(5) is three letters between quotes. json_size must
  // be at least 2, otherwise the unsigned subtraction wraps around.
  const auto text = [](std::size_t json_size) {  // a JSON string of exactly that size
    return "\"" + std::string(json_size - 2, 'a') + "\"";
  };
  // The limit is inclusive: kLimit bytes pass, and the next check shows that kLimit + 1 do not.
  EXPECT_TRUE(read_app_message_args(Opt(text(kLimit)), std::nullopt).ok());
  auto refused = read_app_message_args(Opt(text(kLimit + 1)), std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), fmt::format("App message too large: {} bytes of JSON, at most {} "
                                         "can be sent",
                                         kLimit + 1, kLimit));
  // The letters alone would just fit, but as a JSON string they need two more bytes for the
  // quotes, so the line is refused whether or not the envelope is counted.
  auto chat = read_chat_message_args(Opt(std::string(kLimit, 'a')), std::nullopt, std::nullopt);
  ASSERT_FALSE(chat.ok());
  EXPECT_TRUE(chat.error().starts_with("App message too large: "));
}

// 0 and 1 are explicit answers, and the other values tried give no answer at all. A caller must
// therefore tell std::nullopt from false.
TEST(CommandArgsTest, IgnoreAudioLevelHasThreeMeanings) {
  EXPECT_EQ(ignore_audio_level_arg(0), std::optional(false));
  EXPECT_EQ(ignore_audio_level_arg(1), std::optional(true));
  EXPECT_EQ(ignore_audio_level_arg(2), std::nullopt);
  EXPECT_EQ(ignore_audio_level_arg(-1), std::nullopt);
}

// A track that counts its references, owned by the test.
class CountingTrack final : public webrtc::MediaStreamTrackInterface {
 public:
  CountingTrack() : MediaStreamTrackInterface("t1", webrtc::MediaKind::kAudio) {}
  // The base declares both counting methods const, hence the mutable counter. It is a plain int,
  // so the test has to retain and release on one thread.
  void AddRef() const override { ++refs; }
  // Never deletes, even at zero, because the test keeps the object on its stack.
  void Release() const override { --refs; }
  // Starting at one makes the later numbers readable: 2 means retained exactly once, and 1 means
  // nothing is held beyond the host's own reference.
  mutable int refs = 1;  // the host's
};

// Each request lives in its own block, so its destructor has run before the count is read again.
// Moving the last check inside the block would read 2 instead of 1.
TEST(CommandArgsTest, ACustomTrackIsRetainedOnceAndOnlyWhenChecksPass) {
  CountingTrack track;
  // Passed as the reference-counted base type. The reader has to find the track behind it, which
  // the pointer comparison below confirms.
  webrtc::RefCountInterface* host_pointer = &track;
  {
    auto refused = read_custom_track_args(TrackKind::Audio, std::nullopt, host_pointer);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Custom audio track name was null");
    // Read while the refused result is still alive, so a reference taken before the name check
    // would show as 2.
    EXPECT_EQ(track.refs, 1);
  }
  {
    auto args = read_custom_track_args(TrackKind::Video, Opt("mine"), host_pointer);
    ASSERT_TRUE(args.ok());
    EXPECT_EQ(args.value().name, "mine");
    EXPECT_EQ(args.value().track.get(), &track);
    EXPECT_EQ(track.refs, 2);
  }
  EXPECT_EQ(track.refs, 1);  // released with the request
}

// With neither text given, the update is still valid: no settings by participant, and one profile,
// "base", with default settings.
TEST(CommandArgsTest, SubscriptionUpdatesWithoutTextsUseTheDefaults) {
  auto event = read_update_subscriptions_args(std::nullopt, std::nullopt);
  ASSERT_TRUE(event.ok());
  EXPECT_TRUE(event.value().participant_settings_by_id.entries().empty());
  const auto& profiles = event.value().participant_settings_by_profile.entries();
  // Fatal on purpose, since the lookup of "base" below throws if the entry is missing.
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_TRUE(profiles.contains("base"));
  EXPECT_TRUE(profiles.at("base").is_default());
}

TEST(CommandArgsTest, EmptyParticipantListsAreRead) {
  auto updates = read_update_remote_participants_args(Opt("{}"));
  ASSERT_TRUE(updates.ok());
  EXPECT_TRUE(updates.value().updates_by_id.empty());
  // One participant in two spellings. Both parse to equal ids, and the list keeps both entries in
  // place instead of merging them.
  auto ids = read_eject_remote_participants_args(
      Opt(fmt::format(R"(["{}","{}"])", kPeer, "7C9A6C8E3F5E4C1B9A4E2D7B5F1E0A11")));
  ASSERT_TRUE(ids.ok());
  ASSERT_EQ(ids.value().ids.size(), 2u);  // duplicates kept
  EXPECT_EQ(ids.value().ids[0], ids.value().ids[1]);
  auto none = read_eject_remote_participants_args(Opt("[]"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().ids.empty());
}

// Both commands share one reader, and the boolean passed in is what ends up in use_sip_refer. The
// properties are compared as JSON, so the flag must not leak into them.
TEST(CommandArgsTest, TransferAndReferDifferInTheirFlagOnly) {
  const Opt settings(R"({"sessionId":"s","toEndPoint":"sip:x@example.test","callerId":null})");
  auto transfer = read_sip_call_transfer_args(settings, false);
  auto refer = read_sip_call_transfer_args(settings, true);
  ASSERT_TRUE(transfer.ok());
  ASSERT_TRUE(refer.ok());
  EXPECT_FALSE(transfer.value().use_sip_refer);
  EXPECT_TRUE(refer.value().use_sip_refer);
  EXPECT_EQ(transfer.value().properties.to_json(), refer.value().properties.to_json());
}

TEST(CommandArgsTest, EndpointsCommandsDifferInTheirOperationOnly) {
  using Op = api_settings::UpdateLiveStreamingEndpointsOperation;
  const Opt endpoints(R"({"preset":"preconfigured","preConfiguredEndpoints":["a","b"]})");
  // Given in upper case without hyphens, so the comparison with kPeer below also proves that the
  // id is normalised.
  const Opt id("7C9A6C8E3F5E4C1B9A4E2D7B5F1E0A11");
  auto add = read_live_stream_endpoints_args(endpoints, id, Op::AddEndpoints);
  auto remove = read_live_stream_endpoints_args(endpoints, id, Op::RemoveEndpoints);
  ASSERT_TRUE(add.ok());
  ASSERT_TRUE(remove.ok());
  EXPECT_EQ(add.value().operation, Op::AddEndpoints);
  EXPECT_EQ(remove.value().operation, Op::RemoveEndpoints);
  EXPECT_EQ(add.value().endpoints, remove.value().endpoints);
  ASSERT_TRUE(add.value().stream_id);
  EXPECT_EQ(add.value().stream_id->to_string(), kPeer);  // read in any form, kept lower-case
}

// Absence is not treated alike everywhere. Recording start keeps no properties, whereas
// transcription start fills in an empty JSON object.
TEST(CommandArgsTest, AbsentOptionalArgumentsStayAbsent) {
  auto start = read_start_recording_args(std::nullopt);
  ASSERT_TRUE(start.ok());
  EXPECT_FALSE(start.value().properties);
  auto stop = read_stop_recording_args(std::nullopt);
  ASSERT_TRUE(stop.ok());
  EXPECT_FALSE(stop.value().stream_id);
  auto transcription = read_start_transcription_args(std::nullopt);
  ASSERT_TRUE(transcription.ok());
  ASSERT_TRUE(transcription.value().properties);
  EXPECT_EQ(transcription.value().properties->to_json(), nlohmann::json::object());
  auto update = read_update_transcription_args(std::nullopt, Opt("instance-1"));
  ASSERT_TRUE(update.ok());
  EXPECT_FALSE(update.value().participants);
  EXPECT_EQ(update.value().instance_id, "instance-1");
  // An empty list differs from no list: "[]" yields a participants value that is present and
  // empty, while std::nullopt above leaves it unset.
  auto empty = read_update_transcription_args(Opt("[]"), std::nullopt);
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty.value().participants);
  EXPECT_TRUE(empty.value().participants->empty());
}

// Covers both ways a stream key could reach a log: the argument text itself, and reader errors
// that quote it.
TEST(CommandArgsTest, StreamingArgumentsAreLoggedWithoutStreamKeys) {
  // One JSON text in two adjacent literals. The second URL adds an upper-case scheme, a user and
  // password, and a query, so redaction cannot rely on the plain form of the first.
  const Opt props(
      R"({"endpoints":{"preset":"rtmpUrls","rtmpUrls":["rtmp://a.test/live/SECRETKEY",)"
      R"("RTMPS://u:p@b.test/app/OTHERKEY?x=1"]},"streamingSettings":{"layout":{"preset":"default"}}})");
  const std::string logged = *redacted_streaming_text(props);
  EXPECT_EQ(logged.find("SECRETKEY"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("OTHERKEY"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("u:p"), std::string::npos) << logged;
  // The host name must survive, otherwise blanking the whole text would satisfy the checks above.
  EXPECT_NE(logged.find("a.test"), std::string::npos) << logged;
  // This text is not JSON, so it is replaced as a whole rather than searched for URLs.
  EXPECT_EQ(*redacted_streaming_text(Opt("rtmp://x/y/KEY")), "<unreadable>");
  // The reader's errors quote what they refused.
  for (const char* text :
       {R"({"endpoints":{"preset":"rtmpUrls","rtmpUrls":"rtmp://a.test/live/SECRETKEY"}})",
        R"({"endpoints":{"preset":"RTMPS://a.test/live/SECRETKEY"}})"}) {
    SCOPED_TRACE(text);
    // The first text has a string where a list belongs, the second a URL as its preset. Both are
    // refused, and the error may show the address up to "live/" but not the key after it.
    auto refused = read_start_live_stream_args(Opt(text));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().find("SECRETKEY"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("a.test/live/"), std::string::npos) << refused.error();
  }
  auto endpoints = read_live_stream_endpoints_args(
      Opt(R"({"preset":"rtmp://a.test/x/SECRETKEY"})"), std::nullopt,
      api_settings::UpdateLiveStreamingEndpointsOperation::AddEndpoints);
  ASSERT_FALSE(endpoints.ok());
  EXPECT_EQ(endpoints.error().find("SECRETKEY"), std::string::npos) << endpoints.error();
  // The word rtmp without a URL after it must leave the text untouched.
  EXPECT_EQ(redact_stream_urls_in_text("no urls, rtmp alone"), "no urls, rtmp alone");
  EXPECT_FALSE(redacted_streaming_text(std::nullopt));
}

}  // namespace
}  // namespace ploxa::native::ffi

namespace ploxa::native::ffi {
namespace {

namespace errors = common_utils::errors;

// What a command answers for each answer of the call manager.
TEST(CommandArgsTest, CallManagerAnswersBecomeCompletions) {
  using Recording = errors::Result<api_settings::StreamId, errors::RecordingError>;
  using Remote = errors::Result<call_manager::Unit, errors::RemoteParticipantsError>;
  // Calling value() directly is fine here because kPeer is a well-formed UUID.
  const auto stream = api_settings::StreamId::from_str(kPeer).value();
  const errors::RecordingError none_in_progress(errors::RecordingErrorCases::State{
      errors::RecordingStateError(errors::RecordingStateErrorCases::NoRecordingInProgress{})});
  // The error handed to AnswerWithoutValueOr below, to be used when the call manager gives no
  // answer.
  const errors::CallError remote_interrupted(
      errors::RemoteParticipantsError(errors::OperationInterrupted{}));
  struct Row {
    const char* label;
    CommandAnswer answer;
    std::string error;  // empty: success
    // Set only where the success carries an id. Success without a value must stay std::nullopt,
    // not JSON null.
    std::optional<nlohmann::json> value;
  };
  // A cancelled answer gives a bare "OperationInterrupted" through kAnswerWithId, which has no
  // domain to add. AnswerWithoutValueOr carries its own error, so the same situation reads
  // "RemoteParticipants(OperationInterrupted)".
  const std::vector<Row> rows = {
      {"a started recording's id",
       kAnswerWithId(call_manager::Answer<Recording>(Recording(stream))), "",
       nlohmann::json(kPeer)},
      {"the handler's error in its domain",
       kAnswerWithId(call_manager::Answer<Recording>(Recording(errors::fail(none_in_progress)))),
       "Recording(State(NoRecordingInProgress))", std::nullopt},
      {"no answer", kAnswerWithId(call_manager::cancelled<Recording>()), "OperationInterrupted",
       std::nullopt},
      {"no answer in the command's domain",
       AnswerWithoutValueOr{remote_interrupted}(call_manager::cancelled<Remote>()),
       "RemoteParticipants(OperationInterrupted)", std::nullopt},
      {"success without a value",
       kAnswerWithId(call_manager::Answer<Remote>(Remote(call_manager::Unit{}))), "", std::nullopt},
      {"a subscription failure",
       subscription_failure(call_manager::state::SubscriptionError::plain(
           call_manager::state::SubscriptionError::Kind::OperationInterrupted)),
       "Subscription(OperationInterrupted)", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // ok and error must agree: success exactly when the error text is empty.
    EXPECT_EQ(row.answer.ok, row.error.empty());
    EXPECT_EQ(row.answer.error, row.error);
    EXPECT_EQ(row.answer.value, row.value);
  }
}

}  // namespace
}  // namespace ploxa::native::ffi
