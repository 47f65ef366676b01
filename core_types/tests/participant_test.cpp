/*
 * Checks how a participant's media state is derived, updated and rendered for the host. Table
 * tests feed mute flags, subscription, permissions and a fake track to
 * MediaState::convert_for_type, then track updates and refreshes move states that are already
 * stored. The later tests render a participant table and join data through as_user_facing and read
 * subscription states from JSON, down to the exact error text. The fake tracks stand in for real
 * media and answer with what their constructor was given, so a row fully decides whether its media
 * plays.
 */
#include <gtest/gtest.h>

#include "ploxa/core_types/call_config.h"
#include "ploxa/core_types/participant_json.h"
#include "ploxa/core_types/participant_permissions_json.h"

namespace ploxa::core_types::participant {
namespace {

using participant_permissions::CanSendPermission;
using participant_permissions::ParticipantPermissions;
using presence::MuteState;
using Kind = MediaState::Kind;
using Sub = PloxaTrackSubscriptionState;
using V = participant_permissions::CanSendPermissionValue;

// Playability is fixed at construction. awaiting_media is left to the base class, and an
// unplayable FakeTrack is expected to read as Interrupted, not Loading.
class FakeTrack : public MediaTrack {
 public:
  FakeTrack(std::string id, bool playable) : id_(std::move(id)), playable_(playable) {}
  std::string id() const override { return id_; }
  bool is_playable() const override { return playable_; }

