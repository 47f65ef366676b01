// Participants from presence, the server's presence pushes and the presence path, run
// straight against a call state.
#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/call_manager/participants/common.h"
#include "ploxa/call_manager/presence/common.h"
#include "ploxa/call_manager/presence/set_username.h"
#include "ploxa/call_manager/presence/sig_ack.h"
#include "ploxa/call_manager/presence/sig_presence.h"
#include "support/handler_fixture.h"

namespace ploxa::call_manager {
namespace {

using namespace events;
using call_manager::testing::remote_presence;
using core_types::PeerId;
using core_types::participant::ParticipantLeftReason;
using core_types::presence::PresenceData;

// Exercises presence handling synchronously against a bare call state: the tests call the
// participant and presence routines and the static on_handle functions directly, with no loop in
// between. Results are read from three places: the events queued for the host, the call state
// itself and the operations the media emitter recorded. Reading host_events(), host_actions() or
// media->take() also empties what it reads, so a test drains the set-up events before the step it
// checks, and an empty result means that nothing new was raised since the last read.
class PresenceTest : public call_manager::testing::HandlerFixture {
 protected:
  // Skips the push event and its counts, so what the host hears comes from the presence alone.
  void present(const PresenceData& presence) {
    participants::common::create_or_update_participant_from_presence(state, presence);
  }
  void sig_presence(PresenceData presence, std::optional<std::uint32_t> full,
                    std::optional<std::uint32_t> active, std::optional<std::uint32_t> passive) {
    // Copied out before the presence is moved into the event, so the id does not depend on a
    // moved-from object.
    const auto id = presence.id;
    CallManagerEventSfuSigPresence::on_handle({{id, std::move(presence), full, active, passive}},
                                              state);
  }
  // Googletest builds a new fixture for each test, so this id is fixed within a test and every
  // presence built from it addresses the same participant.
  PeerId remote = PeerId::new_random();
};

TEST_F(PresenceTest, NewRemoteJoinsOnceAndAnIdenticalPresenceSaysNothing) {
  present(remote_presence(remote));
  auto events = host_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["action"], "participant-joined");
  EXPECT_EQ(events[0]["participant"]["info"]["userName"], "remote");
  // This presence is built anew, so staying silent depends on comparing contents and not on seeing
  // the same object again.
  present(remote_presence(remote));
  EXPECT_TRUE(host_actions().empty());
  // The repeat must not count as a second arrival: two presences with one id leave the maximum at
  // 1.
  EXPECT_EQ(state.presence.max_remote_participants, 1u);
}

TEST_F(PresenceTest, RepeatedPresenceWithoutJoinTimeKeepsJoinedAt) {
  // A presence whose joinedAt was the flag form read as "now" each time: every repeat raised
  // "participant-updated" and moved the join time.
  auto presence = remote_presence(remote);
  presence.joined_at = core_types::JoinedAt::from_bool(true);
  present(presence);
  // The flag form carries no time, so the time chosen on the first presence is kept here to
  // compare with the one after the repeat.
  const auto joined = state.participants.participants.at(remote).info.joined_at;
  EXPECT_EQ(host_actions(), std::vector<std::string>{"participant-joined"});
  present(presence);
  EXPECT_TRUE(host_actions().empty());
  EXPECT_EQ(state.participants.participants.at(remote).info.joined_at, joined);
}

TEST_F(PresenceTest, ChangesOnlyInTheEnginesOwnCustomTracksAreNotAnnounced) {
  present(remote_presence(remote));
  host_events();
  auto presence = remote_presence(remote);
  // The presence now differs from the stored one, but only by a track of the engine's own, and
  // that difference alone must stay silent.
  presence.custom_tracks =
      core_types::presence::CustomTracks{{"custom-ploxa-video-adaptive-hevc", {"video"}}};
  present(presence);
  EXPECT_TRUE(host_actions().empty());
  // Adding a host track next to the engine's makes the presence worth announcing. The one update
  // that follows must still leave the engine's track out of customVideo.
  presence.custom_tracks->emplace("slides", core_types::presence::CustomTrack{"video"});
  present(presence);
  auto events = host_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["action"], "participant-updated");
  EXPECT_FALSE(events[0]["participant"]["media"]["customVideo"].contains(
      "custom-ploxa-video-adaptive-hevc"));
}

