// The participant table written straight to text gives the host the very bytes the tree's dump
// gave: key order, escapes, optional members, custom tracks and shared permissions included.
#include <gtest/gtest.h>

#include "ploxa/core_types/participant_json.h"
#include "ploxa/core_types/participant_permissions_json.h"

namespace ploxa::core_types::participant {
namespace {

using participant_permissions::CanAdminPermission;
using participant_permissions::CanReceiveMediaPermission;
using participant_permissions::CanSendPermission;
using participant_permissions::ParticipantPermissions;
using Kind = MediaState::Kind;
using Sub = PloxaTrackSubscriptionState;

// Takes any id, so that a row can use one with a quote in it and force the writer to escape it.
class NamedTrack : public MediaTrack {
 public:
  explicit NamedTrack(std::string id) : id_(std::move(id)) {}
  std::string id() const override { return id_; }
  bool is_playable() const override { return true; }

 private:
  std::string id_;
};

// Sets the state directly, so rows can combine kinds, reasons and tracks freely. A null track
// leaves the optional member out of the output.
ParticipantMediaInfo info(Kind kind, Sub subscribed, std::set<MediaOffReason> reasons = {},
                          const char* track = nullptr) {
  ParticipantMediaInfo out;
  out.state = {kind, std::move(reasons)};
  out.subscribed = subscribed;
  if (track != nullptr) out.track = std::make_shared<NamedTrack>(track);
  return out;
}

// can_admin is the opposite of can_send, so each set has one full and one empty list. The user key
// below contains quotes and has to be escaped as an object key.
ParticipantPermissions permissions(bool all, bool by_user) {
  ParticipantPermissions p;
  p.can_send = CanSendPermission::from_bool(all);
  p.can_admin = CanAdminPermission::from_bool(!all);
  if (by_user) {
    p.can_receive.by_user_id = participant_permissions::MediaPermissionMap{
        {"user \"q\"", CanReceiveMediaPermission::from_bool(false)}};
  }
  return p;
}

// A varied participant, the n-th of its table.
Participant participant(int n) {
  Participant p;
  p.id = PeerId::new_random();
  // Rows 0, 3, 6 and 9 get a negative time, so the number writer meets a sign as well as ten
  // digits.
  p.info.joined_at.unix_seconds = n % 3 == 0 ? -5 : 1'700'000'000 + n;
  p.info.is_owner = n % 2 == 1;
  if (n % 4 != 0) p.info.user_id = "user-" + std::to_string(n);
  // Covers text beyond ASCII, short escapes such as tab, quote and backslash, and control
  // characters that need the long escape. Rows 4 and 9 have no name at all.
  const char* names[] = {"Ann", "Zoë ☃", "tab\there \"quoted\" back\\slash", "\x01\x1f ctl", ""};
  if (n % 5 != 4) p.info.user_name = names[n % 5];
  // Shared permissions in runs, then a change, then the first set again.
  if (n % 6 != 5) p.info.permissions = permissions(n < 4 || n > 7, n == 6);
  p.media.camera =
      info(Kind::Off, Sub::Subscribed, {MediaOffReason::User, MediaOffReason::Bandwidth});
  p.media.microphone = info(Kind::Playable, Sub::Subscribed, {}, "mic-track");
  p.media.screen_video = info(Kind::Off, Sub::Unsubscribed);
  p.media.screen_audio = info(Kind::Loading, Sub::Staged, {}, n % 2 == 0 ? "s\"a" : nullptr);
  // Rows 1, 4, 7 and 10 have custom tracks. The names are added out of sorted order, and one has
  // the prefix that is kept from the host, so the writer must sort, skip and still place its
  // commas correctly.
  if (n % 3 == 1) {
    p.media.custom_video["zeta"] = info(Kind::Receivable, Sub::Staged);
    p.media.custom_video["custom-ploxa-own"] = info(Kind::Playable, Sub::Subscribed);
    p.media.custom_video["Alpha ☃"] =
        info(Kind::Off, Sub::Unsubscribed, {MediaOffReason::SendPermission}, "cv");
    p.media.custom_audio["a"] = info(Kind::Blocked, Sub::Subscribed);
  }
  return p;
}

TEST(ParticipantTextTest, WritesWhatTheTreeDumps) {
  struct Case {
    const char* label;
    int count;
    bool with_local;
  } cases[] = {
      {"local alone", 1, true},
      {"a varied room", 12, true},
      {"no local participant", 4, false},
      {"empty", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CallParticipants table;
    table.local_peer_id = PeerId::new_random();
    // With 12 rows the permissions run: 0 to 3 open, 4 closed, 5 none, 6 closed with a user entry,
    // 7 closed, 8 to 10 open again, 11 none.
    for (int n = 0; n < c.count; ++n) {
      auto p = participant(n);
      // Without this step no id matches local_peer_id, and each participant is written under its
      // own id.
      if (n == 0 && c.with_local) {
        p.id = table.local_peer_id;
        p.info.is_local = true;
      }
      table.all_participants.emplace(p.id, p);
    }
    EXPECT_EQ(as_user_facing_text(table), as_user_facing(table).dump());
  }
}

TEST(ParticipantTextTest, TextThatIsNotUtf8FailsAsTheDumpDoes) {
  CallParticipants table;
  auto p = participant(1);
  table.local_peer_id = p.id;
  // The byte 0xff cannot occur in UTF-8. nlohmann's dump throws on it by default, and the direct
  // writer must throw the same type rather than hand broken text to the host.
  p.info.user_name = "bad \xff";
  table.all_participants.emplace(p.id, p);
  EXPECT_THROW((void)as_user_facing(table).dump(), nlohmann::json::type_error);
  EXPECT_THROW((void)as_user_facing_text(table), nlohmann::json::type_error);
}

}  // namespace
}  // namespace ploxa::core_types::participant
