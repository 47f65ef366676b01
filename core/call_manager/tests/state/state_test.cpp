/*
 * Covers three parts of the call state: the decoding of names in presence updates, the tie between
 * a custom track's repository entry and the object that registered it, and the values a new call
 * manager starts with. The first two work on plain objects. The last posts an event to a running
 * call manager and waits for its answer, so the state is read where the loop handles events.
 */
#include "ploxa/call_manager/state/state.h"

#include "ploxa/call_manager/state/presence.h"
#include "support/call_manager_fixture.h"

namespace ploxa::call_manager {
namespace {

TEST(PresenceUpdateTest, UserNamesArePercentDecodedSafely) {
  struct Row {
    const char* label;
    std::optional<std::string> name;
    // The byte FF cannot occur in UTF-8, so a%FFb gives a, the replacement character EF BF BD, and
    // b. That literal is split because the b would otherwise be read as a further hex digit of
    // \xBD.
    std::optional<std::string> decoded;
  } rows[] = {
      {"escaped spaces", "Ada%20Lovelace", "Ada Lovelace"},
      {"no escapes", "Ada Lovelace", "Ada Lovelace"},
      {"UTF-8 escapes", "Jos%C3%A9", "Jos\xC3\xA9"},
      {"escapes that are not UTF-8", "a%FFb",
       "a\xEF\xBF\xBD"
       "b"},
      {"malformed escape kept", "50%", "50%"},
      {"no name", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto presence = core_types::presence::PresenceData::new_local(core_types::PeerId::new_random());
    presence.name = row.name;
    state::PresenceUpdate update{state::PresenceUpdate::Present{presence}};
    update.preprocess();
    EXPECT_EQ(std::get<state::PresenceUpdate::Present>(update.value).presence.name, row.decoded);
  }
  const auto peer = core_types::PeerId::new_random();
  state::PresenceUpdate left{state::PresenceUpdate::Left{peer}};
  // This alternative holds a peer id and no name, so preprocessing has to leave it as it was.
  left.preprocess();
  EXPECT_EQ(left.debug_string(), "Left(" + peer.debug_string() + ")");
}

TEST(RegisteredCustomTrackTest, RegistrationIsUndoneByTheRelease) {
  auto tracks = std::make_shared<call_manager::testing::LocalTrackRepository>();
  webrtc::MediaStreamTrack track(webrtc::make_ref_counted<webrtc::MediaStreamTrackInterface>(
      "custom-1", webrtc::MediaKind::kAudio));
  {
    std::unordered_map<std::string, state::RegisteredCustomTrack> registered;
    // The temporary is gone after this statement, so the count of 1 below shows that passing the
    // value into the map keeps its registration. The end of the block destroys the map and brings
    // the count to 0.
    registered.emplace("mine",
                       state::RegisteredCustomTrack(track, true, TrackRepositoryAccess(tracks)));
    EXPECT_EQ(tracks->size(), 1u);
    EXPECT_EQ(registered.at("mine").track_ref().id, "custom-1");
    EXPECT_TRUE(registered.at("mine").ignore_audio_level());
  }
  EXPECT_EQ(tracks->size(), 0u);
}

// A call manager given no track repository may not register a track: the process stops.
TEST(RegisteredCustomTrackDeathTest, WithoutARepositoryTheProcessStops) {
  // In this style the child process runs the test binary afresh up to the death statement, which
  // avoids carrying on from a fork of a process with several threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  webrtc::MediaStreamTrack track(webrtc::make_ref_counted<webrtc::MediaStreamTrackInterface>(
      "custom-1", webrtc::MediaKind::kAudio));
  EXPECT_DEATH(state::RegisteredCustomTrack(track, false, TrackRepositoryAccess()), "");
}

class CallManagerStateTest : public call_manager::testing::CallManagerFixture {};

// Reads the state as the loop built it.
struct CallManagerEventTestInspect {
  using Output = std::string;
  static constexpr std::string_view kName = "CallManagerEventTestInspect";
  // Flattens the fields into one text, so a single comparison covers them all and the test keeps
  // no reference to state owned by the loop.
  static std::string on_handle(CallManagerEventTestInspect, CallManagerState& state) {
    std::string out = std::string(state.call_state.as_user_facing_str());
    out += state.room ? " room" : " no-room";
    out += " " + state.local_peer_id().to_string();
    out += state.presence.meeting_metric_flags == MeetingMetricFlags{false, true} ? " flags-initial"
                                                                                  : " flags";
    out += " " + std::to_string(state.presence.max_remote_participants);
    out += state.subscriptions.recv_transport_ready ? " ready" : " not-ready";
    out += state.inputs.pending_updates.in_progress() ? " busy" : " idle";
    out += state.participant_counts == ParticipantCounts{} ? " 0/0" : " counts";
    out += state.cam_adaptive_layers ? " adaptive" : " plain";
    return out;
  }
  std::string debug_string() const { return std::string(kName); }
};

TEST_F(CallManagerStateTest, TheLoopBuildsTheInitialState) {
  call_manager::testing::AnswerWaiter<std::string> seen;
  manager->post_inner(seen.responder(), CallManagerEventTestInspect{});
  auto answer = seen.get();
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->value(), "initialized no-room " + local_id.to_string() +
                                 " flags-initial 0 not-ready idle 0/0 plain");
}

}  // namespace
}  // namespace ploxa::call_manager
