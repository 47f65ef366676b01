/*
 * Checks the errors and small records used around the signalling channel: their display texts,
 * their diagnostic texts and how they are read from JSON. Errors are nested, and an outer error
 * puts its own prefix before the text of the one it wraps. The reader tests run a JSON text
 * through read_value and compare the message that error_of returns, with "<ok>" for success. The
 * token and call state tests keep apart the text meant for use and the one meant for logs.
 */
#include <gtest/gtest.h>

#include "ploxa/core_types/call_client.h"
#include "ploxa/core_types/soup_types_json.h"
#include "test_util.h"

namespace ploxa::core_types {
namespace {

using signalling::ServerError;
using signalling::SignalChannelError;
using signalling::SignallingError;
using testing::error_of;
using testing::read_value;
using Kind = SignallingError::Kind;

TEST(SignallingErrorTest, DisplayTexts) {
  const auto channel = SignalChannelError::invalid_web_socket_state(3);
  // The wrapped error supplies the part after the colon, which is why closing a channel shows the
  // same sentence twice. A join failure has no prefix and prints its JSON payload as it is, so a
  // string keeps its quotes and a null payload reads "null".
  const struct {
    SignallingError error;
    const char* text;
  } cases[] = {
      {SignallingError::channel_open_failed(
           SignalChannelError::invalid_url(signalling::UrlParseErrorKind::EmptyHost)),
       "Failed to open signalling channel: Invalid signalling channel endpoint URL: empty host"},
      {SignallingError::channel_open_failed(channel),
       "Failed to open signalling channel: Invalid WebSocket state: 3"},
      {SignallingError::channel_close_failed(SignalChannelError::channel_close_failed()),
       "Failed to close signalling channel: Failed to close signalling channel"},
      {SignallingError::message_send_failed({signalling::TrySendError::Kind::Full}),
       "Failed to send message: send failed because channel is full"},
      {SignallingError::signal_send_failed({signalling::TrySendError::Kind::Disconnected}),
       "Failed to send signal: send failed because receiver is gone"},
      {SignallingError::response_receive_failed(), "Failed to receive response: oneshot canceled"},
      {SignallingError::response_receive_timeout(), "Timed out waiting for response"},
      {SignallingError::response_deserialization_failed({"missing field `x`", ""}),
       "Failed to deserialize response: missing field `x`"},
      {SignallingError::priority_send_failed(SignalChannelError::web_socket_send_error("io")),
       "Failed to send priority message: Failure sending WebSocket data: io"},
      {SignallingError::plain(Kind::ChannelNotOpen), "Channel not open"},
      {SignallingError::plain(Kind::FailedToSendValueToMessageChannel),
       "Failed to send message: An error occured when sending the value through the channel"},
      {SignallingError::plain(Kind::MissingMeetingSessionData),
       "MeetingSession information in local presence state was missing"},
      {SignallingError::plain(Kind::ResponseCanceled), "Response canceled"},
      {SignallingError::plain(Kind::NoWorkerForRoom),
       "No worker information present, cannot connect"},
      {SignallingError::join_for_sig_failed({nlohmann::json::parse(R"({"code": 4})")}),
       R"({"code":4})"},
      {SignallingError::join_for_sig_failed({"full"}), R"("full")"},
      {SignallingError::join_for_sig_failed({nullptr}), "null"},
      {SignallingError::plain(Kind::RoomLookup), "Failed to lookup room"},
      {SignallingError::plain(Kind::WorkerLookupFailed), "Failed to lookup new available worker"},
      {SignallingError::plain(Kind::ReconnectCancelled), "Reconnect cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.to_string(), c.text);
  }
  // The expected text contains a typographic apostrophe, written as an escape; a plain one would
  // not match.
  EXPECT_EQ(
      SignalChannelError::invalid_url(signalling::UrlParseErrorKind::SetHostOnCannotBeABaseUrl)
          .to_string(),
      "Invalid signalling channel endpoint URL: a cannot-be-a-base URL doesn\u2019t have a "
      "host to set");
  EXPECT_EQ(SignalChannelError::invalid_web_socket_state(1006).to_string(),
            "Invalid WebSocket state: 1006");
  // The diagnostic form names the kinds instead of giving sentences, and it shows the inner error
  // in parentheses.
  EXPECT_EQ(SignallingError::response_receive_timeout().debug_string(),
            "ResponseReceiveTimeout(Timeout)");
  EXPECT_EQ(SignallingError::channel_open_failed(channel).debug_string(),
            "ChannelOpenFailed(InvalidWebSocketState(3))");
  EXPECT_EQ(SignallingError::plain(Kind::RoomLookup).debug_string(), "RoomLookup");
  // Uses a real read failure to show that json_error carries the position over. The missing field
  // is noticed at the closing brace, which is column 2 of "{}".
  const auto bad = wire_json::from_text<WorkerInfo>("{}");
  EXPECT_EQ(SignallingError::response_deserialization_failed(signalling::json_error(bad.error()))
                .to_string(),
            "Failed to deserialize response: missing field `workerId` at line 1 column 2");
}

TEST(ServerErrorTest, Reader) {
  // "msgStr" selects the variant and "error" is its content, which must be present but may be
  // null. In the array form the tag comes first and is not counted, so `["error-meeting"]` has
  // length 0 and the row with two values after the tag has length 2.
  const struct {
    const char* json;
    std::string error;
  } cases[] = {
      {R"({"msgStr": "error-meeting", "error": {"n": 1}, "extra": [1]})", "<ok>"},
      {R"({"msgStr": "error-meeting", "error": null})", "<ok>"},
      {R"({"msgStr": "error-meeting"})", "missing field `error`"},
      {R"({"error": 1})", "missing field `msgStr`"},
      {R"({"msgStr": "sig-ack", "error": 1})",
       "unknown variant `sig-ack`, expected `error-meeting`"},
      {R"({"msgStr": 5, "error": 1})", "invalid type: integer `5`, expected variant identifier"},
      {R"(["error-meeting", {"n": 1}])", "<ok>"},
      {R"(["error-meeting"])",
       "invalid length 0, expected struct variant ServerError::ErrorMeeting with 1 element"},
      {R"(["error-meeting", 1, 2])",
       "invalid length 2, expected struct variant ServerError::ErrorMeeting with 1 element"},
      {R"([])", "missing field `msgStr`"},
      {R"("error-meeting")",
       "invalid type: string \"error-meeting\", expected internally tagged enum ServerError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_of(read_value<ServerError>(c.json)), c.error);
  }
  // The table shows only that the array form is accepted; this shows that its second element
  // arrives as the error, unchanged.
  EXPECT_EQ(read_value<ServerError>(R"(["error-meeting", {"n": 1}])")->error,
            nlohmann::json::parse(R"({"n": 1})"));
}

TEST(WorkerInfoTest, Reader) {
  // Only "workerId" and "wssUri" are required, and null does not satisfy them; the other four
  // accept null. Keys are matched by case, so "WorkerId" is skipped as unknown. The timestamp
  // covers the full u64 range up to 18446744073709551615, and neither a fraction nor a number in
  // quotes is converted. Arrays need all six elements, with the required ones second and fifth.
  const struct {
    const char* json;
    std::string error;
  } cases[] = {
      {R"({"workerId": "w", "wssUri": "wss://x"})", "<ok>"},
      {R"({"dnsName": null, "group": null, "env": null, "sigGroupTs": null, "workerId": "w",
          "wssUri": "u", "WorkerId": 5})",
       "<ok>"},
      {R"({})", "missing field `workerId`"},
      {R"({"workerId": "w"})", "missing field `wssUri`"},
      {R"({"workerId": null, "wssUri": "u"})", "invalid type: unit value, expected a string"},
      {R"({"workerId": 7, "wssUri": "u"})", "invalid type: integer `7`, expected a string"},
      {R"({"workerId": "w", "wssUri": "u", "sigGroupTs": 18446744073709551615})", "<ok>"},
      {R"({"workerId": "w", "wssUri": "u", "sigGroupTs": -1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"workerId": "w", "wssUri": "u", "sigGroupTs": 1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"workerId": "w", "wssUri": "u", "sigGroupTs": "1"})",
       "invalid type: string \"1\", expected u64"},
      {R"([null, "w", null, null, "u", null])", "<ok>"},
      {R"([null, "w", null, null, "u"])",
       "invalid length 5, expected struct WorkerInfo with 6 elements"},
      {R"([null, null, null, null, "u", null])", "invalid type: unit value, expected a string"},
      {R"("w")", "invalid type: string \"w\", expected struct WorkerInfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_of(read_value<WorkerInfo>(c.json)), c.error);
  }
}

TEST(WorkerInfoTest, MeetingMoveForm) {
  // Folds both outcomes into one string, the URI on success or the prefixed message on failure, so
  // each case is a single comparison.
  auto read_move = [](const char* json) {
    const auto node = wire_json::from_json(nlohmann::json::parse(json));
    WorkerInfo worker;
    // The worker is filled through the reference, and the returned status tells whether it may be
    // used.
    wire_json::Status s =
        read_meeting_move_worker(wire_json::Cursor(*node, wire_json::ReadMode::Buffered), worker);
    return s ? worker.wss_uri : "error: " + s.error().message();
  };
  EXPECT_EQ(read_move(R"({"moveMeeting": {"workerId": "w", "wssUri": "u"}, "lu": 1})"), "u");
  // An error from the inner worker comes through without mention of the outer member.
  EXPECT_EQ(read_move(R"({"moveMeeting": {"workerId": "w"}})"), "error: missing field `wssUri`");
  EXPECT_EQ(read_move(R"({})"), "error: missing field `moveMeeting`");
  // The wrapper has no array form, although WorkerInfo itself has one. Only the beginning of the
  // message is pinned.
  EXPECT_NE(read_move(R"([{"workerId": "w", "wssUri": "u"}])").find("error: invalid type"),
            std::string::npos);
}

TEST(TokenTest, TextAndDiagnosticForms) {
  const auto token = read_value<AuthToken>(R"("abc")");
  ASSERT_TRUE(token);
  // as_str gives the real token, in contrast to the diagnostic form below.
  EXPECT_EQ(token->as_str(), "abc");
  // Diagnostic forms reach uploaded logs, so secrets are never shown there.
  EXPECT_EQ(token->debug_string(), "AuthToken(\"<redacted>\")");
  const std::string long_token = "eyJhbGciOiJIUzI1NiJ9.payload.signature";
  // Searches for a part from inside the token, so a form that merely shortened the text and still
  // showed that part would fail too.
  EXPECT_EQ(AuthToken(long_token).debug_string().find("payload"), std::string::npos);
  EXPECT_EQ(MeetingToken(long_token).debug_string().find("signature"), std::string::npos);
  // A proxy URL can carry a user name and password before the host, so it needs the same care as a
  // token.
  EXPECT_EQ(ProxyUrl("http://user:pw@proxy:8080/").debug_string().find("pw@"), std::string::npos);
  // Writing to JSON is not redacted, because the value has to survive the trip.
  EXPECT_EQ(wire_json::to_value(*token), "abc");
  // Integers are not turned into text here, unlike "user_id" in the presence record.
  EXPECT_EQ(error_of(read_value<AuthToken>("5")), "invalid type: integer `5`, expected a string");
}

TEST(CallStateTest, NamesAndDiagnosticForms) {
  EXPECT_EQ(CallState::joined().as_user_facing_str(), "joined");
  EXPECT_EQ(CallState::left().debug_string(), "Left { error: None }");
  // Only the diagnostic form shows the error text. The user-facing name depends on the state
  // alone, so left("x") is still "left".
  EXPECT_EQ(CallState::leaving("boom").debug_string(), "Leaving { error: Some(\"boom\") }");
  EXPECT_EQ(CallState::left("x").as_user_facing_str(), "left");
}

}  // namespace
}  // namespace ploxa::core_types
