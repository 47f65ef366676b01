// The events' record texts, which log lines show, pinned to the exact text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ploxa/call_manager/common/generic_sfu_response_logger.h"
#include "ploxa/call_manager/connection_settings/set_ice_config.h"
#include "ploxa/call_manager/input/inputs.h"
#include "ploxa/call_manager/livestream/handle_start_livestream_response.h"
#include "ploxa/call_manager/participants/eject_remote_participants.h"
#include "ploxa/call_manager/participants/set_video_renderer.h"
#include "ploxa/call_manager/telephony/handle_start_dialout_response.h"
#include "ploxa/call_manager/telephony/sfu_dialin_connected.h"
#include "ploxa/call_manager/telephony/sfu_dialin_ready.h"
#include "ploxa/call_manager/telephony/sfu_dialin_stopped.h"
#include "ploxa/call_manager/telephony/sfu_sip_dtmf_event.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {
namespace {

using nlohmann::json;

const char* const kPeer = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
// Differs from kPeer in one digit of the first group, 810 against 811, so a list that printed the
// same id twice would not match.
const char* const kOtherPeer = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";
const char* const kStream = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Unwraps the parse result at once, so the text has to be a well-formed id.
core_types::PeerId peer(const char* text) {
  return core_types::PeerId::from_str(text).value();
}

// Keeps the rendered text and not the event, because each event is a temporary that is gone once
// its row is built.
struct Row {
  const char* label;
  std::string text;
  std::string expected;
};

// Renders each event on the spot and pairs it with the expected text. The rows differ in the kinds
// of field they hold: text is quoted, numbers are bare, lists sit in brackets, optionals read
// Some(...) or None.
std::vector<Row> rows() {
  using LivestreamAnswer = Outcome<api_settings::StreamId, common_utils::errors::LiveStreamError>;
  // The form an id takes inside an event's braces. The renderer row uses kPeer bare, since that
  // event prints its own form without the wrapper.
  const std::string p = std::string("PeerId(") + kPeer + ")";
  const auto deserialization_failed = SignallingError::response_deserialization_failed(
      core_types::signalling::JsonError{"missing field `ok`", "missing field `ok`"});
  // The user name and the credential must come out as placeholders, while the placement and the
  // URL stay readable.
  api_settings::UserOverrideIceConfig ice{
      api_settings::IceConfigPlacement::Back,
      {core_types::room::IceServers{"turn-user", "turn-secret", {"turn:turn.test:3478"}}}};
  // An absent redacted field prints None and a present one a placeholder, so a log line still
  // tells whether the value was there. The dialout row passes no responder and expects the default
  // one to read as "ignore response". The null renderer in the renderer row has no place in the
  // expected text.
  return {
      {"no fields", CallManagerEventGetterInputs{}.debug_string(), "CallManagerEventGetterInputs"},
      {"plain fields: id, text, number",
       CallManagerEventSfuSipDtmfEvent{peer(kPeer), "5", 10, "sip-info"}.debug_string(),
       "CallManagerEventSfuSipDtmfEvent { session_id: " + p +
           ", tone: \"5\", volume: 10, method: \"sip-info\" }"},
      {"a list",
       CallManagerEventEjectRemoteParticipants{{peer(kPeer), peer(kOtherPeer)}}.debug_string(),
       "CallManagerEventEjectRemoteParticipants { ids: [" + p + ", PeerId(" + kOtherPeer + ")] }"},
      {"an answer and a responder",
       CallManagerEventHandleStartLivestreamResponse{
           SfuResponse(json{{"ok", true}}),
           CallManagerEventResponder<LivestreamAnswer>::callback([](Answer<LivestreamAnswer>) {}),
           api_settings::StreamId::from_str(kStream).value()}
           .debug_string(),
       std::string("CallManagerEventHandleStartLivestreamResponse { response: Ok({\"ok\":true}), "
                   "original_responder: callback responder, stream_id: StreamId(") +
           kStream + ") }"},
      {"a failed answer",
       CallManagerEventHandleStartDialoutResponse{SfuResponse(deserialization_failed)}
           .debug_string(),
       "CallManagerEventHandleStartDialoutResponse { response: "
       "Err(ResponseDeserializationFailed(missing field `ok`)), original_responder: ignore "
       "response }"},
      {"optionals, SIP address and headers redacted",
       CallManagerEventSfuDialinConnected{peer(kPeer), "trace-1", std::nullopt,
                                          "sip:alice:password@sip.test",
                                          json{{"X-Token", "secret"}}}
           .debug_string(),
       "CallManagerEventSfuDialinConnected { session_id: " + p +
           ", action_trace_id: Some(\"trace-1\"), display_name: None, sip_from: Some(<redacted>), "
           "sip_headers: Some(<redacted>) }"},
      {"redacted members left out",
       CallManagerEventSfuDialinStopped{peer(kPeer), std::nullopt, std::nullopt, std::nullopt}
           .debug_string(),
       "CallManagerEventSfuDialinStopped { session_id: " + p +
           ", action_trace_id: None, sip_from: None, sip_headers: None }"},
      {"redacted text", CallManagerEventSfuDialinReady{"sip:room@sip.test"}.debug_string(),
       "CallManagerEventSfuDialinReady { sip_endpoint: <redacted> }"},
      {"ICE override with its credentials redacted",
       CallManagerEventSetIceConfig{ice}.debug_string(),
       "CallManagerEventSetIceConfig { ice_config: Some(UserOverrideIceConfig { placement: "
       "Some(Back), ice_servers: [IceServers { username: Some(\"<redacted>\"), credential: "
       "Some(\"<redacted>\"), urls: [\"turn:turn.test:3478\"] }] }) }"},
      {"own form: renderer",
       CallManagerEventSetParticipantVideoRenderer{7, peer(kPeer),
                                                   core_types::MediaTag::camera_video(), nullptr}
           .debug_string(),
       std::string("CallManagerEventSetParticipantVideoRenderer(renderer_id=7, peer_id=") + kPeer +
           ", media_tag=cam-video)"},
      {"own form: logged answer",
       CallManagerEventSfuGenericResponseLogger<SetConsumerLayersResponse>{
           "set_consumer_layers", SfuResponse(json{{"ok", true}})}
           .debug_string(),
       "CallManagerEventSfuGenericResponseLogger(description='set_consumer_layers', "
       "response='Ok({\"ok\":true})')"},
  };
}

// Compares whole strings, so renaming, adding or reordering a printed field in one of these events
// means changing its row too.
TEST(EventDebugTextTest, RendersEachEventsFields) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.label);
    // EXPECT and not ASSERT, so one run reports each row that differs.
    EXPECT_EQ(row.text, row.expected);
  }
}

// Searches for the secrets themselves instead of an exact text, so it still holds when the
// record's layout changes and its row is rewritten to match. The placement is empty here, where
// the row uses Back.
TEST(EventDebugTextTest, IceOverrideNeverShowsItsCredentials) {
  const std::string text =
      CallManagerEventSetIceConfig{
          api_settings::UserOverrideIceConfig{
              std::nullopt, {core_types::room::IceServers{"turn-user", "turn-secret", {"turn:t"}}}}}
          .debug_string();
  // npos means the secret occurs nowhere in the text; a failure prints the whole record to show
  // where it appeared.
  EXPECT_EQ(text.find("turn-secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("turn-user"), std::string::npos) << text;
}

}  // namespace
}  // namespace ploxa::call_manager::events
