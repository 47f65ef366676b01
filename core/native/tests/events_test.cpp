/*
 * Pins the JSON that host events turn into, so a renamed key, a changed enum spelling or a field
 * that appears or vanishes fails a test. Events go in as typed variant alternatives and come out
 * either as dumped text through to_emittable or as a JSON value through as_user_facing. Literal
 * strings check the bodies, while participant objects are compared with what the participant
 * serializer itself returns. The last two tests cover the set of action names across the variant
 * and the path of an error through an unbounded channel, including after its receiver is gone.
 */
#include "ploxa/native/events.h"

#include <set>

#include <gtest/gtest.h>

#include "ploxa/core_types/participant_json.h"

namespace ploxa::native {
namespace {

// The parse result is unwrapped without a check, so pass only text that is a well-formed peer id.
PeerId peer(std::string_view text) {
  return PeerId::from_str(text).value();
}

// Serves as both a peer id and a stream id. The expected JSON below repeats this text literally,
// so changing it means changing those rows too, and it must already be in the form in which ids
// are printed.
const char* kSession = "4f0c7d5e-8a1b-4c2d-9e3f-0a1b2c3d4e5f";

// One row of the table: the label only names the row in a failure, and json is borrowed, so it
// should point at a string literal.
struct Golden {
  const char* label;
  Event event;
  const char* json;
};

// The host's exact text for events whose bodies this layer writes itself.
TEST(HostEventsTest, RenderExactCompactJsonWithSortedKeys) {
  api_settings::StreamId stream = api_settings::StreamId::from_str(kSession).value();
  // Rows come in pairs where an optional field matters. An empty optional usually drops its key,
  // but callConfiguration stays as null and a missing sender becomes "api". For requestSuccess,
  // nullopt omits the key while a JSON null keeps it, so the two must not be merged. Request id
  // 18446744073709551615 is the largest unsigned 64-bit value and would not survive a signed or
  // floating-point conversion. The levels 0.5 and 0.25 are exact in binary, so their printed text
  // is short; a float such as 0.1f widened to double would not be.
  const std::vector<Golden> table = {
      {"error", ErrorEvent{"boom"}, R"({"action":"error","message":"boom"})"},
      {"call state before any configuration",
       CallStateUpdatedEvent{core_types::CallState::joining(), std::nullopt},
       R"({"action":"call-state-updated","callConfiguration":null,"state":"joining"})"},
      {"left after a failure",
       CallStateUpdatedEvent{core_types::CallState::left("lost"), std::nullopt},
       R"({"action":"call-state-updated","callConfiguration":null,"error":{"message":"lost"},"state":"left"})"},
      {"network status",
       NetworkConnectionStatusUpdatedEvent{
           core_types::participant::NetworkConnectionType::SendTransport,
           core_types::participant::NetworkEventType::Interrupted},
       R"({"action":"network-connection-status-updated","connection":"sendTransport","event":"interrupted"})"},
      {"counts", ParticipantCountsUpdatedEvent{3, 1},
       R"({"action":"participant-counts-updated","hidden":1,"present":3})"},
      {"no active speaker", ActiveSpeakerChangedEvent{std::nullopt},
       R"({"action":"active-speaker-changed"})"},
      {"recording stopped", RecordingStoppedEvent{stream},
       R"({"action":"recording-stopped","streamId":"4f0c7d5e-8a1b-4c2d-9e3f-0a1b2c3d4e5f"})"},
      {"recording error without stream", RecordingErrorEvent{std::nullopt, "no"},
       R"({"action":"recording-error","message":"no"})"},
      {"live stream warning with stream", LiveStreamWarningEvent{stream, "slow"},
       R"({"action":"live-stream-warning","message":"slow","streamId":"4f0c7d5e-8a1b-4c2d-9e3f-0a1b2c3d4e5f"})"},
      {"transcription stopped", TranscriptionStoppedEvent{std::nullopt, true},
       R"({"action":"transcription-stopped","stoppedByError":true})"},
      {"transcription message",
       TranscriptionMessageEvent{"p", "hi", "t0", std::nullopt, nlohmann::json{{"raw", 1}}},
       R"({"action":"transcription-message","participantId":"p","rawResponse":{"raw":1},"text":"hi","timestamp":"t0"})"},
      {"dialout answered", DialoutAnsweredEvent{peer(kSession), "trace"},
       R"({"action":"dialout-answered","actionTraceId":"trace","sessionId":"4f0c7d5e-8a1b-4c2d-9e3f-0a1b2c3d4e5f"})"},
      {"dialout stopped bare", DialoutStoppedEvent{peer(kSession), std::nullopt, std::nullopt},
       R"({"action":"dialout-stopped","sessionId":"4f0c7d5e-8a1b-4c2d-9e3f-0a1b2c3d4e5f"})"},
      {"dialin connected with headers",
       DialinConnectedEvent{peer(kSession), std::nullopt, "Ann", "sip:a@b",
                            SipHeaders{{"X-B", 2}, {"X-A", "v"}}},
       R"({"action":"dialin-connected","displayName":"Ann","sessionId":"4f0c7d5e-8a1b-4c2d-9e3f-0a1b2c3d4e5f","sipFrom":"sip:a@b","sipHeaders":{"X-A":"v","X-B":2}})"},
      {"dialin stopped without headers",
       DialinStoppedEvent{peer(kSession), std::nullopt, std::nullopt, std::nullopt},
       R"({"action":"dialin-stopped","sessionId":"4f0c7d5e-8a1b-4c2d-9e3f-0a1b2c3d4e5f"})"},
      {"dialin ready", DialinReadyEvent{"sip:x"},
       R"({"action":"dialin-ready","sipEndpoint":"sip:x"})"},
      {"dtmf",
       DtmfEvent{peer(kSession), "5", 7, api_settings::PloxaDialoutDtmfMethod::TelephoneEvent},
       R"({"action":"dtmf-event","method":"telephone-event","sessionId":"4f0c7d5e-8a1b-4c2d-9e3f-0a1b2c3d4e5f","tone":"5","volume":7})"},
      {"network stats without previous threshold",
       NetworkStatsUpdatedEvent{nlohmann::json{{"latest", nlohmann::json::object()}},
                                Threshold::Low, 60, std::nullopt},
       R"({"action":"network-stats-updated","quality":60,"stats":{"latest":{}},"threshold":"low"})"},
      {"network stats with previous threshold",
       NetworkStatsUpdatedEvent{nlohmann::json::object(), Threshold::Good, 90, Threshold::VeryLow},
       R"({"action":"network-stats-updated","previousThreshold":"very-low","quality":90,"stats":{},"threshold":"good"})"},
      {"network quality", NetworkQualityChangedEvent{Threshold::VeryLow, 12},
       R"({"action":"network-quality-change","quality":12,"threshold":"very-low"})"},
      {"app message from the API", AppMessageEvent{nlohmann::json{{"a", 1}}, std::nullopt},
       R"({"action":"app-message","from":"api","msgData":{"a":1}})"},
      {"app message from a participant", AppMessageEvent{"hey", peer(kSession)},
       R"({"action":"app-message","from":"4f0c7d5e-8a1b-4c2d-9e3f-0a1b2c3d4e5f","msgData":"hey"})"},
      {"remote levels", RemoteParticipantsAudioLevelEvent{{{peer(kSession), 0.5f}}},
       R"({"action":"remote-participants-audio-level","participantsAudioLevel":{"4f0c7d5e-8a1b-4c2d-9e3f-0a1b2c3d4e5f":0.5}})"},
      {"no remote levels", RemoteParticipantsAudioLevelEvent{},
       R"({"action":"remote-participants-audio-level","participantsAudioLevel":{}})"},
      {"local level", LocalAudioLevelEvent{0.25},
       R"({"action":"local-audio-level","audioLevel":0.25})"},
      {"completed without value", RequestCompletedEvent{7, std::nullopt, std::nullopt},
       R"({"action":"request-completed","requestId":{"id":7}})"},
      {"completed with null", RequestCompletedEvent{0, std::nullopt, nlohmann::json(nullptr)},
       R"({"action":"request-completed","requestId":{"id":0},"requestSuccess":null})"},
      {"completed with error",
       RequestCompletedEvent{18446744073709551615ULL, RequestError{"Request cancelled"},
                             std::nullopt},
       R"({"action":"request-completed","requestError":{"msg":"Request cancelled"},"requestId":{"id":18446744073709551615}})"},
      {"devices, all lists present", AvailableDevicesUpdatedEvent{},
       R"({"action":"available-devices-updated","availableDevices":{"audio":[],"camera":[],"microphone":[],"speaker":[]}})"},
  };
  for (const auto& row : table) {
    // Lasts for one iteration, so a mismatch reports the row it came from and the loop carries on.
    SCOPED_TRACE(row.label);
    // dump() without an indent gives compact text, and the comparison is by characters, so key
    // order counts: the dialin row lists X-B before X-A yet expects X-A first.
    EXPECT_EQ(to_emittable(row.event).event.dump(), row.json);
  }
}

TEST(HostEventsTest, ParticipantBodiesCarryTheParticipantObject) {
  core_types::participant::Participant participant;
  // Taken from the serializer rather than written out, so this test checks where the object is
  // placed and not the participant's own fields.
  const auto expected = core_types::participant::as_user_facing(participant);
  EXPECT_EQ(as_user_facing(Event(ParticipantJoinedEvent{participant}))["participant"], expected);
  // With a participant present the key appears; the table's "no active speaker" row covers its
  // absence.
  EXPECT_EQ(as_user_facing(Event(ActiveSpeakerChangedEvent{participant}))["participant"], expected);
  // A leaving participant is built from just an id and an info, not a whole participant, so those
  // two parts are checked separately instead of against expected.
  auto left = as_user_facing(Event(ParticipantLeftEvent{
      {peer(kSession), participant.info}, core_types::participant::ParticipantLeftReason::Hidden}));
  EXPECT_EQ(left["leftReason"], "hidden");
  EXPECT_EQ(left["participant"]["id"], kSession);
  EXPECT_EQ(left["participant"]["info"], core_types::participant::as_user_facing(participant.info));
}

// The set merges equal strings, so the total counts distinct actions, not variant alternatives.
// Adding an event with a new action raises it to 44; adding one that reuses an action leaves it at
// 43.
TEST(HostEventsTest, FortyThreeDistinctActions) {
  std::set<std::string_view> actions;
  // The index pack is deduced from the argument, and the fold inserts the kAction of each
  // alternative in turn, so an event type without that constant does not compile.
  auto collect = [&]<std::size_t... I>(std::index_sequence<I...>) {
    (actions.insert(std::variant_alternative_t<I, Event>::kAction), ...);
  };
  collect(std::make_index_sequence<std::variant_size_v<Event>>());
  EXPECT_EQ(actions.size(), 43u);
  EXPECT_TRUE(actions.contains("network-quality-change"));
  EXPECT_TRUE(actions.contains("request-completed"));
}

TEST(HostEventsTest, EmitErrorQueuesTheErrorEventAndSurvivesAClosedChannel) {
  auto [sender, receiver] = common_utils::runtime::mpsc::unbounded_channel<Emittable>();
  emit_error(sender, "bad thing");
  // Does not wait, so the event must already be queued when emit_error returns.
  auto queued = receiver.try_recv();
  // Stops the test here if nothing was queued, since the next line dereferences the result.
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->event.dump(), R"({"action":"error","message":"bad thing"})");
  { auto closing = std::move(receiver); }
  // Moving the receiver into the inner scope destroyed it at the closing brace while sender stayed
  // alive. There is nothing left to inspect, so returning normally from this call is the whole
  // check.
  emit_error(sender, "nobody listens");  // dropped, not fatal
}

}  // namespace
}  // namespace ploxa::native
