/*
 * Pins down the JSON forms of participant permissions and the decisions taken from them. The
 * server form is read with read_value and written with wire_json::to_value; host input goes
 * through a stricter reader into an update, and as_user_facing writes the host form. Camera and
 * microphone are called "video" and "audio" towards the server, so a name from one side must be
 * refused on the other. The predicate tests then build permissions directly or from server JSON
 * and check who may receive, edit and eject. Error messages are compared whole, so changing their
 * wording breaks these tests.
 */
#include <gtest/gtest.h>

#include "ploxa/core_types/participant_permissions_json.h"
#include "test_util.h"

namespace ploxa::core_types::participant_permissions {
namespace {

using testing::error_of;
using testing::read_value;
using V = CanSendPermissionValue;

// The two lists differ only in their first two names. They are spliced into the expected messages,
// so their order and quoting count too.
const std::string kServerNames =
    "'video', 'audio', 'screenVideo', 'screenAudio', 'customVideo', 'customAudio'";
const std::string kUserNames =
    "'camera', 'microphone', 'screenVideo', 'screenAudio', 'customVideo', 'customAudio'";

TEST(PermissionsServerFormTest, Reader) {
  const struct {
    const char* json;
    // "<ok>" is what error_of gives for a successful read; any other text is the complete message.
    std::string error;
  } cases[] = {
      {R"({"hasPresence": true})", "<ok>"},
      {R"({})", "missing field `hasPresence`"},
      {R"({"hasPresence": null})", "invalid type: unit value, expected a boolean"},
      {R"({"hasPresence": true, "canSend": ["camera"]})",
       "invalid value: sequence, expected a boolean or an array with one or more of: " +
           kServerNames},
      {R"({"hasPresence": true, "canSend": "video"})",
       "invalid type: string \"video\", expected a boolean or an array with one or more of: " +
           kServerNames},
      {R"({"hasPresence": true, "canSend": null})",
       "invalid type: unit value, expected a boolean or an array with one or more of: " +
           kServerNames},
      {R"({"hasPresence": true, "canSend": [1]})", "invalid type: integer `1`, expected a string"},
      {R"({"hasPresence": true, "canAdmin": ["admin"]})",
       "invalid value: sequence, expected a boolean or an array with one or more of "
       "'participants', 'streaming', 'transcription'"},
      {R"({"hasPresence": true, "canReceive": {"byUserId": {}}})", "missing field `base`"},
      {R"({"hasPresence": true, "canReceive": {"base": {"camera": true}}})",
       "invalid value: string \"camera\", expected a valid media type"},
      {R"({"hasPresence": true, "canReceive": {"base": {"customVideo": {"*": 1}}}})",
       "invalid type: non-bool value, expected a boolean"},
      {R"({"hasPresence": true, "canReceive": {"base": {"customVideo": []}}})",
       "invalid type: non-object value, expected an object"},
      {R"({"hasPresence": true, "canReceive": {"base": 5}})",
       "invalid type: integer `5`, expected a boolean (meaning 'all') or a mapping between "
       "individual media types and their settings. media types: " +
           kServerNames},
      {R"({"hasPresence": true, "canReceive": {"base": true, "byUserId": 5}})",
       "invalid type: integer `5`, expected a map"},
      {R"([])", "invalid length 0, expected struct ParticipantPermissions with 4 elements"},
      {R"([true, false, {"base": true}, false, 1])",
       "invalid length 5, expected 4 elements in sequence"},
      {R"("x")", "invalid type: string \"x\", expected struct ParticipantPermissions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_of(read_value<ParticipantPermissions>(c.json)), c.error);
  }
}

TEST(PermissionsServerFormTest, DefaultsAndValues) {
  // hasPresence is the only required field. The defaults point in opposite directions: a missing
  // canSend or canAdmin grants nothing, while a missing canReceive allows everything.
  const auto minimal = read_value<ParticipantPermissions>(R"({"hasPresence": true})");
  ASSERT_TRUE(minimal);
  EXPECT_TRUE(minimal->can_send.values.empty());
  EXPECT_TRUE(minimal->can_admin.values.empty());
  EXPECT_TRUE(minimal->can_receive.base.can_be_reduced_to_bool(true));
  EXPECT_FALSE(minimal->can_receive.by_user_id.has_value());

  // The repeated "video" collapses in the set, and a bare true for canAdmin turns into all three
  // admin rights.
  const auto listed = read_value<ParticipantPermissions>(
      R"({"hasPresence": false, "canSend": ["video", "video", "audio"], "canAdmin": true,
          "canReceive": {"base": {"video": false}, "byUserId": null}})");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->can_send.values, (std::set{V::Camera, V::Microphone}));
  EXPECT_TRUE(listed->is_participant_admin() && listed->is_streaming_admin() &&
              listed->is_transcription_admin());
  // The server's "video" lands in camera. Kinds the map leaves out stay unset rather than false,
  // and can_receive_media relies on that difference to move on to the next level.
  EXPECT_EQ(listed->can_receive.base.camera, false);
  EXPECT_FALSE(listed->can_receive.base.microphone.has_value());
  EXPECT_FALSE(listed->can_receive.base.custom_video.has_value());

  // Absent and empty maps differ; send sets compare without order.
  const auto absent = read_value<CanReceivePermission>(R"({"base": true})");
  const auto empty = read_value<CanReceivePermission>(R"({"base": true, "byUserId": {}})");
  // An empty map takes part in comparison as a value of its own, though a lookup finds nothing in
  // either.
  EXPECT_NE(*absent, *empty);
  EXPECT_EQ(*read_value<CanSendPermission>(R"(["audio", "video"])"),
            *read_value<CanSendPermission>(R"(["video", "audio"])"));
  // An explicit false is a decision, a missing kind is none, so the two must not compare equal.
  EXPECT_NE(*read_value<CanReceiveMediaPermission>(R"({"video": false})"),
            *read_value<CanReceiveMediaPermission>(R"({})"));
  // A bare true also covers custom video and custom audio. Listing the four plain kinds leaves
  // those two unset, so the values differ.
  EXPECT_NE(*read_value<CanReceiveMediaPermission>("true"),
            *read_value<CanReceiveMediaPermission>(
                R"({"video": true, "audio": true, "screenVideo": true, "screenAudio": true})"));
}

TEST(PermissionsUserInputTest, WorkedExampleGivesItsServerForm) {
  // Takes host input all the way to the server's text: camera and microphone come out as video and
  // audio in both canSend and the receive base, while the wildcard entries pass through unchanged.
  const auto update = read_permissions_update_from_user_input(nlohmann::json::parse(R"({
      "hasPresence": true, "canSend": ["camera", "microphone"],
      "canReceive": {"base": {"camera": true, "microphone": true, "screenVideo": false,
                              "screenAudio": false, "customVideo": {"*": false},
                              "customAudio": {"*": false}}},
      "canAdmin": ["participants"]})"));
  ASSERT_TRUE(update) << update.error().message();
  EXPECT_EQ(
      wire_json::to_value(*update).dump(),
      R"({"canAdmin":["participants"],"canReceive":{"base":{"audio":true,)"
      R"("customAudio":{"*":false},"customVideo":{"*":false},"screenAudio":false,)"
      R"("screenVideo":false,"video":true}},"canSend":["video","audio"],"hasPresence":true})");

  // A full or empty receive permission shrinks to a bare boolean, and a complete send set to true.
  // The partial set further down has to stay an array.
  ParticipantPermissionsUpdate all;
  all.can_send = CanSendPermission::from_bool(true);
  all.can_receive = CanReceivePermissionUpdate{CanReceiveMediaPermission::from_bool(false), {}, {}};
  EXPECT_EQ(wire_json::to_value(all).dump(), R"({"canReceive":{"base":false},"canSend":true})");
  ParticipantPermissionsUpdate video;
  video.can_send = CanSendPermission{{V::Camera}};
  EXPECT_EQ(wire_json::to_value(video).dump(), R"({"canSend":["video"]})");
  // Members that are not set are left out instead of written as null, so an update without content
  // is an empty object.
  EXPECT_EQ(wire_json::to_value(ParticipantPermissionsUpdate{}).dump(), "{}");
}

// Host input is checked more strictly than the server form: canSend must be an array and a boolean
// is refused, and unknown keys inside canReceive are an error. In return every top-level field may
// be missing or null, because this is an update and not a full set.
TEST(PermissionsUserInputTest, Reader) {
  // A base given as an object must name all six kinds, with a "*" key in both custom maps. Nothing
  // stands behind the base in a lookup, so a gap there would silently mean no. Entries under
  // byUserId may be partial, as their gaps fall through to the base.
  const std::string base_missing =
      "missing field `one or more of camera, microphone, screenVideo, screenAudio, customVideo, "
      "customAudio (all required in canReceive 'base' permission)`";
  const struct {
    const char* json;
    std::string error;
  } cases[] = {
      {R"({})", "<ok>"},
      {R"({"hasPresence": null, "canSend": null})", "<ok>"},
      {R"({"canSend": ["camera", "screenVideo"]})", "<ok>"},
      {R"({"canSend": []})", "<ok>"},
      {R"({"canSend": ["video"]})",
       "invalid value: string \"video\", expected one of " + kUserNames},
      {R"({"canSend": true})", "invalid type: boolean `true`, expected a sequence"},
      {R"({"canSend": [3]})", "invalid type: integer `3`, expected a string"},
      {R"({"canAdmin": ["root"]})",
       "invalid value: string \"root\", expected one of 'participants', 'streaming', "
       "'transcription'"},
      {R"({"hasPresence": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"canReceive": 1})", "invalid type: integer `1`, expected a map"},
      {R"({"canReceive": {"base": true}})", "<ok>"},
      {R"({"canReceive": {"base": {"camera": false}}})", base_missing},
      {R"({"canReceive": {"base": {}}})", base_missing},
      {R"({"canReceive": {"base": {"camera": true, "microphone": true, "screenVideo": true,
          "screenAudio": true, "customVideo": {"slides": true}, "customAudio": {"*": true}}}})",
       "missing field `'*' key (required in customVideo in canReceive 'base' permission)`"},
      {R"({"canReceive": {"base": {"camera": true, "microphone": true, "screenVideo": true,
          "screenAudio": true, "customVideo": {"*": true}, "customAudio": {}}}})",
       "missing field `'*' key (required in customAudio in canReceive 'base' permission)`"},
      {R"({"canReceive": {"base": null}})",
       "invalid type: non-object, non-bool value, expected an object"},
      {R"({"canReceive": {"byUserId": {"u1": {"camera": false}}}})", "<ok>"},
      {R"({"canReceive": {"byUserId": {"u1": null}}})",
       "invalid type: non-object, non-bool value, expected an object"},
      {R"({"canReceive": {"byUserId": []}})", "invalid type: non-object value, expected an object"},
      {R"({"canReceive": {"byUserId": {"u1": {"video": true}}}})",
       "invalid value: string \"video\", expected a valid media type, one of: " + kUserNames},
      {R"({"canReceive": {"byUserId": {"u1": {"camera": 1}}}})",
       "invalid type: non-bool value, expected a boolean"},
      {R"({"canReceive": {"everyone": true}})",
       "invalid value: string \"everyone\", expected one of base, byUserId, byParticipantId"},
      {R"([true])", "<ok>"},
      {R"([])", "invalid length 0, expected struct ParticipantPermissionsUpdate with 4 elements"},
      {R"([null, null, null, null, null])", "invalid length 5, expected fewer elements in array"},
      {R"(7)", "invalid type: integer `7`, expected struct ParticipantPermissionsUpdate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_of(read_permissions_update_from_user_input(nlohmann::json::parse(c.json))),
              c.error);
  }
  // The single key sets camera and leaves microphone unset. Filling the gap with false would take
  // away a right the host never mentioned.
  const auto partial = read_permissions_update_from_user_input(
      nlohmann::json::parse(R"({"canReceive": {"byUserId": {"u1": {"camera": false}}}})"));
  const auto& entry = partial->can_receive->by_user_id->at("u1");
  EXPECT_EQ(entry.camera, false);
  EXPECT_FALSE(entry.microphone.has_value());
  // An array is read by position with hasPresence first, so one element sets that field and leaves
  // the others unset.
  EXPECT_EQ(read_permissions_update_from_user_input(nlohmann::json::parse("[true]"))->has_presence,
            true);
}

