/*
 * Pins the two renderings of the error types: text() for users and diagnostic() for logs, which
 * spells out the nesting of variants. One table of errors drives the tests of both forms, and
 * smaller tables cover HTTP and URL errors. The remaining tests check how a boxed error is
 * inspected, which conversions into CallError compile, and how Result carries a value or an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "ploxa/common_utils/errors/call_error.h"
#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/errors/url_parse_error.h"

namespace ploxa::common_utils::errors {
namespace {

// A foreign error type, as the signalling layer would define one.
struct FakeSignallingError {
  // These two methods are the whole interface the tests give a foreign error; it shares no base
  // class with the library's own errors.
  std::string text() const { return "Timed out waiting for response"; }
  std::string diagnostic() const { return "ResponseReceiveTimeout"; }
};

// One expectation: the error to render and the exact strings that text() and diagnostic() must
// return. The label goes into the failure trace.
struct Row {
  std::string label;
  // Held as CallError, so building a row also exercises the conversion from a domain error such as
  // SipError into the matching variant.
  CallError error;
  std::string text;
  std::string diagnostic;
};

// The message feeds text(), while the second argument is what diagnostic() prints, unquoted. With
// the message alone, the diagnostic form is the message in quotes, as the serialisation row shows.
HttpError failed_get() {
  return HttpError::Get{BoxedError::message("connection refused", "Connect(Refused)")};
}

// Wrapping adds a level to the diagnostic form but not necessarily to the text. The first row
// nests five levels deep in its diagnostic, yet its text begins at "Failed to fetch room
// information".
std::vector<Row> rows() {
  // Some rows pin exceptions to the pattern. The audio level domain prints as "AudioLevelError",
  // not under its type's name; the invalid string shows position 7 in the diagnostic form alone;
  // and the local stream text embeds the inner error's diagnostic form, so "denied" appears in
  // neither string.
  return {
      {"room fetch failed through connection",
       ConnectionError(ConnectionError::Api{
           ApiError::RoomLookup{RoomLookupError::RoomInfoFetchFailed{failed_get()}}}),
       "Failed to fetch room information: GET failed: connection refused",
       "Connection(Api(RoomLookup(RoomInfoFetchFailed(Get(Connect(Refused))))))"},
      {"track name in use through publishing",
       PublishingError(PublishingError::Inputs{InputsError::TrackNameAlreadyInUse{"mic2"}}),
       "Track name 'mic2' is already in use",
       "Publishing(Inputs(TrackNameAlreadyInUse(\"mic2\")))"},
      {"publishing interrupted", PublishingError(PublishingError::OperationInterrupted{}),
       "Operation interrupted", "Publishing(OperationInterrupted)"},
      {"no SIP call, no prefix", SipError(SipError::State{SipStateError::NoSipCallInProgress{}}),
       "No SIP call in progress", "Sip(State(NoSipCallInProgress))"},
      {"not in a call", ConnectionError(ConnectionError::CallState{CallStateError::NotInACall{}}),
       "Not in a call", "Connection(CallState(NotInACall))"},
      {"already in a call",
       CallConfigError(CallConfigError::CallState{CallStateError::AlreadyInCall{}}),
       "Client already in a call, leave the current one before joining a new one",
       "CallConfig(CallState(AlreadyInCall))"},
      {"invalid string hides the position",
       DeviceError(DeviceError::Ffi{FfiError::InvalidString{7, std::nullopt}}), "Invalid string",
       "Device(Ffi(InvalidString(Utf8Error { valid_up_to: 7, error_len: None })))"},
      {"null pointer", DeviceError(DeviceError::Ffi{FfiError::UnexpectedNullPointer{}}),
       "Unexpected null pointer", "Device(Ffi(UnexpectedNullPointer))"},
      {"live stream plural text",
       LiveStreamError(
           LiveStreamError::State{LiveStreamStateError::MultipleLiveStreamInProgress{}}),
       "Multiple live streams in progress", "LiveStream(State(MultipleLiveStreamInProgress))"},
      {"recording lookup",
       RecordingError(RecordingError::State{RecordingStateError::NoRecordingInProgress{}}),
       "No recording in progress", "Recording(State(NoRecordingInProgress))"},
      {"audio level observer",
       AudioLevelObserverError(AudioLevelObserverError::AudioLevelObserverAlreadyInProgress{}),
       "Audio level observer already in progress",
       "AudioLevelError(AudioLevelObserverAlreadyInProgress)"},
      {"call interrupted", CallError::OperationInterrupted{}, "Operation interrupted",
       "OperationInterrupted"},
      {"invalid meeting token", PermissionsError(PermissionsError::InvalidMeetingToken{}),
       "You do not have access to this room", "Permissions(InvalidMeetingToken)"},
      {"not allowed",
       RemoteParticipantsError(
           RemoteParticipantsError::Permissions{PermissionsError::NotAllowed{}}),
       "You might not have the necessary permissions",
       "RemoteParticipants(Permissions(NotAllowed))"},
      {"foreign signalling error keeps its text",
       AppMessageError(AppMessageError::Signalling{FakeSignallingError{}}),
       "Timed out waiting for response", "AppMessage(Signalling(ResponseReceiveTimeout))"},
      {"serialisation failure",
       CallConfigError(CallConfigError::Api{
           ApiError::JSONSerialization{BoxedError::message("key must be a string")}}),
       "Failed to serialize: key must be a string",
       "CallConfig(Api(JSONSerialization(\"key must be a string\")))"},
      {"local stream shows the media error's diagnostic form",
       InputsError(InputsError::Stream{StreamError::LocalStream{
           BoxedError::message("denied", "MediaStreamError { name: \"NotAllowedError\" }")}}),
       "Failed to start local camera stream: MediaStreamError { name: \"NotAllowedError\" }",
       "Inputs(Stream(LocalStream(MediaStreamError { name: \"NotAllowedError\" })))"},
      {"custom stream",
       InputsError(InputsError::Stream{
           StreamError::SetCustomStreamFailed{BoxedError::message("no transport")}}),
       "Failed to set custom stream: no transport",
       "Inputs(Stream(SetCustomStreamFailed(\"no transport\")))"},
      {"video processor", InputsError(InputsError::VideoProcessorStartFailure{}),
       "Failed to start the video processor", "Inputs(VideoProcessorStartFailure)"},
      {"dialout state", DialoutError(DialoutError::State{DialoutStateError::NoDialoutInProgress{}}),
       "No dialout in progress", "Dialout(State(NoDialoutInProgress))"},
      {"transcription state",
       TranscriptionError(
           TranscriptionError::State{TranscriptionStateError::NoTranscriptionInProgress{}}),
       "No transcription in progress", "Transcription(State(NoTranscriptionInProgress))"},
  };
}

TEST(ErrorsTextTest, TextsAndDiagnosticForms) {
  for (const auto& row : rows()) {
    // Without the trace a failure would name this loop but not the row that caused it.
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.error.text(), row.text);
    EXPECT_EQ(row.error.diagnostic(), row.diagnostic);
  }
}

// Checks the expected strings of the table, which the test above ties to what text() really
// returns.
TEST(ErrorsTextTest, NoTextEndsWithFullStop) {
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.label);
    // Calling back() on an empty string is undefined, so an empty text has to end the test here.
    ASSERT_FALSE(row.text.empty());
    EXPECT_NE(row.text.back(), '.');
  }
}

TEST(ErrorsTextTest, HttpErrorTexts) {
  struct HttpRow {
    std::string label;
    HttpError error;
    std::string text;
  };
  // These errors are rendered on their own, outside a CallError. The prefix tells the cause apart:
  // a failed GET, an I/O error or a body that is not the expected JSON.
  const std::vector<HttpRow> cases = {
      {"get", HttpError::Get{BoxedError::message("too many redirects")},
       "GET failed: too many redirects"},
      {"io", HttpError::IoError{BoxedError::message("request timeout")},
       "IO error: request timeout"},
      {"json", HttpError::JsonDeserialization{BoxedError::message("missing field `worker`")},
       "Failed to deserialize JSON response: missing field `worker`"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.error.text(), row.text);
  }
}

TEST(ErrorsTextTest, UrlParseErrorTexts) {
  struct UrlRow {
    std::string label;
    UrlParseError error;
    std::string text;
    std::string diagnostic;
  };
  // Arguments that are strings appear quoted in the diagnostic form and bare in the text. The
  // opaque origin is the exception: its argument is already a diagnostic form and is printed
  // without quotes in both.
  const std::vector<UrlRow> cases = {
      {"invalid", UrlParseError::InvalidUrl{"abc", UrlErrorKind::RelativeUrlWithoutBase},
       "Invalid URL abc - RelativeUrlWithoutBase", "InvalidUrl(\"abc\", RelativeUrlWithoutBase)"},
      {"room missing", UrlParseError::RoomNameMissing{}, "Room name missing", "RoomNameMissing"},
      {"port", UrlParseError::PortNotANumber{"8x"}, "Port not a number: 8x",
       "PortNotANumber(\"8x\")"},
      {"protocol", UrlParseError::UnsupportedProtocol{"ftp"}, "Unsupported protocol: ftp",
       "UnsupportedProtocol(\"ftp\")"},
      {"opaque", UrlParseError::OpaqueOrigin{"Opaque(OpaqueOrigin(0))"},
       "Expected a tuple origin, got an opaque origin: Opaque(OpaqueOrigin(0))",
       "OpaqueOrigin(Opaque(OpaqueOrigin(0)))"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.error.text(), row.text);
    EXPECT_EQ(row.error.diagnostic(), row.diagnostic);
  }
}

// Code that knows the foreign type can get it back out of the box, although the library's own
// types do not name it.
TEST(ErrorsTextTest, BoxedErrorLetsOwnersLookInside) {
  const AppMessageError error = AppMessageError::Signalling{FakeSignallingError{}};
  // The first lookup selects the variant of the domain error, the second the type inside its box.
  // A lookup for another type yields null instead of failing.
  const auto* signalling = error.get_if<AppMessageError::Signalling>();
  // Has to stop the test on null, since the next lines dereference the pointer.
  ASSERT_NE(signalling, nullptr);
  EXPECT_NE(signalling->error.get_if<FakeSignallingError>(), nullptr);
  EXPECT_EQ(signalling->error.get_if<MessageError>(), nullptr);
}

TEST(ErrorsTextTest, DiagnosticQuotingStaysOnOneLine) {
  // Holds a quote, a backslash, a newline and a control character, one for each kind of escape
  // expected below.
  const InputsError error = InputsError::TrackNameAlreadyInUse{"a\"b\\c\nd\x01"};
  EXPECT_EQ(error.diagnostic(), R"(TrackNameAlreadyInUse("a\"b\\c\nd\u{1}"))");
}

// A domain error, or an alternative of exactly one domain, lands in that domain's variant;
// a shared alternative or a payload no domain takes does not convert.
static_assert(std::is_constructible_v<CallError, PermissionsError::NotAllowed>);
// Both ConnectionError and CallConfigError can hold a CallStateError, as rows() shows, so the
// caller has to name the domain.
static_assert(!std::is_constructible_v<CallError, CallStateError>);
static_assert(!std::is_constructible_v<CallError, CallStateError::NotInACall>);

TEST(ErrorsTextTest, DomainErrorsLandInTheirDomain) {
  // fail() wraps its argument for a Result; reading its error member tests the conversion to
  // CallError without a Result in between.
  const CallError from_alternative = fail(PermissionsError::NotAllowed{}).error;
  ASSERT_TRUE(from_alternative.holds<CallError::Permissions>());
  EXPECT_EQ(from_alternative.diagnostic(), "Permissions(NotAllowed)");
  // Dialout has an OperationInterrupted of its own. Coming from that domain, it keeps the
  // "Dialout" level, unlike the one built directly below.
  const CallError from_domain = DialoutError(DialoutError::OperationInterrupted{});
  EXPECT_EQ(from_domain.diagnostic(), "Dialout(OperationInterrupted)");
  // OperationInterrupted is an alternative of CallError itself, not of a domain.
  const CallError own = CallError::OperationInterrupted{};
  EXPECT_EQ(own.diagnostic(), "OperationInterrupted");
}

// Returns from both kinds of path, a plain value and fail(), to show that each converts to the
// Result. half(4) is 2; half(3) is an error.
Result<int, CallError> half(int value) {
  // Compared with zero rather than one, because the remainder of a negative odd number is -1.
  if (value % 2 != 0) return fail(CallError::OperationInterrupted{});
  return value / 2;
}

TEST(ErrorsTextTest, ResultCarriesValueOrError) {
  auto good = half(4);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 2);
  auto bad = half(3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "Operation interrupted");
  // With no value to carry, a default-constructed Result<void> means success.
  Result<void, CallStateError> done;
  EXPECT_TRUE(done.ok());
  Result<void, CallStateError> refused = fail(CallStateError::NotInACall{});
  EXPECT_EQ(refused.error().text(), "Not in a call");
}

}  // namespace
}  // namespace ploxa::common_utils::errors