 private:
  std::string id_;
  bool playable_;
};

// Returns an optional so that a row can put {} in its place, which stands for permissions that
// have not arrived. can_receive keeps its default, which allows everything.
std::optional<ParticipantPermissions> may_send(bool all) {
  ParticipantPermissions p;
  p.can_send = CanSendPermission::from_bool(all);
  return p;
}

TEST(MediaStateTest, ConvertForType) {
  const PeerId peer = PeerId::new_random();
  const auto live = std::make_shared<FakeTrack>("t1", true);
  const auto ended = std::make_shared<FakeTrack>("t2", false);
  // Only the base is closed. With no entries per user or per participant, the lookup has nothing
  // to stop at earlier and ends at this refusal.
  auto no_receive = may_send(true);
  no_receive->can_receive.base =
      participant_permissions::CanReceiveMediaPermission::from_bool(false);
  const struct {
    const char* label;
    const char* mute;
    Sub sub;
    // An empty optional counts as no right to send and adds SendPermission as a reason.
    std::optional<ParticipantPermissions> perms;
    // The receiving side's permissions. Here an empty optional adds no reason, unlike in perms;
    // only a real refusal gives ReceivePermission.
    std::optional<ParticipantPermissions> local;
    MediaTrackPtr track;
    // For the local participant neither the subscription nor the send right counts: both local
    // rows are Unsubscribed and may not send, yet the unmuted one is Loading and the muted one
    // carries RemoteMute alone.
    bool is_local;
    MediaState expected;
  } cases[] = {
      {"blocked wins",
       "UB",
       Sub::Subscribed,
       may_send(true),
       {},
       live,
       false,
       MediaState::of(Kind::Blocked)},
      {"user muted, may not send",
       "U",
       Sub::Subscribed,
       may_send(false),
       {},
       live,
       false,
       MediaState::off({MediaOffReason::User, MediaOffReason::SendPermission})},
      {"no permissions yet",
       "",
       Sub::Subscribed,
       {},
       {},
       live,
       false,
       MediaState::off({MediaOffReason::SendPermission})},
      {"remote and bandwidth",
       "RI",
       Sub::Subscribed,
       may_send(true),
       {},
       live,
       false,
       MediaState::off({MediaOffReason::RemoteMute, MediaOffReason::Bandwidth})},
      {"local may not receive", "", Sub::Subscribed, may_send(true), no_receive, live, false,
       MediaState::off({MediaOffReason::ReceivePermission})},
      {"staged",
       "",
       Sub::Staged,
       may_send(true),
       {},
       live,
       false,
       MediaState::of(Kind::Receivable)},
      {"subscribed live",
       "",
       Sub::Subscribed,
       may_send(true),
       {},
       live,
       false,
       MediaState::of(Kind::Playable)},
      {"subscribed ended",
       "",
       Sub::Subscribed,
       may_send(true),
       {},
       ended,
       false,
       MediaState::of(Kind::Interrupted)},
      {"subscribed no track",
       "",
       Sub::Subscribed,
       may_send(true),
       {},
       nullptr,
       false,
       MediaState::of(Kind::Loading)},
      {"local unmuted, no track",
       "",
       Sub::Unsubscribed,
       may_send(false),
       {},
       nullptr,
       true,
       MediaState::of(Kind::Loading)},
      {"local remote-muted",
       "R",
       Sub::Unsubscribed,
       may_send(false),
       {},
       nullptr,
       true,
       MediaState::off({MediaOffReason::RemoteMute})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(MediaState::convert_for_type(V::ScreenVideo, std::nullopt,
                                           MuteState::from_wire(c.mute), c.sub, c.perms, c.local,
                                           c.track, peer, std::nullopt, c.is_local),
              c.expected);
  }
}

TEST(MediaStateTest, SubscriptionUpdates) {
  const auto live = std::make_shared<FakeTrack>("t1", true);
  // A default PeerId is enough because ParticipantMedia picks the entry by media tag. The track
  // comes in by value, so moving it on leaves the caller's pointer usable for the later
  // comparison.
  auto update = [&](TrackUpdateReasonKind kind, Sub state, MediaTrackPtr track) {
    return TrackUpdate{{kind, state}, PeerId(), MediaTag::camera_video(), std::move(track)};
  };
  ParticipantMedia media;
  media.camera = {MediaState::of(Kind::Receivable), Sub::Staged, nullptr};
  media.update_from_subscription(update(TrackUpdateReasonKind::Changed, Sub::Subscribed, live));
  EXPECT_EQ(media.camera.state, MediaState::of(Kind::Playable));
  EXPECT_EQ(media.camera.track, live);

  // Unpublishing drops the track even though the update still carries one, and leaves the
  // subscription as it was, since the wish to receive outlives the publication. The reasons are
  // empty, and the host still gets offReasons as an empty array.
  media.update_from_subscription(update(TrackUpdateReasonKind::Unpublished, Sub::Subscribed, live));
  EXPECT_EQ(media.camera.state, MediaState::off({}));
  EXPECT_EQ(media.camera.subscribed, Sub::Subscribed);
  EXPECT_EQ(media.camera.track, nullptr);
  EXPECT_EQ(as_user_facing(media.camera)["offReasons"], nlohmann::json::array());

  // Off stays off, the subscription follows.
  media.update_from_subscription(update(TrackUpdateReasonKind::Changed, Sub::Staged, live));
  EXPECT_EQ(media.camera.state.kind, Kind::Off);
  EXPECT_EQ(media.camera.subscribed, Sub::Staged);

  // A subscribed update without its track is reported, not fatal.
  ParticipantMediaInfo info{MediaState::of(Kind::Loading), Sub::Staged, nullptr};
  // The missing track ends in Interrupted here, while convert_for_type answers Loading for a
  // subscribed media without a track.
  info.update_from_subscription(update(TrackUpdateReasonKind::Changed, Sub::Subscribed, nullptr));
  EXPECT_EQ(info.state.kind, Kind::Interrupted);

  media.custom_audio["music"] = {MediaState::of(Kind::Receivable), Sub::Staged, nullptr};
  // Reason and state disagree on purpose: the Unsubscribed reason must win over the Subscribed
  // state carried beside it.
  TrackUpdate custom = update(TrackUpdateReasonKind::Unsubscribed, Sub::Subscribed, nullptr);
  custom.media_tag = MediaTag::tag("music");
  media.update_from_subscription(custom);
  EXPECT_EQ(media.custom_audio["music"].subscribed, Sub::Unsubscribed);
  custom.media_tag = MediaTag::tag("unknown");
  // An update for an unknown custom tag must change nothing, not even add an empty entry to the
  // map, so the whole media is compared with a copy.
  const ParticipantMedia before = media;
  media.update_from_subscription(custom);
  EXPECT_EQ(media, before);
}

// A received track whose media comes, goes and comes back.
class FlowingTrack : public MediaTrack {
 public:
  // Awaiting and Quiet are both unplayable. Only awaiting_media tells them apart, and that decides
  // between Loading and Interrupted.
  enum class Flow { Awaiting, Flowing, Quiet };
  explicit FlowingTrack(Flow flow) : flow_(flow) {}
  std::string id() const override { return "flowing"; }
  bool is_playable() const override { return flow_ == Flow::Flowing; }
  bool awaiting_media() const override { return flow_ == Flow::Awaiting; }

 private:
  Flow flow_;
};

// A remote track kept "playable" whatever its media did: a producer that carried nothing
// looked like one that played.
TEST(MediaStateTest, ATrackStateFollowsItsMedia) {
  using Flow = FlowingTrack::Flow;
  struct Row {
    const char* label;
    MediaState before;
    Flow flow;
    MediaState after;
  };
  // Only Loading, Playable and Interrupted follow the media. Off and Receivable do not depend on
  // whether packets flow, so a refresh must leave them alone.
  const Row rows[] = {
      {"no media yet", MediaState::of(Kind::Loading), Flow::Awaiting, MediaState::of(Kind::Loading)},
      {"first media", MediaState::of(Kind::Loading), Flow::Flowing, MediaState::of(Kind::Playable)},
      {"media stopped", MediaState::of(Kind::Playable), Flow::Quiet,
       MediaState::of(Kind::Interrupted)},
      {"media back", MediaState::of(Kind::Interrupted), Flow::Flowing,
       MediaState::of(Kind::Playable)},
      {"off stays off", MediaState::off({MediaOffReason::User}), Flow::Quiet,
       MediaState::off({MediaOffReason::User})},
      {"receivable stays", MediaState::of(Kind::Receivable), Flow::Flowing,
       MediaState::of(Kind::Receivable)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ParticipantMedia media;
    media.camera = {row.before, Sub::Subscribed, std::make_shared<FlowingTrack>(row.flow)};
    // The copy shares the same track, which shows that a refresh reaches the custom maps as well
    // as the fixed entries.
    media.custom_audio["tone"] = media.camera;
    // The result says whether any state changed: Loading to Playable gives true, Loading to
    // Loading gives false. The second call below finds nothing left to do and must give false in
    // every row.
    EXPECT_EQ(media.refresh_track_states(), row.after != row.before);
    EXPECT_EQ(media.camera.state, row.after);
    EXPECT_EQ(media.custom_audio["tone"].state, row.after);
    EXPECT_FALSE(media.refresh_track_states());
  }
  // The first subscribed update of a track that has no media yet says "loading".
  ParticipantMediaInfo info{MediaState::of(Kind::Receivable), Sub::Staged, nullptr};
  info.update_from_subscription({{TrackUpdateReasonKind::Changed, Sub::Subscribed},
                                 PeerId::new_random(),
                                 MediaTag::camera_video(),
                                 std::make_shared<FlowingTrack>(Flow::Awaiting)});
  EXPECT_EQ(info.state, MediaState::of(Kind::Loading));
}

TEST(ParticipantHostFormTest, ParticipantsAndJoinData) {
  presence::PresenceData presence;
  presence.id = PeerId::new_random();
  // The 999 milliseconds show that the host gets whole seconds, cut and not rounded: 1700000000999
  // becomes 1700000000.
  presence.joined_at = JoinedAt::at(*DateTime::from_unix_millis(1'700'000'000'999));
  Participant local{presence.id, ParticipantInfo::from_presence(presence), {}};
  local.info.is_local = true;
  // Custom tracks whose name starts with "custom-ploxa" are kept from the host. "custom-plox" is
  // one letter short of that prefix and is the single one left.
  local.media.custom_video["custom-ploxa"] = {};
  local.media.custom_video["custom-ploxa-x"] = {};
  local.media.custom_video["custom-plox"] = {};
  local.media.camera.track = std::make_shared<FakeTrack>("cam", true);
  local.media.camera.state = MediaState::of(Kind::Playable);

  CallParticipants all{presence.id, {{presence.id, local}}};
  const nlohmann::json rendered = as_user_facing(all);
  ASSERT_EQ(rendered.size(), 1u);
  // The participant whose id equals the table's local id is listed under "local" instead of its
  // id. User id, name and permissions are unset here and leave no key behind, not even a null.
  const nlohmann::json& info = rendered["local"]["info"];
  EXPECT_EQ(info, nlohmann::json::parse(R"({"isLocal": true, "isOwner": false,
                                            "joinedAt": 1700000000})"));
  EXPECT_EQ(rendered["local"]["media"]["customVideo"].size(), 1u);
  EXPECT_TRUE(rendered["local"]["media"]["customVideo"].contains("custom-plox"));
  EXPECT_EQ(rendered["local"]["media"]["camera"],
            nlohmann::json::parse(R"({"state": "playable", "subscribed": "unsubscribed",
                                      "track": {"id": "cam"}})"));

  // Without its local participant the table still renders.
  CallParticipants broken{PeerId::new_random(), {{presence.id, local}}};
  // The key depends on the table's local id, not on is_local: this participant still has the flag
  // set, but is listed under its own id.
  EXPECT_TRUE(as_user_facing(broken).contains(presence.id.to_string()));

  call_config::CallJoinData join{{}, all, MeetingSessionData::new_random()};
  const std::string text = call_config::as_user_facing(join).dump();
  // Key order is only visible in the text, so positions in the dump are compared rather than
  // parsed values.
  EXPECT_EQ(text.find("{\"callConfig\":"), 0u);
  EXPECT_LT(text.find("\"meetingSession\":{\"id\":"), text.find("\"participants\":"));
}

TEST(SubscriptionStateTest, FromJson) {
  const struct {
    const char* json;
    // Holds the state's name when the read succeeds and the full error message when it fails. A
    // state may come as a string or as a map with that one key and a null value.
    std::string result;
  } cases[] = {
      {R"("staged")", "staged"},
      {R"({"subscribed": null})", "subscribed"},
      {R"("Staged")",
       R"(Failed to deserialize subscription state: Error("unknown variant `Staged`, expected one of `subscribed`, `staged`, `unsubscribed`", line: 0, column: 0))"},
      {R"({})",
       R"(Failed to deserialize subscription state: Error("invalid value: map, expected map with a single key", line: 0, column: 0))"},
      {R"(1)",
       R"(Failed to deserialize subscription state: Error("invalid type: integer `1`, expected string or map", line: 0, column: 0))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto state = subscription_state_from_json(nlohmann::json::parse(c.json));
    if (state) {
      EXPECT_EQ(subscription_state_str(*state), c.result);
    } else {
      EXPECT_EQ(state.error().message, c.result);
    }
  }
  // Names are matched with their case, so the capitalised form is refused here just as it is in
  // JSON.
  EXPECT_EQ(subscription_state_from_str("unsubscribed"), Sub::Unsubscribed);
  EXPECT_FALSE(subscription_state_from_str("Subscribed").has_value());
}

}  // namespace
}  // namespace ploxa::core_types::participant