TEST_F(PresenceTest, LocalPresenceNeverJoinsAndKeepsItsMedia) {
  auto local = state.presence.local;
  // The changed name gives the host something to be told. The local participant is in the state
  // from the start, so the change arrives as an update and not as a join.
  local.name = "me";
  present(local);
  auto events = host_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["action"], "participant-updated");
  EXPECT_EQ(events[0]["participant"]["info"]["isLocal"], true);
}

TEST_F(PresenceTest, DisconnectingAnUnknownIdDropsItsPresenceSilently) {
  // Stores a presence with no participant beside it. The disconnect then has nobody to announce as
  // having left, but must still erase the stored entry.
  state.participants.presences.emplace(remote, remote_presence(remote));
  participants::common::participant_disconnected(state, remote, ParticipantLeftReason::LeftCall);
  EXPECT_TRUE(host_actions().empty());
  EXPECT_FALSE(state.participants.presences.contains(remote));
}

TEST_F(PresenceTest, LeavingParticipantWithSettingsUpdatesSubscriptionsFirst) {
  present(remote_presence(remote));
  host_events();
  // This entry makes the leave touch the subscription settings as well, which is where the extra
  // event comes from.
  state.subscriptions.settings.participants.entries().emplace(
      remote, api_settings::SubscriptionSettingsEntry{});
  sig_presence(remote_presence(remote), std::nullopt, std::nullopt, std::nullopt);
  // The second field holds either a presence or a leave reason; with a reason there, the same push
  // means a departure.
  CallManagerEventSfuSigPresence::on_handle(
      {{remote, ParticipantLeftReason::LeftCall, std::nullopt, std::nullopt, std::nullopt}}, state);
  // The comparison is ordered, and nothing was drained since the repeated presence, so the list
  // also shows that the repeat raised no join or update.
  EXPECT_EQ(host_actions(),
            (std::vector<std::string>{"subscriptions-updated", "participant-left"}));
  EXPECT_FALSE(state.participants.participants.contains(remote));
}

// A publisher that recovered its signalling left and joined again under its session id, and
// its camera never reached the host's renderer again: the leave had dropped the request.
TEST_F(PresenceTest, ARendererRequestOutlivesItsParticipantsLeave) {
  present(remote_presence(remote));
  // The request is keyed by peer id and media tag, not by the participant object, so it can still
  // be found after that object is gone. The empty callback will do, since no frame is delivered
  // here.
  state.participants.renderers.set_video_renderer({4}, remote, core_types::MediaTag::camera_video(),
                                                  [](RendererId, devices::WebRtcVideoFrame) {});
  CallManagerEventSfuSigPresence::on_handle(
      {{remote, ParticipantLeftReason::LeftCall, std::nullopt, std::nullopt, std::nullopt}}, state);
  EXPECT_FALSE(state.participants.participants.contains(remote));
  // Joins again under the same id without registering the renderer a second time; the lookup below
  // has to find the first request, with renderer id 4.
  present(remote_presence(remote));
  const auto entry =
      state.participants.renderers.registration(remote, core_types::MediaTag::camera_video());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->renderer_id.id, 4u);
  EXPECT_TRUE(entry->video);
}

TEST_F(PresenceTest, CountsFromPushes) {
  struct Case {
    const char* label;
    std::optional<std::uint32_t> full, active, passive;
    std::vector<std::string> events;
  };
  // The rows share one call state, so their order matters: the second is silent only because the
  // first already stored the same counts. The last two each lack one count and must change
  // nothing.
  const Case cases[] = {
      {"all three", 3, 2, 1, {"participant-counts-updated"}},
      {"same again", 3, 2, 1, {}},
      {"no full count", std::nullopt, 5, 5, {}},
      {"no passive count", 3, 5, std::nullopt, {}},
  };
  // Joined and drained first, so the identical presence in each push below raises nothing and only
  // the counts can.
  present(remote_presence(remote));
  host_events();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    sig_presence(remote_presence(remote), c.full, c.active, c.passive);
    EXPECT_EQ(host_actions(), c.events);
  }
  // Active 2 and passive 1 come from the first row; the fives in the incomplete rows were never
  // stored.
  EXPECT_EQ(state.participant_counts, (ParticipantCounts{2, 1}));
}

