/*
 * Checks how SFU messages are read from JSON into typed records, and how a few records are written
 * back or printed. The table tests go through run_reads, which parses each input, reads it as the
 * given type and compares a single text: the record's debug_string, or the error. Their expected
 * strings therefore pin member order, number formatting and error wording as well as values. Where
 * that text is not enough, a test calls wire_json directly and asserts the outcome before it
 * touches the result. No mutable state is shared, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "test_util.h"

namespace ploxa::soup::messages::testing {
namespace {

// The "error: " prefix comes from outcome. The text does not say which form came closest, so a
// wrong type, a missing member and a non-object all end in this same string.
const std::string kNoMatch =
    "error: data did not match any variant of untagged enum TopLevelSoupMessage";

// Members choose the form, and the order of the forms breaks ties: with both lists present the
// result is ProducersClosed, although consumersClosed comes first in the text. A form whose
// members do not fit is passed over without an error of its own, so a speaker without a volume
// ends as kNoMatch.
TEST(TopLevelSoupMessageReader, FormsInOrder) {
  const std::string a(kPeerA);
  // The inputs made with c_str() point into temporary strings that live until this whole call
  // expression ends. Moving the table into a named variable would leave those ReadCase pointers
  // dangling.
  run_reads<TopLevelSoupMessage>({
      {"consumer closed, other members ignored", R"({"consumerClosed":"c1","volume":1})",
       R"(ConsumerClosed { consumer_closed: "c1" })"},
      {"producers before consumers", R"({"consumersClosed":["c"],"producersClosed":["p"]})",
       R"(ProducersClosed { producers_closed: ["p"], permissions: None })"},
      {"consumers closed", R"({"consumersClosed":[]})",
       "ConsumersClosed { consumers_closed: [], permissions: None }"},
      {"producers closed with a bad list falls through to no form", R"({"producersClosed":"p"})",
       kNoMatch},
      {"send settings",
       R"({"sendSettings":{"targetBitrate":900000,"tracks":{"cam-video":)"
       R"({"enableAdaptiveLayer":true,"layers":[0,1]}}}})",
       R"(SendSettings { send_settings: Object {"bitrateSmoothnessFactor": Null, )"
       R"("minimumIntervalBeforeChangingEncodings": Null, "targetBitrate": Number(900000), )"
       R"("tracks": Object {"cam-video": Object {"enableAdaptiveLayer": Bool(true), "layers": )"
       R"(Array [Number(0), Number(1)], "maxBitrate": Null}}} })"},
      {"send settings without the camera entry", R"({"sendSettings":{"tracks":{}}})", kNoMatch},
      {"nobody speaks", R"({"activeSpeaker":null,"volume":0})",
       "ActiveSpeakerChanged { active_speaker: None, volume: 0.0 }"},
      {"active speaker", (R"({"activeSpeaker":")" + a + R"(","volume":0.5})").c_str(),
       "ActiveSpeakerChanged { active_speaker: Some(\"" + a + "\"), volume: 0.5 }"},
      {"speaker without volume", (R"({"activeSpeaker":")" + a + R"("})").c_str(), kNoMatch},
      {"speaker that is no UUID", R"({"activeSpeaker":"bob","volume":1})", kNoMatch},
      {"room-state update as the last form",
       (R"({"action":"stop-cloud-recording","instanceId":")" + std::string(kStream) + R"("})")
           .c_str(),
       "RoomStateUpdate(StopCloudRecording { instance_id: \"" + std::string(kStream) + "\" })"},
      {"room-state update by index",
       (R"({"action":1,"instanceId":")" + std::string(kStream) + R"("})").c_str(),
       "RoomStateUpdate(StopCloudRecording { instance_id: \"" + std::string(kStream) + "\" })"},
      {"nothing", R"({"x":1})", kNoMatch},
      {"not an object", "[]", kNoMatch},
  });
}

TEST(TopLevelSoupMessageReader, PermissionsCarried) {
  auto r = wire_json::from_value<TopLevelSoupMessage>(nlohmann::json::parse(
      R"({"producersClosed":["p1","p2"],"permissions":{"hasPresence":true,"canSend":false,)"
      R"("canAdmin":false}})"));
  ASSERT_TRUE(r) << r.error().to_string();
  // get_if gives null when another form was read, so the assertion below must come before the
  // dereferences.
  const auto* closed = std::get_if<TopLevelSoupMessage::ProducersClosed>(&r->value);
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->producers_closed, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_TRUE(closed->permissions.has_value());
}

// The tag is matched before the other members matter: an unknown tag fails with the full list of
// accepted ones, so adding a tag or reordering them changes that expected text. Members the chosen
// kind does not use, such as "extra", are ignored.
TEST(SigMessageReader, Tags) {
  run_reads<SigMessage>({
      {"app message", R"({"tag":"x-egassem","msgData":{"a":1},"from":"p","_kTs":"1"})",
       R"(IncomingAppMessage(IncomingAppMessage { msg_data: Object {"a": Number(1)}, )"
       R"(from: "p" }))"},
      {"app message without from", R"({"tag":"x-egassem","msgData":{}})",
       "error: missing field `from`"},
      {"app message without data", R"({"tag":"x-egassem","from":"p"})",
       "error: missing field `msgData`"},
      {"mute audio", R"({"tag":"mute-audio-please","extra":1})", "MuteAudio"},
      {"unmute audio", R"({"tag":"unmute-audio-please"})", "UnmuteAudio"},
      {"mute video", R"({"tag":"mute-video-please"})", "MuteVideo"},
      {"unmute video", R"({"tag":"unmute-video-please"})", "UnmuteVideo"},
      {"stop screen share", R"({"tag":"stop-screenshare-please"})", "StopScreenShare"},
      {"eject is not a request here", R"({"tag":"eject-please"})",
       "error: unknown variant `eject-please`, expected one of `x-egassem`, "
       "`mute-audio-please`, `unmute-audio-please`, `mute-video-please`, "
       "`unmute-video-please`, `stop-screenshare-please`"},
      {"no tag", R"({"msgData":{},"from":"p"})", "error: missing field `tag`"},
  });
}

TEST(AppMessageRecords, TranscriptionMessage) {
  run_reads<IncomingAppMessageTranscription>({
      {"all members",
       R"({"session_id":"s","text":"hello","timestamp":"t","trackType":"cam-audio",)"
       R"("rawResponse":{"c":0.9},"other":1})",
       R"(IncomingAppMessageTranscription { session_id: "s", text: "hello", timestamp: "t", )"
       R"(track_type: Some("cam-audio"), raw_response: Some(Object {"c": Number(0.9)}) })"},
      {"nulls are absent",
       R"({"session_id":"s","text":"","timestamp":"t","trackType":null,"rawResponse":null})",
       R"(IncomingAppMessageTranscription { session_id: "s", text: "", timestamp: "t", )"
       R"(track_type: None, raw_response: None })"},
      {"no text", R"({"session_id":"s","timestamp":"t"})", "error: missing field `text`"},
  });
  // Received as text, a member given twice fails.
  auto twice = wire_json::from_text<IncomingAppMessageTranscription>(
      R"({"session_id":"s","text":"a","text":"b","timestamp":"t"})");
  // This case bypasses run_reads, which gives the reader an already parsed value: an object there
  // holds one entry per key, so the reader could not see the repeat.
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "duplicate field `text`");
}

TEST(AppMessageRecords, ChatMessageWritten) {
  VeltranoChatMessage chat{"chat-msg", "hi", "main-room", std::nullopt};
  // The dump is compared byte for byte. An unset name is left out rather than written as null, and
  // a set one lands between "message" and "room" because nlohmann::json keeps keys sorted.
  EXPECT_EQ(wire_json::to_value(chat).dump(),
            R"({"event":"chat-msg","message":"hi","room":"main-room"})");
  chat.name = "Ann";
  EXPECT_EQ(wire_json::to_value(chat).dump(),
            R"({"event":"chat-msg","message":"hi","name":"Ann","room":"main-room"})");
}

TEST(PartialTracks, FromTrackList) {
  using core_types::MediaTag;
  using core_types::TrackTag;
  // Four entries shrink to one participant with two tags: the repeated camera audio collapses, and
  // the second peer, having no tag, gets no entry at all.
  PartialTracks tracks = PartialTracks::from_track_tags({
      {peer(kPeerA), MediaTag::camera_video()},
      {peer(kPeerA), MediaTag::camera_audio()},
      {peer(kPeerA), MediaTag::camera_audio()},
      {peer(kPeerB), std::nullopt},
  });
  ASSERT_EQ(tracks.tracks.size(), 1u);
  EXPECT_EQ(tracks.tracks.at(peer(kPeerA)).size(), 2u);
  EXPECT_EQ(debug_string(tracks),
            "PartialTracks({PeerId(" + std::string(kPeerA) + R"(): {"cam-audio", "cam-video"}}))");
}

// Unlike from_track_tags, reading keeps a participant whose list is empty, and a null in a list
// stays as a Null element. Repeats still collapse. The position in the UUID error counts from 1:
// in "bob" the b is a valid hex digit, so the first bad character is the o at 2.
TEST(PartialTracks, ReadFromPtracks) {
  const std::string a(kPeerA);
  run_reads<PartialTracks>({
      {"one participant, an empty set kept",
       (R"({")" + a + R"(":["cam-video","cam-video",null]})").c_str(),
       R"(PartialTracks({PeerId()" + a + R"(): {"cam-video", Null}}))"},
      {"empty set", (R"({")" + a + R"(":[]})").c_str(),
       R"(PartialTracks({PeerId()" + a + R"(): {}}))"},
      {"key that is no participant id", R"({"bob":[]})",
       "error: UUID parsing failed: invalid character: found `o` at 2"},
      {"a list", "[]", "error: invalid type: sequence, expected a map"},
  });
}

TEST(SmallRecords, DevicePermissionsAndDirection) {
  using permissions::PloxaDevicePermissions;
  // Unknown members are an error for this record, whereas the top-level forms ignore them.
  run_reads<PloxaDevicePermissions>({
      {"both", R"({"camera":true,"microphone":null})",
       "PloxaDevicePermissions { camera: Some(true), microphone: None }"},
      {"other member", R"({"camera":true,"speaker":true})",
       "error: unknown field `speaker`, expected `camera` or `microphone`"},
  });
  EXPECT_EQ(wire_json::to_value(SoupDirection::Send).dump(), R"("send")");
  EXPECT_EQ(debug_string(SoupDirection::Recv), "Recv");
  // This builds a JSON string value directly; nothing is parsed, so the text needs no inner
  // quotes.
  auto recv = wire_json::from_value<SoupDirection>(nlohmann::json("recv"));
  ASSERT_TRUE(recv);
  EXPECT_EQ(*recv, SoupDirection::Recv);
}

}  // namespace
}  // namespace ploxa::soup::messages::testing