TEST(PermissionsUserInputTest, RemoteParticipantsUpdate) {
  // The map reader handles the participant ids and hands each value to this callback, which lets
  // the same reader serve other update types.
  auto read_entry = [](wire_json::Cursor c, ParticipantPermissionsUpdate& out) {
    return wire_json::read(c, out);
  };
  const auto ok = read_remote_participants_update<ParticipantPermissionsUpdate>(
      nlohmann::json::parse(R"({"67e55044-10b1-11ef-8b2c-0242ac120002": {"hasPresence": false}})"),
      read_entry);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->begin()->second.has_presence, false);
  // The entry itself is a valid empty update; the read fails because "p1" is not a participant id
  // in UUID form.
  EXPECT_FALSE((read_remote_participants_update<ParticipantPermissionsUpdate>(
      nlohmann::json::parse(R"({"p1": {}})"), read_entry)));
  EXPECT_EQ(error_of(read_remote_participants_update<ParticipantPermissionsUpdate>(
                nlohmann::json::parse("[]"), read_entry)),
            "invalid type: sequence, expected a map");
}

// The host form has one shape whatever was stored. Booleans are spelled out kind by kind, with a
// "*" key for the custom maps, and an empty admin set is an empty array, so host code needs no
// branch for bare booleans.
TEST(PermissionsHostFormTest, AlwaysObjectsAndArrays) {
  ParticipantPermissions p;
  p.has_presence = true;
  p.can_send = CanSendPermission{{V::Camera, V::ScreenAudio}};
  // Only byUserId is filled. byParticipantId stays unset and must not show up as a key.
  p.can_receive.by_user_id =
      MediaPermissionMap{{"u1", CanReceiveMediaPermission::from_bool(false)}};
  EXPECT_EQ(as_user_facing(p).dump(),
            R"({"canAdmin":[],"canReceive":{"base":{"camera":true,"customAudio":{"*":true},)"
            R"("customVideo":{"*":true},"microphone":true,"screenAudio":true,"screenVideo":true},)"
            R"("byUserId":{"u1":{"camera":false,"customAudio":{"*":false},"customVideo":)"
            R"({"*":false},"microphone":false,"screenAudio":false,"screenVideo":false}}},)"
            R"("canSend":["camera","screenAudio"],"hasPresence":true})");
  // unset() decides nothing for any kind, so no key is written. A default-constructed permission,
  // by contrast, allows everything.
  EXPECT_EQ(as_user_facing(CanReceiveMediaPermission::unset()).dump(), "{}");
}

