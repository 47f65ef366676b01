/*
 * Pins down how room-state updates are read: which "action" text selects which variant, which
 * members it needs, and the exact text of a failure. The table-driven tests go through run, which
 * reads an input as RoomStateUpdateMsg and compares the resulting text with the expected one.
 * Inputs and expected texts are written with short placeholders that msg replaces with real ids.
 * One test works differently: it walks the reader's own tag table and checks the selected variant
 * directly. Parsed and buffered reading differ in whether a number may serve as the tag.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "test_util.h"

namespace ploxa::soup::messages::testing {
namespace {

using wire_json::ReadMode;

// {"action": tag} plus members; `{S}` stands for the stream id, `{A}` for a participant.
std::string msg(std::string_view body) {
  std::string out(body);
  // Pairs each placeholder with its id. The braces are part of the placeholder, so a plain S or A
  // in the text is left alone.
  for (auto [from, to] :
       {std::pair{std::string_view("{S}"), kStream}, std::pair{std::string_view("{A}"), kPeerA}}) {
    // Searches from the start after each replacement until no placeholder is left, so repeated
    // ones are covered. This ends only because the ids put in do not contain the placeholder
    // themselves.
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from)) {
      out.replace(at, from.size(), to);
    }
  }
  return out;
}

// The input and expected texts are owned strings, because many rows build them at run time through
// msg; the label stays a pointer to a literal.
struct Case {
  const char* label;
  std::string input;
  std::string expected;
};

// Reads in Value mode unless told otherwise; the label goes into the trace so that a failure names
// its row.
void run(const std::vector<Case>& cases, ReadMode mode = ReadMode::Value) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Only the expected text is expanded here. An input with a placeholder must already have been
    // passed through msg in its row, or the reader would see the raw {S} and fail on it as an id.
    EXPECT_EQ(read_as<RoomStateUpdateMsg>(c.input, mode), msg(c.expected));
  }
}

// The 31 accepted texts as the unknown-tag error lists them, older spellings included. The error
// is compared as a whole, so both the order and the punctuation count, and a new tag must be added
// here at its place in the reader's list.
const std::string kAllTags =
    "`start-cloud-recording`, `stop-cloud-recording`, `cloud-recording-error`, "
    "`start-recording-raw-tracks`, `stop-recording-raw-tracks`, `raw-tracks-recording-error`, "
    "`start-live-streaming`, `start-rtmp-streaming`, `stop-live-streaming`, "
    "`stop-rtmp-streaming`, `live-streaming-updated`, `update-live-streaming`, "
    "`live-streaming-error`, `rtmp-streaming-error`, `live-streaming-warning`, "
    "`rtmp-streaming-warning`, `start-transcription`, `stop-transcription`, "
    "`update-transcription`, `transcription-error`, `dialout-connected`, `dialout-answered`, "
    "`dialout-stopped`, `dialout-error`, `dialout-warning`, `dialin-connected`, "
    "`dialin-ready`, `dialin-stopped`, `dialin-error`, `dialin-warning`, `sip-dtmf-event`";

TEST(RoomStateUpdateReader, Envelope) {
  // In array form the first element is the tag and the rest are the members, and lengths leave the
  // tag out. So a lone start-cloud-recording has length 0 where 4 are needed, and
  // stop-cloud-recording with two values has length 2 where 1 is expected. An empty array has no
  // tag at all and fails as the enum itself. Unknown members are ignored in an object, while a
  // surplus array element is an error.
  run({
      {"unknown extra members ignored",
       msg(R"({"action":"stop-cloud-recording","instanceId":"{S}","x":[1]})"),
       R"(StopCloudRecording { instance_id: "{S}" })"},
      {"tag compared case-sensitively", msg(R"({"action":"START-CLOUD-RECORDING"})"),
       "error: unknown variant `START-CLOUD-RECORDING`, expected one of " + kAllTags},
      {"no action", msg(R"({"instanceId":"{S}"})"), "error: missing field `action`"},
      {"numeric tag from a parsed value", msg(R"({"action":1,"instanceId":"{S}"})"),
       "error: invalid type: integer `1`, expected variant identifier"},
      {"null tag", R"({"action":null})",
       "error: invalid type: unit value, expected variant identifier"},
      {"array form", msg(R"(["stop-cloud-recording","{S}"])"),
       R"(StopCloudRecording { instance_id: "{S}" })"},
      {"array form, members short", R"(["start-cloud-recording"])",
       "error: invalid length 0, expected struct variant RoomStateUpdateMsg::StartCloudRecording "
       "with 4 elements"},
      {"array form, members long", msg(R"(["stop-cloud-recording","{S}",1])"),
       "error: invalid length 2, expected 1 element in sequence"},
      {"empty array", "[]",
       "error: invalid length 0, expected internally tagged enum RoomStateUpdateMsg"},
      {"a text", R"("start-cloud-recording")",
       "error: invalid type: string \"start-cloud-recording\", expected internally tagged enum "
       "RoomStateUpdateMsg"},
      {"null", "null",
       "error: invalid type: unit value, expected internally tagged enum RoomStateUpdateMsg"},
  });
}

// As the last alternative of a top-level message, the tag may be the variant's index.
TEST(RoomStateUpdateReader, BufferedAcceptsVariantIndex) {
  // The index counts variants from 0, not texts: sip-dtmf-event is the 31st text but belongs to
  // variant 25, the last of 26. So 25 is accepted and 26 is out of range. A negative number is
  // refused by type rather than by range. The same action 1 that selects StopCloudRecording here
  // is an error in the Envelope test, which reads in Value mode.
  run(
      {
          {"index 1", msg(R"({"action":1,"instanceId":"{S}"})"),
           R"(StopCloudRecording { instance_id: "{S}" })"},
          {"index 25",
           msg(R"({"action":25,"sessionId":"{A}","tone":"1","volume":3,"method":"auto"})"),
           R"(SipDtmfEvent { session_id: "{A}", tone: "1", volume: 3, method: "auto" })"},
          {"index past the end", R"({"action":26})",
           "error: invalid value: integer `26`, expected variant index 0 <= i < 26"},
          {"negative index", R"({"action":-1})",
           "error: invalid type: integer `-1`, expected variant identifier"},
          {"text still works", msg(R"({"action":"stop-rtmp-streaming","instanceId":"{S}"})"),
           R"(StopLiveStreaming { instance_id: "{S}" })"},
      },
      ReadMode::Buffered);
}

// Every one of the 31 texts selects its variant; the older texts select the same one.
TEST(RoomStateUpdateReader, EveryTagSelectsItsVariant) {
  // The position in this list is the variant's index, so the rows must keep the order of the
  // variant's alternatives. The first text is the expected variant name and the second holds
  // enough members for a successful read. The transcription rows without required members carry a
  // dummy "x":0, because the template below always puts a comma after the action and an empty text
  // would leave invalid JSON. The reader ignores x as an unknown member.
  const std::vector<std::pair<std::string, std::string>> members = {
      {"StartCloudRecording", R"("instanceId":"{S}","recordingId":"{S}")"},
      {"StopCloudRecording", R"("instanceId":"{S}")"},
      {"CloudRecordingError", R"("instanceId":"{S}","errorMsg":"e")"},
      {"StartRecordingRawTracks", R"("instanceId":"{S}","recordingId":"{S}")"},
      {"StopRecordingRawTracks", R"("instanceId":"{S}")"},
      {"RawTracksRecordingError", R"("message":"e")"},
      {"StartLiveStreaming", R"("instanceId":"{S}")"},
      {"StopLiveStreaming", R"("instanceId":"{S}")"},
      {"UpdateLiveStreaming", R"("instanceId":"{S}","state":"connected")"},
      {"LiveStreamingError", R"("instanceId":"{S}","message":"e")"},
      {"LiveStreamingWarning", R"("instanceId":"{S}","message":"e")"},
      {"StartTranscription", R"("x":0)"},
      {"StopTranscription", R"("x":0)"},
      {"UpdateTranscription", R"("x":0)"},
      {"TranscriptionError", R"("message":"e")"},
      {"DialoutConnected", R"("sessionId":"{A}")"},
      {"DialoutAnswered", R"("sessionId":"{A}")"},
      {"DialoutStopped", R"("sessionId":"{A}")"},
      {"DialoutError", R"("sessionId":"{A}","message":"e")"},
      {"DialoutWarning", R"("sessionId":"{A}","message":"e")"},
      {"DialinConnected", R"("sessionId":"{A}")"},
      {"DialinReady", R"("sipEndpoint":"sip:room@example.com")"},
      {"DialinStopped", R"("sessionId":"{A}")"},
      {"DialinError", R"("sessionId":"{A}","message":"e")"},
      {"DialinWarning", R"("sessionId":"{A}","message":"e")"},
      {"SipDtmfEvent", R"("sessionId":"{A}","tone":"1","volume":0,"method":"sip-info")"},
  };
  // The 26 variants have 31 texts because five of them, the live streaming ones, accept two each.
  // A changed table size stops the test here.
  ASSERT_EQ(kRoomStateTags.size(), 31u);
  for (const RoomStateTag& tag : kRoomStateTags) {
    SCOPED_TRACE(std::string(tag.text));
    // Guards the lookups in members below: a variant added without a row here fails the test
    // instead of reading past the end.
    ASSERT_LT(tag.variant, members.size());
    // Doubled braces are literal braces to fmt, while the two single pairs take the tag and the
    // members. The {S} and {A} inside the members are arguments, so fmt leaves them alone and msg
    // replaces them afterwards. For stop-rtmp-streaming, variant 7, this gives an object with that
    // action and an instanceId.
    auto r = wire_json::from_value<RoomStateUpdateMsg>(nlohmann::json::parse(
        msg(fmt::format(R"({{"action":"{}",{}}})", tag.text, members[tag.variant].second))));
    // Has to be an ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->value.index(), tag.variant);
    // Checks the name as well as the index, so two rows of members swapped by mistake are noticed.
    EXPECT_EQ(r->variant_name(), members[tag.variant].first);
    // The variant's own text is the first of its texts.
    for (const RoomStateTag& first : kRoomStateTags) {
      // Stops at the first entry with the same variant, since later ones are alternative
      // spellings. A message read from stop-rtmp-streaming must therefore report the same action
      // as one read from stop-live-streaming: the text it arrived with is not kept.
      if (first.variant == tag.variant) {
        EXPECT_EQ(r->action(), first.text);
        break;
      }
    }
  }
}

// The error members differ by variant. A cloud recording error accepts only errorMsg, so message
// alone counts as a missing field. A raw-tracks error accepts either key for the same member, so
// sending both is a duplicate even though the keys differ.
TEST(RoomStateUpdateReader, Recording) {
  // Array order belongs to the variant: a raw-tracks start takes the starter first, while its
  // object form may list members in any order. In "bob" the b is a valid hex digit, so the error
  // points at the o in position 2, counted from 1. A null starter or layout reads the same as a
  // missing one.
  run({
      {"cloud start, minimal",
       msg(R"({"action":"start-cloud-recording","instanceId":"{S}","recordingId":"{S}"})"),
       R"(StartCloudRecording { instance_id: "{S}", recording_id: "{S}", started_by: None, )"
       R"(layout: None })"},
      {"cloud start, null starter and layout",
       msg(R"({"action":"start-cloud-recording","instanceId":"{S}","recordingId":"{S}",)"
           R"("startedBy":null,"layout":null})"),
       R"(StartCloudRecording { instance_id: "{S}", recording_id: "{S}", started_by: None, )"
       R"(layout: None })"},
      {"cloud start with starter and layout",
       msg(R"({"action":"start-cloud-recording","instanceId":"{S}","recordingId":"{S}",)"
           R"("startedBy":"{A}","layout":{"preset":"active-participant"}})"),
       R"(StartCloudRecording { instance_id: "{S}", recording_id: "{S}", started_by: )"
       R"(Some("{A}"), layout: Some(Object {"preset": String("active-participant")}) })"},
      {"cloud start without recording id",
       msg(R"({"action":"start-cloud-recording","instanceId":"{S}"})"),
       "error: missing field `recordingId`"},
      {"cloud start with a bad starter",
       msg(R"({"action":"start-cloud-recording","instanceId":"{S}","recordingId":"{S}",)"
           R"("startedBy":"bob"})"),
       "error: UUID parsing failed: invalid character: found `o` at 2"},
      {"raw start ignores a layout",
       msg(R"({"action":"start-recording-raw-tracks","instanceId":"{S}","recordingId":"{S}",)"
           R"("layout":{"preset":"default"}})"),
       R"(StartRecordingRawTracks { started_by: None, instance_id: "{S}", recording_id: "{S}" })"},
      {"raw start in array form, starter first",
       msg(R"(["start-recording-raw-tracks","{A}","{S}","{S}"])"),
       R"(StartRecordingRawTracks { started_by: Some("{A}"), instance_id: "{S}", )"
       R"(recording_id: "{S}" })"},
      {"cloud error takes errorMsg",
       msg(R"({"action":"cloud-recording-error","errorMsg":"disk full","instanceId":"{S}"})"),
       R"(CloudRecordingError { error_msg: "disk full", instance_id: "{S}" })"},
      {"cloud error under message only",
       msg(R"({"action":"cloud-recording-error","message":"disk full","instanceId":"{S}"})"),
       "error: missing field `errorMsg`"},
      {"cloud error without instance", R"({"action":"cloud-recording-error","errorMsg":"x"})",
       "error: missing field `instanceId`"},
      {"raw error under message", R"({"action":"raw-tracks-recording-error","message":"m"})",
       R"(RawTracksRecordingError { message: "m" })"},
      {"raw error under errorMsg", R"({"action":"raw-tracks-recording-error","errorMsg":"m"})",
       R"(RawTracksRecordingError { message: "m" })"},
      {"raw error under both keys",
       R"({"action":"raw-tracks-recording-error","message":"m","errorMsg":"n"})",
       "error: duplicate field `message`"},
      {"raw error under neither", R"({"action":"raw-tracks-recording-error"})",
       "error: missing field `message`"},
      {"raw stop with a bad id", R"({"action":"stop-recording-raw-tracks","instanceId":"x"})",
       "error: UUID parsing failed: invalid character: found `x` at 1"},
  });
}

// The older rtmp texts select the same variants as the live-streaming ones, and the debug text
// shows the variant's name, not the text received. The error member may again come under message
// or errorMsg, but not both.
TEST(RoomStateUpdateReader, LiveStreaming) {
  // The state is a closed set: "connecting" is refused, and with two choices the message joins
  // them with "or" instead of "one of". An instanceId of 7 fails by type before its contents are
  // parsed as a UUID.
  run({
      {"older start text", msg(R"({"action":"start-rtmp-streaming","instanceId":"{S}"})"),
       R"(StartLiveStreaming { layout: None, started_by: None, instance_id: "{S}" })"},
      {"null layout and starter",
       msg(R"({"action":"start-live-streaming","instanceId":"{S}","layout":null,)"
           R"("startedBy":null})"),
       R"(StartLiveStreaming { layout: None, started_by: None, instance_id: "{S}" })"},
      {"state update",
       msg(R"({"action":"update-live-streaming","instanceId":"{S}","state":"interrupted"})"),
       R"(UpdateLiveStreaming { state: "interrupted", instance_id: "{S}" })"},
      {"unknown state",
       msg(R"({"action":"live-streaming-updated","instanceId":"{S}","state":"connecting"})"),
       "error: unknown variant `connecting`, expected `connected` or `interrupted`"},
      {"error under errorMsg",
       msg(R"({"action":"rtmp-streaming-error","errorMsg":"e","instanceId":"{S}"})"),
       R"(LiveStreamingError { message: "e", instance_id: "{S}" })"},
      {"error under both",
       msg(R"({"action":"live-streaming-error","errorMsg":"e",)"
           R"("message":"f","instanceId":"{S}"})"),
       "error: duplicate field `message`"},
      {"error under neither", msg(R"({"action":"live-streaming-error","instanceId":"{S}"})"),
       "error: missing field `message`"},
      {"error without instance", R"({"action":"live-streaming-error","message":"e"})",
       "error: missing field `instanceId`"},
      {"warning", msg(R"({"action":"rtmp-streaming-warning","message":"w","instanceId":"{S}"})"),
       R"(LiveStreamingWarning { message: "w", instance_id: "{S}" })"},
      {"stop with a bad id", R"({"action":"stop-live-streaming","instanceId":7})",
       "error: invalid type: integer `7`, expected a formatted UUID string"},
  });
}

// The updatedBy member is read differently by two variants. Stopping accepts a participant id or
// the text "error", and a number fits neither form. Updating accepts an id only, so "error" fails
// as a UUID at position 2: e is a hex digit, r is not.
TEST(RoomStateUpdateReader, Transcription) {
  // A start needs no members in object form, since a missing one reads as None. The array form has
  // no such leniency: one value after the tag gives length 1 where 6 are required. Giving errorMsg
  // and message together is a duplicate even when both hold the same text.
  run({
      {"start with nothing", R"({"action":"start-transcription"})",
       "StartTranscription { instance_id: None, transcript_id: None, language: None, model: "
       "None, tier: None, started_by: None }"},
      {"start with members",
       msg(R"({"action":"start-transcription","instanceId":"t-1","language":"en",)"
           R"("startedBy":"{A}"})"),
       R"(StartTranscription { instance_id: Some("t-1"), transcript_id: None, language: )"
       R"(Some("en"), model: None, tier: None, started_by: Some("{A}") })"},
      {"start with a bad starter", R"({"action":"start-transcription","startedBy":"x"})",
       "error: UUID parsing failed: invalid character: found `x` at 1"},
      {"start in array form, too short", R"(["start-transcription","t"])",
       "error: invalid length 1, expected struct variant RoomStateUpdateMsg::StartTranscription "
       "with 6 elements"},
      {"stop by a participant", msg(R"({"action":"stop-transcription","updatedBy":"{A}"})"),
       R"(StopTranscription { updated_by: Some("{A}") })"},
      {"stop by an error", R"({"action":"stop-transcription","updatedBy":"error"})",
       R"(StopTranscription { updated_by: Some("error") })"},
      {"stop by a number", R"({"action":"stop-transcription","updatedBy":3})",
       "error: data did not match any variant of untagged enum TranscriptionUpdatedBy"},
      {"stop by nobody", R"({"action":"stop-transcription"})",
       "StopTranscription { updated_by: None }"},
      {"update",
       msg(R"({"action":"update-transcription","instanceId":"t","participants":["{A}"],)"
           R"("updatedBy":"{A}"})"),
       R"(UpdateTranscription { instance_id: Some("t"), participants: Some(["{A}"]), )"
       R"(updated_by: Some("{A}") })"},
      {"update by plain text", R"({"action":"update-transcription","updatedBy":"error"})",
       "error: UUID parsing failed: invalid character: found `r` at 2"},
      {"update naming a non-participant",
       R"({"action":"update-transcription","participants":["x"]})",
       "error: UUID parsing failed: invalid character: found `x` at 1"},
      {"error under errorMsg", R"({"action":"transcription-error","errorMsg":"e"})",
       R"(TranscriptionError { message: "e" })"},
      {"error under both", R"({"action":"transcription-error","errorMsg":"e","message":"e"})",
       "error: duplicate field `message`"},
      {"error under neither", R"({"action":"transcription-error"})",
       "error: missing field `message`"},
  });
}

// Besides required members and ids, these cases cover values hidden in the debug text: the SIP
// endpoint and the SIP caller appear as "<redacted>", while the display name and the headers are
// shown as received.
TEST(RoomStateUpdateReader, DialAndSip) {
  // The volume must fit an unsigned 32-bit integer: 4294967295 is the largest accepted value and
  // 4294967296 is refused. Both -1 and the too large number are invalid values, while 1.5 is an
  // invalid type. A stopped dial-out has an optional message without the errorMsg alternative, so
  // errorMsg is ignored there as an unknown member and message stays None. Nulls inside the SIP
  // headers are kept, unlike a null optional member, which becomes None.
  run({
      {"dial-out error under errorMsg",
       msg(R"({"action":"dialout-error","sessionId":"{A}","errorMsg":"busy"})"),
       R"(DialoutError { session_id: "{A}", action_trace_id: None, message: "busy" })"},
      {"dial-out error under both",
       msg(R"({"action":"dialout-error","sessionId":"{A}","errorMsg":"b","message":"b"})"),
       "error: duplicate field `message`"},
      {"dial-out error under neither", msg(R"({"action":"dialout-error","sessionId":"{A}"})"),
       "error: missing field `message`"},
      {"dial-out stopped, minimal", msg(R"({"action":"dialout-stopped","sessionId":"{A}"})"),
       R"(DialoutStopped { session_id: "{A}", action_trace_id: None, message: None })"},
      {"dial-out stopped takes no errorMsg",
       msg(R"({"action":"dialout-stopped","sessionId":"{A}","errorMsg":"x"})"),
       R"(DialoutStopped { session_id: "{A}", action_trace_id: None, message: None })"},
      {"dial-out connected without session", R"({"action":"dialout-connected"})",
       "error: missing field `sessionId`"},
      {"dial-out answered with trace",
       msg(R"({"action":"dialout-answered","sessionId":"{A}","actionTraceId":"tr"})"),
       R"(DialoutAnswered { session_id: "{A}", action_trace_id: Some("tr") })"},
      {"dial-in warning", msg(R"({"action":"dialin-warning","sessionId":"{A}","message":"w"})"),
       R"(DialinWarning { session_id: "{A}", action_trace_id: None, message: "w" })"},
      {"dial-in ready ignores a session id",
       msg(R"({"action":"dialin-ready","sipEndpoint":"sip:room@example.com","sessionId":"{A}"})"),
       R"(DialinReady { sip_endpoint: "<redacted>" })"},
      {"dial-in connected: headers kept as received, caller hidden",
       msg(R"({"action":"dialin-connected","sessionId":"{A}","sipFrom":"sip:+1555@carrier",)"
           R"("displayName":"Bob","sipHeaders":{"X-A":{"n":[1,null]},"X-B":null,"X-C":2.5}})"),
       R"(DialinConnected { session_id: "{A}", action_trace_id: None, sip_from: )"
       R"(Some("<redacted>"), display_name: Some("Bob"), sip_headers: Some(Object {"X-A": )"
       R"(Object {"n": Array [Number(1), Null]}, "X-B": Null, "X-C": Number(2.5)}) })"},
      {"dial-in stopped", msg(R"({"action":"dialin-stopped","sessionId":"{A}"})"),
       R"(DialinStopped { session_id: "{A}", action_trace_id: None, sip_from: None, )"
       R"(sip_headers: None })"},
      {"DTMF",
       msg(R"({"action":"sip-dtmf-event","sessionId":"{A}","tone":"#","volume":)"
           R"(4294967295,"method":"telephone-event"})"),
       R"(SipDtmfEvent { session_id: "{A}", tone: "#", volume: 4294967295, method: )"
       R"("telephone-event" })"},
      {"DTMF volume negative",
       msg(R"({"action":"sip-dtmf-event","sessionId":"{A}","tone":"1","volume":-1,)"
           R"("method":"auto"})"),
       "error: invalid value: integer `-1`, expected u32"},
      {"DTMF volume fractional",
       msg(R"({"action":"sip-dtmf-event","sessionId":"{A}","tone":"1","volume":1.5,)"
           R"("method":"auto"})"),
       "error: invalid type: floating point `1.5`, expected u32"},
      {"DTMF volume too large",
       msg(R"({"action":"sip-dtmf-event","sessionId":"{A}","tone":"1","volume":4294967296,)"
           R"("method":"auto"})"),
       "error: invalid value: integer `4294967296`, expected u32"},
      {"DTMF unknown method",
       msg(R"({"action":"sip-dtmf-event","sessionId":"{A}","tone":"1","volume":1,)"
           R"("method":"inband"})"),
       "error: unknown variant `inband`, expected one of `sip-info`, `telephone-event`, `auto`"},
      {"DTMF without method",
       msg(R"({"action":"sip-dtmf-event","sessionId":"{A}","tone":"1",)"
           R"("volume":1})"),
       "error: missing field `method`"},
      {"DTMF without tone",
       msg(R"({"action":"sip-dtmf-event","sessionId":"{A}","volume":1,"method":"auto"})"),
       "error: missing field `tone`"},
  });
}

}  // namespace
}  // namespace ploxa::soup::messages::testing
