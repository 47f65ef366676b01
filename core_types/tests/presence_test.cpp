/*
 * Pins how a PresenceData record and its sub-records are read from JSON and written back, so that
 * a changed key, default or error text shows up as a failing test. Texts go in through read_value,
 * which yields a value or an error; error_of reduces that to the message or "<ok>", and what the
 * writers produce is compared as dumped text. The last test works on records built in code and
 * checks that setters leave the other fields alone and that a mute getter falls back to a flag.
 */
#include <gtest/gtest.h>

#include "ploxa/core_types/presence/presence_json.h"
#include "test_util.h"

namespace ploxa::core_types::presence {
namespace {

using testing::error_of;
using testing::read_value;

// Spliced into most texts below, because "id" is the one member a record cannot do without.
// kGolden spells the same UUID out, so both have to change together.
constexpr const char* kId = "67e55044-10b1-11ef-8b2c-0242ac120002";
constexpr const char* kOther = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

// Every field set; the text as the writer must produce it (keys sorted, "owner" and
// "permissions" left out).
constexpr const char* kGolden =
    R"({"accountAvatar":"acct","audioState":"UR","avatarId":"av","bandwidthMuteList":)"
    R"(["1b4e28ba-2fa1-11d2-883f-0016d3cca427"],"browser":{"name":"Chrome","version":)"
    R"({"major":120,"minor":1}},"callState":"sfu","camInfo":{"peer-to-peer":{"id":"p",)"
    R"("trackIds":[]},"sfu":{"id":"s","trackIds":["a","b"]}},"chatMessage":4294967295,)"
    R"("countryCode":"FRA","customTracks":{"slides":{"kind":"video"}},"deviceType":"bot",)"
    R"("devices":{"audio":"mic","defaults":{"video":"cam0"},"video":"cam"},)"
    R"("emoji":"x","id":"67e55044-10b1-11ef-8b2c-0242ac120002","joinedAt":1700000000123,)"
    R"("layoutStyle":"grid","meetingName":"standup","mtgSession":{"id":)"
    R"("1b4e28ba-2fa1-11d2-883f-0016d3cca427"},"muteOtherParticipants":{"muteAll":true,)"
    R"("muteType":"hard"},"name":"Ann","networkType":"very-low","packetLossDetected":"yes",)"
    R"("participationType":"screen-sharing-only","rtcType":{"impl":"x-to-sfu"},)"
    R"("screenAudio":false,"screenAudioState":"U","screenInfo":{"sfu":{"id":"sc",)"
    R"("trackIds":["t"]}},"screenStart":-1,"screenVideo":true,"screenVideoState":"",)"
    R"("user_id":"u-1","videoState":"BIO","willEjectAt":1700000600000})";

// Reading and writing must be inverses for this record: a member that is dropped, renamed or
// reformatted on the way changes the dumped text.
TEST(PresenceTest, GoldenRecordReadsAndWritesBackUnchanged) {
  const auto presence = read_value<PresenceData>(kGolden);
  ASSERT_TRUE(presence) << presence.error().message();
  EXPECT_EQ(presence->id.to_string(), kId);
  EXPECT_EQ(presence->video_state.to_wire(), "BIO");
  EXPECT_EQ(presence->devices->defaults->video, "cam0");
  EXPECT_EQ(presence->custom_tracks->at("slides").kind, "video");
  // Compared as text, so key order, spacing and number form count as well as the values.
  EXPECT_EQ(write_presence(*presence).dump(), kGolden);
  // Compares two separately read records by value, so equality has to look into nested parts such
  // as the defaults inside devices, not at where they are stored.
  EXPECT_EQ(*read_value<PresenceData>(write_presence(*presence).dump()), *presence);
  const std::string diagnostic = debug_string(*presence);
  // rfind limited to position 0 can match only at the very start, which makes this a prefix test
  // and leaves the rest of the text open.
  EXPECT_EQ(diagnostic.rfind("PresenceData { id: PeerId(67e55044", 0), 0u);
  EXPECT_NE(diagnostic.find("defaults: Some(DeviceInfo { video: Some(\"cam0\")"),
            std::string::npos);
  EXPECT_NE(diagnostic.find("custom_tracks: Some({\"slides\": CustomTrack { kind: \"video\" }})"),
            std::string::npos);
}

// A missing member must give the same value as a default-constructed PresenceData, so the expected
// record is built by setting nothing but the id.
TEST(PresenceTest, ObjectWithOnlyIdTakesTheDefaults) {
  const auto presence = read_value<PresenceData>(std::string(R"({"id":")") + kId + "\"}");
  ASSERT_TRUE(presence) << presence.error().message();
  PresenceData expected;
  expected.id = PeerId::from_str(kId).value();
  EXPECT_EQ(*presence, expected);
  EXPECT_EQ(presence->audio_state.to_wire(), "U");
  const nlohmann::json written = write_presence(*presence);
  // Of the 35 fields, "owner" and "permissions" are never written, and "camInfo" and "screenInfo"
  // are left out while unset, which leaves 31. Other unset optional members stay in the text as
  // null.
  EXPECT_EQ(written.size(), 31u);
  EXPECT_EQ(written.dump(),
            R"({"accountAvatar":null,"audioState":"U","avatarId":null,"bandwidthMuteList":[],)"
            R"("browser":null,"callState":"accepting-calls","chatMessage":null,)"
            R"("countryCode":"USA","customTracks":null,"deviceType":"browser","devices":null,)"
            R"("emoji":null,"id":"67e55044-10b1-11ef-8b2c-0242ac120002","joinedAt":0,)"
            R"("layoutStyle":"browser","meetingName":null,"mtgSession":null,)"
            R"("muteOtherParticipants":{"muteAll":false,"muteType":""},"name":null,)"
            R"("networkType":"low","packetLossDetected":null,"participationType":"full",)"
            R"("rtcType":null,"screenAudio":false,"screenAudioState":null,"screenStart":0,)"
            R"("screenVideo":false,"screenVideoState":null,"user_id":null,"videoState":"U",)"
            R"("willEjectAt":0})");
}

TEST(PresenceTest, FieldReaders) {
  // Each row adds one or more members to an otherwise valid record, so the message can only come
  // from them. Ranges are tested one past the limit: kGolden holds 4294967295 for "chatMessage",
  // and 4294967296 is refused here. A key that is not known, such as "userId", is skipped whatever
  // its value holds.
  const struct {
    const char* members;  // added beside "id"
    std::string error;
  } cases[] = {
      {R"("user_id": 42)", "<ok>"},
      {R"("user_id": -7)", "<ok>"},
      {R"("user_id": 4.5)", "invalid type: floating point `4.5`, expected a string or an integer"},
      {R"("user_id": true)", "invalid type: boolean `true`, expected a string or an integer"},
      {R"("userId": {"deep": [[[]]]})", "<ok>"},
      {R"("owner": "yes")", "invalid type: string \"yes\", expected a boolean"},
      {R"("owner": null)", "invalid type: unit value, expected a boolean"},
      {R"("deviceType": null)", "invalid type: unit value, expected a string"},
      {R"("meetingName": null)", "<ok>"},
      {R"("networkType": "medium")", "unknown variant `medium`, expected `very-low` or `low`"},
      {R"("networkType": {"low": null})", "<ok>"},
      {R"("callState": {"passive": 1})", "invalid type: integer `1`, expected unit variant"},
      {R"("callState": {})", "invalid value: map, expected map with a single key"},
      {R"("rtcType": {"impl": "XToSfu"})",
       "unknown variant `XToSfu`, expected one of `sfu`, `x-to-sfu`, `peer-to-peer`"},
      {R"("chatMessage": 4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("chatMessage": -1)", "invalid value: integer `-1`, expected u32"},
      {R"("customTracks": [])", "invalid type: sequence, expected a map"},
      {R"("customTracks": {"a": {}})", "missing field `kind`"},
      {R"("customTracks": {"a": {"kind": "v", "x": 1}, "b": ["a"]})", "<ok>"},
      {R"("browser": "Chrome")", "invalid type: string \"Chrome\", expected struct BrowserInfo"},
      {R"("browser": {"name": "C", "version": {"major": 65536, "minor": 0}})",
       "invalid value: integer `65536`, expected u16"},
      {R"("browser": {"name": "C", "version": {"major": 1.0, "minor": 0}})",
       "invalid type: floating point `1.0`, expected u16"},
      {R"("muteOtherParticipants": null)",
       "invalid type: unit value, expected struct MuteParameters"},
      {R"("muteOtherParticipants": {"muteAll": "true", "muteType": ""})",
       "invalid type: string \"true\", expected a boolean"},
      {R"("camInfo": {"sfu": {"id": "x"}})", "missing field `trackIds`"},
      {R"("devices": {"videoDeviceLabel": 5})", "invalid type: integer `5`, expected a string"},
      {R"("mtgSession": {"id": 5})", "invalid type: integer `5`, expected a formatted UUID string"},
      {R"("bandwidthMuteList": ["nope"])",
       "UUID parsing failed: invalid character: found `n` at 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    // The row `"user_id": 42` becomes `{"id":"67e55044-...", "user_id": 42}`. The whole message is
    // compared, so wording and backquotes are part of the contract.
    EXPECT_EQ(error_of(read_value<PresenceData>(std::string(R"({"id":")") + kId + "\", " +
                                                c.members + "}")),
              c.error);
  }
  // The table shows only that an integer is accepted; this shows that it is kept as its decimal
  // text.
  EXPECT_EQ(
      read_value<PresenceData>(std::string(R"({"id":")") + kId + R"(", "user_id": -7})")->user_id,
      "-7");
  EXPECT_EQ(error_of(read_value<PresenceData>(R"({"name": "no id"})")), "missing field `id`");
  // A root that is neither an object nor an array is refused by naming the expected struct, before
  // any field is looked at.
  EXPECT_EQ(error_of(read_value<PresenceData>("\"x\"")),
            "invalid type: string \"x\", expected struct PresenceData");
}

// A record may also come as an array, where position alone decides which field a value belongs to.
// Adding or moving a field therefore changes what an array means.
TEST(PresenceTest, ArrayForm) {
  // The 35 fields in declaration order.
  const std::string full = std::string("[\"") + kId +
                           R"(", "sfu", null, "browser", null, "full", "U", "U", [], "USA", )"
                           R"("browser", null, "low", "Ann", null, false, null, 0, 0, null, null, )"
                           R"(0, null, null, false, false, null, null, null, null, )"
                           R"({"muteAll": false, "muteType": ""}, null, null, null, null])";
  const auto presence = read_value<PresenceData>(full);
  ASSERT_TRUE(presence) << presence.error().message();
  EXPECT_EQ(presence->name, "Ann");
  // The number in this message is not the count of elements given: three are passed and the text
  // says 4.
  EXPECT_EQ(error_of(read_value<PresenceData>(std::string("[\"") + kId + "\", \"sfu\", null]")),
            "invalid length 4, expected struct PresenceData with 35 elements");
  // Cutting off the closing bracket and adding one more element gives 36. A surplus is worded
  // differently from a shortage.
  EXPECT_EQ(error_of(read_value<PresenceData>(full.substr(0, full.size() - 1) + ", 1]")),
            "invalid length 36, expected 35 elements in sequence");
}

// The sub-records accept both an object and an array, and an array must have exactly the expected
// length. They differ in how unset members are written: DeviceInfo and CamInfo leave them out,
// while RtcType and BrowserInfo write null.
TEST(PresenceTest, SubRecordForms) {
  EXPECT_EQ(wire_json::to_value(*read_value<DeviceInfo>("{}")).dump(), "{}");
  EXPECT_EQ(wire_json::to_value(*read_value<DeviceInfo>("[null, null, null, null, null]")).dump(),
            "{}");
  EXPECT_EQ(error_of(read_value<DeviceInfo>("[null]")),
            "invalid length 1, expected struct DeviceInfo with 5 elements");
  EXPECT_EQ(error_of(read_value<CamInfoDetail>(R"(["a"])")),
            "invalid length 1, expected struct CamInfoDetail with 2 elements");
  EXPECT_EQ(error_of(read_value<CamInfoDetail>(R"(["a", [], 1])")),
            "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(error_of(read_value<RtcType>(R"([null, null])")),
            "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(wire_json::to_value(*read_value<RtcType>("{}")).dump(), R"({"impl":null})");
  EXPECT_EQ(wire_json::to_value(*read_value<BrowserInfo>(R"({"name": "F"})")).dump(),
            R"({"name":"F","version":null})");
  // The key on the wire is "peer-to-peer", as in kGolden. "peerToPeer" is thus an unknown key, and
  // its value 1 is skipped instead of being refused for its type.
  EXPECT_EQ(wire_json::to_value(*read_value<CamInfo>(R"({"sfu": {"id": "i", "trackIds": []},
                                 "peerToPeer": 1})"))
                .dump(),
            R"({"sfu":{"id":"i","trackIds":[]}})");
}

// Other participants choose how deep "defaults" nests; a deep chain must fail cleanly.
TEST(PresenceTest, DeviceDefaultsNestingIsBounded) {
  // Builds from the innermost object outwards and wraps it levels - 1 times: nested(1) is just
  // `{"video": "v"}`, and nested(3) holds two "defaults" inside each other.
  auto nested = [](int levels) {
    std::string text = R"({"video": "v"})";
    for (int i = 1; i < levels; ++i) text = R"({"video": "v", "defaults": )" + text + "}";
    return text;
  };
  const auto three = read_value<DeviceInfo>(nested(3));
  ASSERT_TRUE(three);
  DeviceInfo copy = *three;
  // A write to the innermost level of the copy must not show in the original, so copying a
  // DeviceInfo has to duplicate the whole chain.
  copy.defaults->defaults->video = "changed";
  EXPECT_EQ(three->defaults->defaults->video, "v");
  EXPECT_EQ(wire_json::to_value(*three).dump(),
            R"({"defaults":{"defaults":{"video":"v"},"video":"v"},"video":"v"})");
  // The limit itself is still accepted; one level more, 17 instead of 16, is the first to fail.
  EXPECT_TRUE(read_value<DeviceInfo>(nested(kMaxDeviceInfoDepth)));
  EXPECT_EQ(error_of(read_value<DeviceInfo>(nested(kMaxDeviceInfoDepth + 1))),
            "DeviceInfo defaults nested deeper than 16 levels");
}

TEST(PresenceTest, LocalRecordAndSetters) {
  const PeerId id = PeerId::new_random();
  // A local record starts out different from one filled by defaults: it already has an RTC type
  // and a screen video state, which are both null when read from an object with only an id.
  PresenceData local = PresenceData::new_local(id);
  EXPECT_EQ(local.id, id);
  EXPECT_EQ(local.rtc_type->implementation, RtcImplementation::Sfu);
  EXPECT_TRUE(local.joined_at.is_time());
  EXPECT_TRUE(local.screen_video_state->is_user_muted());

  local.set_device("cam-1", "Front", MediaDeviceKind::VideoInput);
  EXPECT_EQ(local.devices->video, "cam-1");
  EXPECT_FALSE(local.devices->audio.has_value());
  // The second call has to add to the DeviceInfo made by the first; replacing it would lose the
  // "Front" label.
  local.set_device("mic-1", "Desk", MediaDeviceKind::AudioInput);
  EXPECT_EQ(local.devices->video_device_label, "Front");
  EXPECT_EQ(local.devices->audio_device_label, "Desk");
  // An output device must not land in the audio field, which still names the microphone.
  local.set_device("spk", "Out", MediaDeviceKind::AudioOutput);
  EXPECT_EQ(local.devices->audio, "mic-1");

  // The setter keeps the older boolean in step with the state: an empty state turns screen_audio
  // on, and a default-constructed one turns it off.
  local.set_screen_audio_state(MuteState::empty());
  EXPECT_TRUE(local.screen_audio);
  local.set_screen_audio_state(MuteState());
  EXPECT_FALSE(local.screen_audio);

  // screen_video_state is unset here, so the getter derives its answer from the screen_video flag:
  // true gives an empty state, false gives "U".
  PresenceData remote;
  remote.screen_video = true;
  EXPECT_TRUE(remote.get_screen_video_state().is_empty());
  remote.screen_video = false;
  EXPECT_EQ(remote.get_screen_video_state().to_wire(), "U");
}

}  // namespace
}  // namespace ploxa::core_types::presence