// The lookup goes from the participant entry to the user entry to the base and stops at the first
// level that decides the kind. For custom tracks a level is asked for the exact name first and
// then for "*".
TEST(PermissionsPredicateTest, CanReceiveMedia) {
  // The id is fixed because its text form is the key of the participant map, and it has to match
  // the peer asked about.
  const PeerId peer = PeerId::from_str("67e55044-10b1-11ef-8b2c-0242ac120002").value();
  // Reads the server form, so "video" in the rows below means V::Camera and "audio" means the
  // microphone.
  auto media = [](const char* json) { return *read_value<CanReceiveMediaPermission>(json); };
  // Take "unset entry falls to user": the participant entry only speaks about audio, so the camera
  // question moves on to u1, whose false ends it before the open base is reached. With a base that
  // leaves the kind unset as well, the answer is no.
  const struct {
    const char* label;
    CanReceiveMediaPermission base;
    std::optional<MediaPermissionMap> by_user;
    std::optional<MediaPermissionMap> by_participant;
    ParticipantMediaType kind;
    std::optional<std::string> name;
    bool expected;
  } cases[] = {
      {"participant entry says no",
       media("true"),
       std::nullopt,
       MediaPermissionMap{{peer.to_string(), media(R"({"video": false})")}},
       V::Camera,
       {},
       false},
      {"unset entry falls to user",
       media("true"),
       MediaPermissionMap{{"u1", media(R"({"video": false})")}},
       MediaPermissionMap{{peer.to_string(), media(R"({"audio": true})")}},
       V::Camera,
       {},
       false},
      {"unset everywhere falls to base",
       media("true"),
       MediaPermissionMap{},
       MediaPermissionMap{{peer.to_string(), media("{}")}},
       V::Camera,
       {},
       true},
      {"base unset means no", media("{}"), {}, {}, V::Camera, {}, false},
      {"named custom track",
       media(R"({"customVideo": {"*": false, "slides": true}})"),
       {},
       {},
       V::CustomVideo,
       "slides",
       true},
      {"other custom track",
       media(R"({"customVideo": {"*": false, "slides": true}})"),
       {},
       {},
       V::CustomVideo,
       "notes",
       false},
      {"no wildcard",
       media(R"({"customVideo": {"slides": true}})"),
       {},
       {},
       V::CustomVideo,
       "notes",
       false},
      {"custom without name uses empty name",
       media(R"({"customAudio": {"": true, "*": false}})"),
       {},
       {},
       V::CustomAudio,
       std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ParticipantPermissions p;
    p.can_receive = {c.base, c.by_user, c.by_participant};
    // The user id is "u1" in every row, so a by_user entry counts exactly when it has that key.
    EXPECT_EQ(p.can_receive_media(c.kind, c.name, peer, std::string("u1")), c.expected);
  }
}

TEST(PermissionsPredicateTest, EditAndEject) {
  ParticipantPermissions none;
  ParticipantPermissions admin;
  // Participants is the one admin right that matters for editing and ejecting in this test;
  // streaming and transcription are not involved.
  admin.can_admin = CanAdminPermission{{CanAdminPermissionValue::Participants}};
  ParticipantPermissionsUpdate drop_admin;
  // A set but empty value asks to remove all admin rights. An update whose can_admin is unset does
  // not touch them, and the rows depend on that difference.
  drop_admin.can_admin = CanAdminPermission{};
  ParticipantPermissionsUpdate keep_admin;
  // Names the same rights the target already has. This counts as no change, so an admin who is not
  // an owner may send it for another admin.
  keep_admin.can_admin = admin.can_admin;
  const ParticipantPermissionsUpdate untouched;
  const struct {
    const char* label;
    // Rows hold references, so the permission sets and updates above must live as long as the
    // table.
    const ParticipantPermissions& editor;
    const ParticipantPermissions& target;
    bool target_owner, editor_owner, target_local;
    const ParticipantPermissionsUpdate& update;
    // Three rules decide. The editor needs the participants right, and being owner does not
    // replace it. Changing the admin rights of another admin takes an owner. Giving up one's own
    // right is allowed, but not for an owner. So drop_admin on a fellow admin fails for a plain
    // admin, passes for an owner, and passes when the target is the editor itself.
    bool expected;
  } cases[] = {
      {"no right, even as owner", none, none, false, true, false, untouched, false},
      {"owner edits admin's right", admin, admin, false, true, false, drop_admin, true},
      {"admin drops other admin", admin, admin, false, false, false, drop_admin, false},
      {"admin drops itself", admin, admin, false, false, true, drop_admin, true},
      {"owner drops own right", admin, admin, true, true, true, drop_admin, false},
      {"admin edits plain participant", admin, none, false, false, false, drop_admin, true},
      {"admin leaves admin right alone", admin, admin, true, false, false, untouched, true},
      {"admin keeps admin right", admin, admin, false, false, false, keep_admin, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.editor.can_edit_permissions(c.target, c.target_owner, c.editor_owner,
                                            c.target_local, c.update),
              c.expected);
  }
  // With true as the second argument no admin right is needed, even against an admin. With false
  // the caller must hold the participants right and the target must not, so admins cannot eject
  // each other.
  EXPECT_TRUE(none.can_remote_eject_participant(admin, true));
  EXPECT_FALSE(admin.can_remote_eject_participant(admin, false));
  EXPECT_TRUE(admin.can_remote_eject_participant(none, false));
  EXPECT_FALSE(none.can_remote_eject_participant(none, false));
}

TEST(PermissionsModelTest, ReductionAndNames) {
  // A default permission allows every kind, and its custom maps already exist, which is why the
  // next step can add a name without creating the map first.
  CanReceiveMediaPermission p;
  EXPECT_TRUE(p.can_be_reduced_to_bool(true));
  // The new entry agrees with the wildcard, yet the value no longer reduces to true. A bare
  // boolean would lose the named track, and the server would receive something other than what was
  // set.
  p.custom_video->emplace("slides", true);
  EXPECT_FALSE(p.can_be_reduced_to_bool(true));
  CanReceiveMediaPermission q;
  // One undecided kind is enough to prevent the reduction, since a bare true would turn "not
  // decided" into "allowed".
  q.screen_audio.reset();
  EXPECT_FALSE(q.can_be_reduced_to_bool(true));
  // Each name lookup knows only its own side's names, so "video" fails as user input and "camera"
  // fails as a server name. An unknown name gives an empty optional, not an error.
  EXPECT_EQ(try_from_user_input("video"), std::nullopt);
  EXPECT_EQ(try_from_user_input("camera"), V::Camera);
  EXPECT_EQ(can_send_value_from_server_name("camera"), std::nullopt);
  EXPECT_EQ(comma_separated_list_of_server_values(), kServerNames);
  // The first 48 characters end just inside the second field's name, so only the type name, the
  // opening and the has_presence default are fixed here, not how the nested permissions are
  // printed.
  EXPECT_EQ(debug_string(ParticipantPermissions{}).substr(0, 48),
            "ParticipantPermissions { has_presence: false, ca");
}

}  // namespace
}  // namespace ploxa::core_types::participant_permissions
