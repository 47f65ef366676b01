/*
 * Checks how the command settings for live streams, recordings, transcription and dial-out are
 * read from JSON, written back and shown in diagnostics. Most tests walk a table of inputs, each
 * with its expected written form, kind or error text, and use SCOPED_TRACE to name the failing
 * row. read_error serves the tests that care about messages, while others call try_from directly.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "ploxa/api_settings/api_settings.h"
#include "ploxa/core_types/id_json.h"

namespace ploxa::api_settings {
namespace {

using nlohmann::json;
namespace wj = wire_json;

// Returns "ok" for a successful read and the error text otherwise, so one string column can hold
// both outcomes. The text must itself be valid JSON, because json::parse throws on malformed input
// before the reader runs.
template <class T>
std::string read_error(const char* text) {
  auto r = wj::from_value<T>(json::parse(text));
  return r.ok() ? "ok" : r.error().to_string();
}

// The second row shows that the preset decides which list is read: with preconfigured, the wrongly
// typed rtmpUrls is ignored. Nulls in the optional fields and a layout of 5 pass as well. In the
// last row the endpoints are valid though empty, so the error comes from forceNew.
TEST(LiveStreamPropertiesTest, ReaderErrors) {
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {R"({"endpoints":{"preset":"rtmpUrls","rtmpUrls":["rtmp://a","rtmp://b"]}})", "ok"},
      {R"({"endpoints":{"preset":"preconfigured","preConfiguredEndpoints":["a"],"rtmpUrls":[1]},
           "streamId":null,"forceNew":null,"layout":5})",
       "ok"},
      {R"({"endpoints":null})",
       "invalid type: unit value, expected internally tagged enum PloxaLiveStreamEndpoints"},
      {R"({"forceNew":true})", "missing field `endpoints`"},
      {R"({"endpoints":{"rtmpUrls":["x"]}})", "missing field `preset`"},
      {R"({"endpoints":{"preset":"rtmpUrls"}})", "missing field `rtmpUrls`"},
      {R"({"endpoints":{"preset":"rtmp","rtmpUrls":["x"]}})",
       "unknown variant `rtmp`, expected one of `ploxa-pre-configured-endpoints`, "
       "`preconfigured`, `ploxa-rtmp-url-endpoints`, `rtmpUrls`"},
      {R"({"endpoints":{"preset":"rtmpUrls","rtmpUrls":[]},"forceNew":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Text positions aside, the reader's message is the one the host sees.
    std::string got = read_error<PloxaStartLiveStreamProperties>(c.input);
    // Compares as many characters as the expectation has, so text after it is ignored. substr
    // accepts a length beyond the end, so a message that is too short shows up as a mismatch and
    // not as an exception.
    EXPECT_EQ(got.substr(0, std::string(c.message).size()), c.message);
  }
}

// Redaction hides the last path segment and keeps the host and the path before it, so a diagnostic
// still shows where the stream goes. Both halves are checked, since dropping the whole URL would
// pass the first check alone.
TEST(LiveStreamPropertiesTest, RtmpUrlsAreRedactedInDiagnostics) {
  auto props = wj::from_text<PloxaStartLiveStreamProperties>(
      R"({"endpoints":{"preset":"rtmpUrls","rtmpUrls":["rtmp://host/live/secret-key"]}})");
  ASSERT_TRUE(props.ok());
  std::string debug = debug_string(props->endpoints);
  EXPECT_EQ(debug.find("secret-key"), std::string::npos) << debug;
  EXPECT_NE(debug.find("rtmp://host/live/"), std::string::npos) << debug;
  EXPECT_EQ(to_json(PloxaLiveStreamEndpoint{"main"}), json::parse(R"({"endpoint":"main"})"));
}

TEST(LiveStreamPropertiesTest, StatesStatusAndErrors) {
  // States can be read by index: 1 is Interrupted, and 2 is just past the two variants.
  EXPECT_EQ(wj::from_value<LiveStreamState>(json(1)).value(), LiveStreamState::Interrupted);
  EXPECT_EQ(read_error<LiveStreamState>("2"),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  // State names are case-sensitive. rfind with position 0 can match at the start alone, so this is
  // a prefix test that leaves the list of expected names out.
  EXPECT_EQ(read_error<LiveStreamState>(R"("Connected")").rfind("unknown variant `Connected`", 0),
            0u);
  auto id = StreamId::from_str("11111111-1111-4111-8111-111111111111").value();
  // Absent optional fields are left out of the host form and not written as null.
  EXPECT_EQ(as_user_facing(LiveStreamStatus{id, std::nullopt, std::nullopt}),
            json::parse(R"({"streamId":"11111111-1111-4111-8111-111111111111"})"));
  EXPECT_EQ(as_user_facing(LiveStreamUpdate{id, LiveStreamState::Interrupted})["state"],
            "interrupted");
  EXPECT_EQ((LiveStreamPropertiesError{LiveStreamPropertiesError::Kind::ReservedStreamId, id}
                 .to_string()),
            "11111111-1111-4111-8111-111111111111 is a reserved streamId");
  EXPECT_EQ(LiveStreamPropertiesError{LiveStreamPropertiesError::Kind::Stream}.to_string(),
            "Stream error");
}

TEST(RecordingPropertiesTest, ReadersAndHostForm) {
  // The bad streamId passes because the reader takes the id from instanceId and ignores the other
  // key; the next check shows the same text failing under instanceId.
  EXPECT_EQ(read_error<PloxaStartRecordingProperties>(
                R"({"instanceId":null,"forceNew":null,"streamingSettings":null,"streamId":"x"})"),
            "ok");
  EXPECT_NE(read_error<PloxaStartRecordingProperties>(R"({"instanceId":"x"})"), "ok");
  // A missing id and a null id are separate errors.
  EXPECT_EQ(read_error<RecordingStatus>("{}"), "missing field `instanceId`");
  EXPECT_EQ(read_error<RecordingStatus>(R"({"instanceId":null})"),
            "invalid type: unit value, expected a formatted UUID string");
  auto status = wj::from_value<RecordingStatus>(json::parse(R"({
      "instanceId":"11111111-1111-4111-8111-111111111111",
      "recordingId":"22222222-2222-4222-8222-222222222222",
      "startedBy":"33333333-3333-4333-8333-333333333333","layout":{"preset":"audio-only"}})"));
  ASSERT_TRUE(status.ok()) << status.error().to_string();
  // The id is read as instanceId and written as streamId; the other fields keep their names.
  EXPECT_EQ(as_user_facing(*status), json::parse(R"({
      "streamId":"11111111-1111-4111-8111-111111111111",
      "recordingId":"22222222-2222-4222-8222-222222222222",
      "startedBy":"33333333-3333-4333-8333-333333333333","layout":{"preset":"audio-only"}})"));
  // An empty object is a valid state with no streams, but a key that is not a UUID is refused.
  EXPECT_EQ(wj::from_value<CloudRecordingState>(json::object())->by_stream.size(), 0u);
  EXPECT_NE(read_error<CloudRecordingState>(R"({"nope":{"instanceId":"x"}})"), "ok");
  EXPECT_EQ((RecordingPropertiesError{RecordingPropertiesError::Kind::CallClientError, {}, "boom"}
                 .to_string()),
            "boom");
}

// Stream ids that were no UUID failed with the UUID parser's bare text, unlike participant ids.
TEST(StreamIdTest, ReadingFailsInTheWordsOfParticipantIds) {
  // The participant id's error serves as the reference, so the rows are compared with its full
  // wording while the test spells out just the prefix.
  const auto peer = wj::from_value<core_types::PeerId>(json("nope"));
  ASSERT_FALSE(peer.ok());
  const std::string words = peer.error().to_string();
  ASSERT_TRUE(words.starts_with("UUID parsing failed: ")) << words;
  // The fields own their text because read_error returns a temporary string; a const char* into it
  // would dangle once the row was built.
  struct Row {
    std::string label;
    std::string error;
  };
  // In the last row the inner instanceId is a valid UUID, so the error can come from the key
  // alone.
  const std::vector<Row> rows = {
      {"a stream id", read_error<StreamId>(R"("nope")")},
      {"a recording's stream id", read_error<RecordingStatus>(R"({"instanceId":"nope"})")},
      {"a recording state's key",
       read_error<CloudRecordingState>(
           R"({"nope":{"instanceId":"11111111-1111-4111-8111-111111111111"}})")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.error, words);
  }
}

// The rows cover the edges of each field. The camelCase profanityFilter is dropped while
// profanity_filter is kept, and a null language is left out. 4294967295, the largest unsigned
// 32-bit value, is accepted for endpointing and one more is refused. A redact list may hold
// strings or booleans but not both.
TEST(TranscriptionPropertiesTest, ReadersAndForms) {
  struct Case {
    const char* input;
    const char* outcome;  // the written form, or the error
  } cases[] = {
      {"[]", "Transcription settings is not an object"},
      {R"({"language":"en","punctuate":true,"profanity_filter":false,"profanityFilter":true})",
       R"({"language":"en","profanity_filter":false,"punctuate":true})"},
      {R"({"language":null})", "{}"},
      {R"({"redact":["pci","ssn"],"endpointing":4294967295,"extra":{}})",
       R"({"endpointing":4294967295,"extra":{},"redact":["pci","ssn"]})"},
      {R"({"redact":[true],"endpointing":false})", R"({"endpointing":false,"redact":[true]})"},
      {R"({"redact":["pci",true]})",
       "data did not match any variant of untagged enum TranscriptionRedact"},
      {R"({"endpointing":4294967296})",
       "data did not match any variant of untagged enum TranscriptionEndpointing"},
      {R"({"extra":[]})", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = PloxaStartTranscriptionProperties::try_from(json::parse(c.input));
    if (r.ok()) {
      // Parsing and dumping the expectation evens out spacing and key order. If a row that expects
      // an error is read successfully, its message is not JSON, so the parse throws and the test
      // fails.
      EXPECT_EQ(r->to_json().dump(), json::parse(c.outcome).dump());
    } else {
      EXPECT_EQ(r.error().message, c.outcome);
    }
  }
  // Text that is not a UUID is kept as a string, while a UUID becomes a PeerId, even with an
  // upper-case digit.
  auto by = wj::from_value<TranscriptionUpdatedBy>(json("dial-in"));
  EXPECT_EQ(std::get<std::string>(by->value), "dial-in");
  EXPECT_TRUE(std::holds_alternative<core_types::PeerId>(
      wj::from_value<TranscriptionUpdatedBy>(json("11111111-1111-4111-8111-11111111111A"))->value));
  EXPECT_EQ(as_user_facing(*wj::from_value<TranscriptionStatus>(json::object())), json::object());
}

// A sipUri makes the request SIP even beside a phone number, as the first row shows. The wait
// accepts 4294967295 and refuses -1, so it behaves as an unsigned 32-bit value. An object with
// neither address gets the general no-variant error, while null is turned away earlier as not an
// object.
TEST(DialoutPropertiesTest, SipOrPhone) {
  struct Case {
    const char* input;
    const char* outcome;  // "Sip", "Phone", or the error
  } cases[] = {
      {R"({"sipUri":"sip:a","phoneNumber":"+1"})", "Sip"},
      {R"({"phoneNumber":"+1","video":true,"provider":"ploxa"})", "Phone"},
      {R"({"phoneNumber":"+1","waitBeforeExtensionDialSec":4294967295})", "Phone"},
      {R"({"phoneNumber":"+1","waitBeforeExtensionDialSec":-1})",
       "data did not match any variant of untagged enum PloxaStartDialoutProperties"},
      {"{}", "data did not match any variant of untagged enum PloxaStartDialoutProperties"},
      {"null", "Dialout settings is not an object"},
      // A SIP request that fails to read reported its reason and was never dialled as a phone.
      {R"({"sipUri":"sip:a","video":"yes","phoneNumber":"+1"})",
       "Invalid SIP dial-out settings: invalid type: string \"yes\", expected a boolean"},
      {R"({"sipUri":"sip:a","codecs":{"audio":["opus"]}})",
       "Invalid SIP dial-out settings: unknown variant `opus`, expected one of `PCMU`, `OPUS`, "
       "`G722`, `PCMA`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = PloxaStartDialoutProperties::try_from(json::parse(c.input));
    EXPECT_EQ(r.ok() ? (r->is_sip() ? "Sip" : "Phone") : r.error().message, c.outcome);
  }
  // Codecs can be given by index or by name: 1 is OPUS, the second of PCMU, OPUS, G722 and PCMA.
  // The written form holds the name and drops the phone number, which a SIP request does not use.
  auto sip = PloxaStartDialoutProperties::try_from(
      json::parse(R"({"sipUri":"sip:a","phoneNumber":"+1","codecs":{"audio":[1,"PCMA"]}})"));
  EXPECT_EQ(sip->to_json(),
            json::parse(R"({"sipUri":"sip:a","codecs":{"audio":["OPUS","PCMA"]}})"));
}

// The diagnostic form of a dial-out showed the number and SIP address dialled in clear.
TEST(DialoutPropertiesTest, DiagnosticFormHidesWhomItDials) {
  for (const char* input :
       {R"({"sipUri":"sip:alice@example.com","displayName":"A"})",
        R"({"phoneNumber":"+15551234","callerId":"+15550000","extension":"77"})"}) {
    SCOPED_TRACE(input);
    std::string debug = PloxaStartDialoutProperties::try_from(json::parse(input))->debug_string();
    // The searched numbers omit the leading +1, so a form that masked the start and left the rest
    // readable would still be caught. 77 is the extension, which has to be hidden too.
    for (const char* secret : {"alice", "5551234", "5550000", "77"}) {
      EXPECT_EQ(debug.find(secret), std::string::npos) << debug;
    }
    // The marker shows that the fields were replaced; an empty diagnostic would pass the searches
    // above.
    EXPECT_NE(debug.find("<redacted>"), std::string::npos) << debug;
  }
}

// The DTMF settings are read from an object or from an array in field order. The array needs its
// four elements, so ["s","12",null,null] passes and ["s","12"] fails with its length. The method
// has to be a name in the exact case; unlike a codec, it cannot be given as an index.
TEST(DialoutPropertiesTest, DtmfAndSipTransfer) {
  struct Case {
    const char* input;
    const char* outcome;
  } cases[] = {
      {R"({"sessionId":"s","tones":"12","method":null})", R"({"sessionId":"s","tones":"12"})"},
      {R"(["s","12",null,null])", R"({"sessionId":"s","tones":"12"})"},
      {R"({"sessionId":"s","tones":"1","method":"AUTO"})",
       "unknown variant `AUTO`, expected one of `sip-info`, `telephone-event`, `auto`"},
      {R"({"sessionId":"s","tones":"1","method":0})",
       "invalid type: integer `0`, expected string or map"},
      {R"(["s","12"])",
       "invalid length 2, expected struct PloxaDialoutSendDtmfProperties with 4 elements"},
      {R"({"tones":"1"})", "missing field `sessionId`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = PloxaDialoutSendDtmfProperties::try_from(json::parse(c.input));
    // The expectation is parsed and dumped on success, to even out its formatting, and compared as
    // plain text on failure.
    EXPECT_EQ(r.ok() ? r->to_json().dump() : r.error().message,
              r.ok() ? json::parse(c.outcome).dump() : c.outcome);
  }
  auto transfer = PloxaSipCallTransferProperties::try_from(
      json::parse(R"({"sessionId":"s","toEndPoint":"sip:b"})"));
  // An absent callerId is written as an explicit null here, whereas the DTMF form leaves its unset
  // method out.
  EXPECT_EQ(transfer->to_json(),
            json::parse(R"({"sessionId":"s","toEndPoint":"sip:b","callerId":null})"));
  EXPECT_EQ(
      PloxaSipCallTransferProperties::try_from(json::parse(R"({"sessionId":"s"})")).error().message,
      "missing field `toEndPoint`");
}

}  // namespace
}  // namespace ploxa::api_settings