TEST_F(PresenceTest, AckAppliesPermissionsCountsThenPresencesSkippingTheLocalOne) {
  ServerAck ack;
  auto own = state.presence.local;
  own.name = "server copy";
  auto second = PeerId::new_random();
  // The local presence is sent back under another name, so applying it by mistake would show up in
  // the local participant's user name.
  ack.presences = {own, remote_presence(remote), remote_presence(second, "second")};
  CallManagerEventSfuSigAck::on_handle({ack}, state);
  // Counts absent read as 0 and 0, which they already were.
  EXPECT_EQ(host_actions(), (std::vector<std::string>{"participant-joined", "participant-joined"}));
  EXPECT_FALSE(state.participants.participants.at(local_id).info.user_name.has_value());
  // Replaying the ack must be silent: both remotes are already there with equal presences, and the
  // counts are still 0 and 0.
  CallManagerEventSfuSigAck::on_handle({ack}, state);
  EXPECT_TRUE(host_actions().empty());
}

TEST_F(PresenceTest, InvalidUtf8NameIsReplacedAndWritable) {
  // A percent-decoded name with bytes that are not UTF-8 made the JSON writer throw.
  sig_presence(remote_presence(remote, "caf%C3%A9%FF%20x"), std::nullopt, std::nullopt,
               std::nullopt);
  auto events = host_events();
  ASSERT_EQ(events.size(), 1u);
  std::string dumped;
  EXPECT_NO_THROW(dumped = events[0].dump());
  // The name is percent-decoded first: %C3%A9 is a valid two-byte character and stays, %FF cannot
  // occur in UTF-8 and becomes the replacement character EF BF BD, and %20 becomes a space.
  EXPECT_EQ(state.participants.participants.at(remote).info.user_name, "caf\xC3\xA9\xEF\xBF\xBD x");
}

TEST_F(PresenceTest, SettingTheUserNameUpdatesTheLocalParticipant) {
  // No present() call follows, so the handler itself has to carry the new name through to the
  // participant and the host event.
  CallManagerEventPresenceSetUsername::on_handle({"Ada"}, state);
  auto events = host_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["participant"]["info"]["userName"], "Ada");
}

TEST_F(PresenceTest, SendPermissionChangeWhileJoinedRepublishesScreenToo) {
  // After a send-permission change only camera and custom tracks were sent again; the screen
  // tracks kept their old state.
  state.call_state = core_types::CallState::joined();
  // A copy, so the new permissions differ from those in the state until on_presence_updated is
  // called.
  auto local = state.presence.local;
  core_types::participant_permissions::ParticipantPermissions permissions;
  permissions.can_send = core_types::participant_permissions::CanSendPermission::from_bool(true);
  local.permissions = permissions;
  presence::common::on_presence_updated(state, local_id, local);
  EXPECT_EQ(media->take(),
            (std::vector<std::string>{"pausing screen audio track screen-audio (no track)",
                                      "pausing screen video track screen-video (no track)"}));
  // The same presence again holds no permission change, so no track is sent a second time.
  presence::common::on_presence_updated(state, local_id, local);
  EXPECT_TRUE(media->take().empty());
}

TEST_F(PresenceTest, NotJoinedPresenceNeverSendsTracks) {
  // The call state is left as the fixture made it; the test above had to set it to joined before
  // any track was sent.
  auto local = state.presence.local;
  local.permissions = core_types::participant_permissions::ParticipantPermissions{};
  presence::common::on_presence_updated(state, local_id, local);
  EXPECT_TRUE(media->take().empty());
}

}  // namespace
}  // namespace ploxa::call_manager
