/*
 * Builds signalling requests and pins down three views of them: the JSON text they serialize to,
 * their name and timeout, and their diagnostic text. Small builders supply the larger values, and
 * stream and peer ids come from the shared test helpers. The first test compares whole serialized
 * strings; the second walks the request variant by index; the third checks that debug text shows
 * the fields while tokens, phone numbers and stream keys stay hidden. The same sample values feed
 * both the JSON and the debug checks, so a changed literal has to be changed in both.
 */
#include <gtest/gtest.h>

#include <utility>

#include "test_util.h"

namespace ploxa::soup::messages::testing {
namespace {

namespace R = request;
using api_settings::Color;
using api_settings::PloxaStreamingLayout;

// Gives the compact dump, with no whitespace and object keys in alphabetical order. That is why
// msgData stands before msgStr in the expected texts, and why DTLS parameters built as role,
// fingerprints come out as fingerprints, role.
std::string text(const SoupRequest& request) {
  return to_json(request).dump();
}

// Sets just the mid and the cname. The send-track text still shows mux and reducedSize as true and
// three empty arrays, so those come from defaults, and a changed default breaks that case.
mediasoupclient::RtpParameters rtp_parameters() {
  mediasoupclient::RtpParameters p;
  p.mid = "0";
  p.rtcp.cname = "c";
  return p;
}

// Fills the RTMP URL form and leaves endpoints unset, which serializes as null. The debug test
// searches for the absence of "stream-key-123" and "meeting-token"; if either literal changes
// here, change the search too, or it passes without checking anything.
R::StartLiveStreaming live_stream() {
  R::StartLiveStreaming v;
  v.join_token = "eyJhbGciOi.meeting-token";
  v.width = 1920;
  v.height = 1080;
  v.background_color = *Color::from_str("#ff0000");
  v.layout = PloxaStreamingLayout::default_layout();
  v.fps = 30;
  v.video_bitrate = 5000;
  v.audio_bitrate = 96;
  v.max_duration = 10800;
  v.stream_id = stream(kStream);
  v.rtmp_url = std::vector<std::string>{"rtmp://live.example.com/app/stream-key-123"};
  return v;
}

// Goes through try_from, so the request holds properties that passed the real parsing. EXPECT is
// used because the ASSERT macros return void and do not compile in a function that returns a
// value. The JSON passed in must be acceptable to try_from.
api_settings::PloxaStartDialoutProperties dialout(const char* json) {
  auto result = api_settings::PloxaStartDialoutProperties::try_from(nlohmann::json::parse(json));
  EXPECT_TRUE(result.ok());
  return std::move(result).value();
}

// One row of the table below. The request types convert implicitly to SoupRequest, so a row can
// name the concrete type directly.
struct Golden {
  const char* label;
  SoupRequest request;
  std::string expected;
};

// Request value -> the exact text the signalling client starts from (before "_sendTs").
TEST(SoupRequestWriter, GoldenTexts) {
  // The two trailing empty braces leave the endpoints and their operation unset; both must appear
  // as null, not vanish from the text.
  R::UpdateLiveStreaming layout_only{
      stream(kStream), PloxaStreamingLayout::default_layout(), {}, {}};
  // The opposite case: the layout is unset and becomes null, while the operation is written as
  // "add-endpoints".
  R::UpdateLiveStreaming add_endpoints{
      stream(kStream),
      {},
      std::vector<api_settings::PloxaLiveStreamEndpoint>{{"youtube"}},
      api_settings::UpdateLiveStreamingEndpointsOperation::AddEndpoints};
  // Copies the RTMP sample and swaps the destination, so the two start cases differ only in which
  // of rtmpUrl and endpoints is null.
  R::StartLiveStreaming to_endpoints = live_stream();
  to_endpoints.rtmp_url.reset();
  to_endpoints.endpoints = std::vector<api_settings::PloxaLiveStreamEndpoint>{{"main"}};
  // Only the token and stream id are given; the remaining members must be written as explicit
  // nulls.
  R::StartCloudRecording recording_minimal{"tok", stream(kStream)};
  // Positional initialization, so the order must follow the struct. The numbers all differ, which
  // makes a swapped pair visible: 1280 must land in width, 720 in height, 2500 in videoBitrate and
  // 64 in audioBitrate. The eight-digit color keeps its leading pair and becomes "0x80000000".
  R::StartCloudRecording recording_full{"tok",
                                        stream(kStream),
                                        PloxaStreamingLayout{api_settings::LayoutAudioOnly{}},
                                        3600u,
                                        true,
                                        uint16_t{1280},
                                        uint16_t{720},
                                        *Color::from_str("#80000000"),
                                        uint8_t{25},
                                        uint16_t{2500},
                                        uint16_t{64}};
  // The settings sit in a nested properties member here but are flattened into msgData, next to
  // deepgram, when written.
  R::StartTranscription transcription;
  transcription.deepgram = true;
  transcription.properties.language = "en";
  transcription.properties.punctuate = true;
  // A std::string operand is needed for the concatenations below, since two string literals cannot
  // be joined with +.
  const std::string sid(kStream);

  // Absent values follow two conventions, fixed per message. Live streaming, cloud recording,
  // recv-track, update-transcription and the SIP transfer's callerId write null; the DTMF method
  // and duration and the transcription settings are left out. Keep the convention of the message
  // when adding a member. An empty string is still written: close-consumer with an empty id yields
  // "consumerId":"". Layer 0 is likewise written as 0, not as null.
  std::vector<Golden> cases = {
      {"join", R::JoinAsNewPeer{"42e01f", core_types::AuthToken("sig-token-0123456789")},
       R"({"msgData":{"h264Profile":"42e01f","sigAuthz":"sig-token-0123456789"},)"
       R"("msgStr":"join-as-new-peer"})"},
      {"create transport", R::CreateTransport{SoupDirection::Recv},
       R"({"msgData":{"direction":"recv"},"msgStr":"create-transport"})"},
      {"connect transport",
       R::ConnectTransport{"t1", {{"role", "client"}, {"fingerprints", nlohmann::json::array()}}},
       R"({"msgData":{"dtlsParameters":{"fingerprints":[],"role":"client"},"transportId":"t1"},)"
       R"("msgStr":"connect-transport"})"},
      {"send track",
       R::SendTrack{"t1",
                    mediasoupclient::MediaKind::Video,
                    rtp_parameters(),
                    false,
                    {{"mediaTag", "cam-video"}}},
       R"({"msgData":{"appData":{"mediaTag":"cam-video"},"kind":"video","paused":false,)"
       R"("rtpParameters":{"codecs":[],"encodings":[],"headerExtensions":[],"mid":"0",)"
       R"("rtcp":{"cname":"c","mux":true,"reducedSize":true}},"transportId":"t1"},)"
       R"("msgStr":"send-track"})"},
      {"recv track without a layer",
       R::RecvTrack{core_types::MediaTag::camera_video(), peer(kPeerA), {}, std::nullopt},
       R"({"msgData":{"mediaPeerId":"6f2a9b1c-3d4e-4f50-8a61-72b3c4d5e6f7",)"
       R"("mediaTag":"cam-video","rtpCapabilities":{"codecs":[],"headerExtensions":[]},)"
       R"("spatialLayer":null},"msgStr":"recv-track"})"},
      {"recv track of an untagged track with a layer",
       R::RecvTrack{core_types::MediaTag::null(), peer(kPeerA), {}, uint8_t{2}},
       R"({"msgData":{"mediaPeerId":"6f2a9b1c-3d4e-4f50-8a61-72b3c4d5e6f7","mediaTag":null,)"
       R"("rtpCapabilities":{"codecs":[],"headerExtensions":[]},"spatialLayer":2},)"
       R"("msgStr":"recv-track"})"},
      {"set consumer layers", R::SetConsumerLayers{"c1", 0},
       R"({"msgData":{"consumerId":"c1","spatialLayer":0},"msgStr":"set-consumer-layers"})"},
      {"pause consumer", R::PauseConsumer{"c1"},
       R"({"msgData":{"consumerId":"c1"},"msgStr":"pause-consumer"})"},
      {"resume consumer", R::ResumeConsumer{"c1"},
       R"({"msgData":{"consumerId":"c1"},"msgStr":"resume-consumer"})"},
      {"close consumer", R::CloseConsumer{""},
       R"({"msgData":{"consumerId":""},"msgStr":"close-consumer"})"},
      {"pause producer", R::PauseProducer{"p1"},
       R"({"msgData":{"producerId":"p1"},"msgStr":"pause-producer"})"},
      {"resume producer", R::ResumeProducer{"p1"},
       R"({"msgData":{"producerId":"p1"},"msgStr":"resume-producer"})"},
      {"close producer", R::CloseProducer{"p1"},
       R"({"msgData":{"producerId":"p1"},"msgStr":"close-producer"})"},
      {"restart ice", R::RestartIce{"t2"},
       R"({"msgData":{"transportId":"t2"},"msgStr":"restart-ice"})"},
      {"start live stream to RTMP URLs", live_stream(),
       R"({"msgData":{"audioBitrate":96,"backgroundColor":"0xff0000","endpoints":null,"fps":30,)"
       R"("height":1080,"instanceId":")" +
           sid +
           R"(","joinToken":"eyJhbGciOi.meeting-token",)"
           R"("layout":{"max_cam_streams":20,"preset":"default"},"maxDuration":10800,)"
           R"("rtmpUrl":["rtmp://live.example.com/app/stream-key-123"],"videoBitrate":5000,)"
           R"("width":1920},"msgStr":"start-rtmp-streaming"})"},
      {"start live stream to endpoints", to_endpoints,
       R"({"msgData":{"audioBitrate":96,"backgroundColor":"0xff0000",)"
       R"("endpoints":[{"endpoint":"main"}],"fps":30,"height":1080,"instanceId":")" +
           sid +
           R"(","joinToken":"eyJhbGciOi.meeting-token",)"
           R"("layout":{"max_cam_streams":20,"preset":"default"},"maxDuration":10800,)"
           R"("rtmpUrl":null,"videoBitrate":5000,"width":1920},"msgStr":"start-rtmp-streaming"})"},
      {"stop live stream", R::StopLiveStreaming{stream(kStream)},
       R"({"msgData":{"instanceId":")" + sid + R"("},"msgStr":"stop-rtmp-streaming"})"},
      {"update live stream, layout only", layout_only,
       R"({"msgData":{"endpoints":null,"endpointsOp":null,"instanceId":")" + sid +
           R"(","layout":{"max_cam_streams":20,"preset":"default"}},)"
           R"("msgStr":"update-rtmp-streaming"})"},
      {"update live stream, add endpoints", add_endpoints,
       R"({"msgData":{"endpoints":[{"endpoint":"youtube"}],"endpointsOp":"add-endpoints",)"
       R"("instanceId":")" +
           sid + R"(","layout":null},"msgStr":"update-rtmp-streaming"})"},
      {"start cloud recording, nothing but the token and id", recording_minimal,
       R"({"msgData":{"audioBitrate":null,"backgroundColor":null,)"
       R"("cloudAudioOnlyModeEnabled":null,"fps":null,"height":null,"instanceId":")" +
           sid +
           R"(","joinToken":"tok","layout":null,"maxDuration":null,"videoBitrate":null,)"
           R"("width":null},"msgStr":"start-cloud-recording"})"},
      {"start cloud recording, everything", recording_full,
       R"({"msgData":{"audioBitrate":64,"backgroundColor":"0x80000000",)"
       R"("cloudAudioOnlyModeEnabled":true,"fps":25,"height":720,"instanceId":")" +
           sid +
           R"(","joinToken":"tok","layout":{"preset":"audio-only"},"maxDuration":3600,)"
           R"("videoBitrate":2500,"width":1280},"msgStr":"start-cloud-recording"})"},
      {"update cloud recording",
       R::UpdateCloudRecording{stream(kStream), PloxaStreamingLayout::default_layout()},
       R"({"msgData":{"instanceId":")" + sid +
           R"(","layout":{"max_cam_streams":20,"preset":"default"}},)"
           R"("msgStr":"update-cloud-recording"})"},
      {"stop cloud recording", R::StopCloudRecording{stream(kStream)},
       R"({"msgData":{"instanceId":")" + sid + R"("},"msgStr":"stop-cloud-recording"})"},
      {"start raw tracks", R::StartRecordingRawTracks{"tok"},
       R"({"msgData":{"joinToken":"tok"},"msgStr":"start-recording-raw-tracks"})"},
      {"stop raw tracks: an empty object, never no msgData", R::StopRecordingRawTracks{},
       R"({"msgData":{},"msgStr":"stop-recording-raw-tracks"})"},
      {"start transcription: settings beside deepgram, absent ones left out", transcription,
       R"({"msgData":{"deepgram":true,"language":"en","punctuate":true},)"
       R"("msgStr":"start-transcription"})"},
      {"start transcription without settings", R::StartTranscription{},
       R"({"msgData":{"deepgram":false},"msgStr":"start-transcription"})"},
      {"stop transcription", R::StopTranscription{},
       R"({"msgData":{},"msgStr":"stop-transcription"})"},
      {"update transcription",
       R::UpdateTranscription{std::vector<core_types::PeerId>{peer(kPeerA), peer(kPeerB)}, "tr-1"},
       R"({"msgData":{"instanceId":"tr-1","participants":[)"
       R"("6f2a9b1c-3d4e-4f50-8a61-72b3c4d5e6f7","0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3"]},)"
       R"("msgStr":"update-transcription"})"},
      {"update transcription without values", R::UpdateTranscription{},
       R"({"msgData":{"instanceId":null,"participants":null},"msgStr":"update-transcription"})"},
      {"start dial-out to a SIP URI",
       R::StartDialout{true, dialout(R"({"sipUri":"sip:bob@example.com","video":false})")},
       R"({"msgData":{"apiInitiated":true,"sipUri":"sip:bob@example.com","video":false},)"
       R"("msgStr":"start-dialout"})"},
      {"start dial-out to a phone",
       R::StartDialout{false, dialout(R"({"phoneNumber":"+15550100","displayName":"Bob"})")},
       R"({"msgData":{"apiInitiated":false,"displayName":"Bob","phoneNumber":"+15550100"},)"
       R"("msgStr":"start-dialout"})"},
      {"stop dial-out", R::StopDialout{peer(kPeerB)},
       R"({"msgData":{"sessionId":"0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3"},)"
       R"("msgStr":"stop-dialout"})"},
      {"send DTMF without method and duration", R::DialoutSendDtmf{"s1", "123#", {}, {}},
       R"({"msgData":{"sessionId":"s1","tones":"123#"},"msgStr":"send-dtmf"})"},
      {"send DTMF with method and duration",
       R::DialoutSendDtmf{"s1", "9", api_settings::PloxaDialoutDtmfMethod::TelephoneEvent, 250u},
       R"({"msgData":{"digitDurationMs":250,"method":"telephone-event","sessionId":"s1",)"
       R"("tones":"9"},"msgStr":"send-dtmf"})"},
      {"SIP call transfer", R::SipCallTransfer{"s1", "sip:desk@example.com", {}, true},
       R"({"msgData":{"callerId":null,"sessionId":"s1","toEndPoint":"sip:desk@example.com",)"
       R"("useSipRefer":true},"msgStr":"sip-call-transfer"})"},
      {"remote request: fields is the empty object",
       R::SigMsg::to_participant("mute-audio-please", std::string(kPeerA)),
       R"({"msgData":{"envelopeTo":"6f2a9b1c-3d4e-4f50-8a61-72b3c4d5e6f7","fields":{},)"
       R"("tag":"mute-audio-please"},"msgStr":"sig-msg"})"},
      {"app message to everyone", R::SigMsg{"x-egassem", "*", {{"text", "hi"}}},
       R"({"msgData":{"envelopeTo":"*","fields":{"text":"hi"},"tag":"x-egassem"},)"
       R"("msgStr":"sig-msg"})"},
  };
  for (const Golden& c : cases) {
    // Names the failing row in the output, as the comparison itself reports only the two texts.
    // EXPECT lets the remaining rows run after a mismatch.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(text(c.request), c.expected);
  }
}

// Every variant, in declaration order: its name and how long its sender waits.
TEST(SoupRequest, NamesAndTimeoutsInDeclarationOrder) {
  // Row i describes variant alternative i, so a new alternative needs its row at the same
  // position. close-producer therefore stands last, away from the other producer requests. Ten
  // seconds is the usual wait; recv-track has 15, and set-consumer-layers and four of the start
  // requests have 20.
  const std::vector<std::pair<std::string_view, int>> expected = {
      {"join-as-new-peer", 10},
      {"create-transport", 10},
      {"connect-transport", 10},
      {"send-track", 10},
      {"recv-track", 15},
      {"set-consumer-layers", 20},
      {"pause-consumer", 10},
      {"resume-consumer", 10},
      {"close-consumer", 10},
      {"pause-producer", 10},
      {"resume-producer", 10},
      {"restart-ice", 10},
      {"start-rtmp-streaming", 10},
      {"stop-rtmp-streaming", 10},
      {"update-rtmp-streaming", 10},
      {"start-cloud-recording", 20},
      {"update-cloud-recording", 10},
      {"stop-cloud-recording", 10},
      {"start-recording-raw-tracks", 20},
      {"stop-recording-raw-tracks", 10},
      {"start-transcription", 20},
      {"stop-transcription", 10},
      {"update-transcription", 10},
      {"start-dialout", 20},
      {"stop-dialout", 10},
      {"send-dtmf", 10},
      {"sip-call-transfer", 10},
      {"sig-msg", 10},
      {"close-producer", 10},
  };
  // The alternative type needs a compile-time index, so the indices are deduced as a pack and a
  // comma fold runs the body once per index, in order. The inner lambda is called on the spot,
  // giving each index its own scope, so one trace ends before the next begins.
  auto check = [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          // Default-constructs the alternative, so each request type must allow that. For index 4
          // this is a recv-track request, checked against the row with 15 seconds.
          SoupRequest request{std::variant_alternative_t<I, SoupRequest::Variant>{}};
          SCOPED_TRACE(request.variant_name());
          EXPECT_EQ(request.name(), expected[I].first);
          EXPECT_EQ(request.timeout(), std::chrono::seconds(expected[I].second));
          // Checks the written name against the same row as name(), so the two cannot drift apart.
          EXPECT_EQ(to_json(request)["msgStr"], expected[I].first);
          // Holds even for requests without members, which must send {} and not null.
          EXPECT_TRUE(to_json(request)["msgData"].is_object());
        }(),
        ...);
  };
  // The count must equal the number of rows and of variant alternatives. Raise it together with
  // the table, or the added rows go unchecked.
  check(std::make_index_sequence<29>());
}

// Diagnostic forms: the fields by name, and no secret in clear.
TEST(SoupRequestDebug, ShowsFieldsAndHidesSecrets) {
  // Carries both a phone number and a caller id, as each has to be redacted on its own.
  R::StartDialout phone{false, dialout(R"({"phoneNumber":"+15550100","callerId":"+15550199"})")};
  struct Case {
    const char* label;
    SoupRequest request;
    std::string expected;
  };
  // The text gives the type name, then the fields in initialization order, unlike the alphabetical
  // JSON; a type without members prints its name alone. The signalling token keeps its first four
  // characters, so "sig-token-0123456789" shows as "sig-…". Other hidden values become
  // "<redacted>" but stay inside Some(...), which still tells whether one was set. Ids of peers,
  // streams and sessions print in full.
  std::vector<Case> cases = {
      {"signalling token",
       R::JoinAsNewPeer{"42e01f", core_types::AuthToken("sig-token-0123456789")},
       R"(JoinAsNewPeer { h264_profile: "42e01f", sig_authz: "sig-…" })"},
      {"no members", R::StopTranscription{}, "StopTranscription"},
      {"stream id and optional layer",
       R::RecvTrack{core_types::MediaTag::camera_video(), peer(kPeerA), {}, std::nullopt},
       R"(RecvTrack { media_tag: "cam-video", media_peer_id: "6f2a9b1c-3d4e-4f50-8a61-72b3c4d5e6f7", )"
       R"(rtp_capabilities: Object {"codecs": Array [], "headerExtensions": Array []}, )"
       R"(spatial_layer: None })"},
      {"stop stream", R::StopCloudRecording{stream(kStream)},
       R"(StopCloudRecording { stream_id: "c3df927c-f738-4471-a2b7-066fa7e95a6b" })"},
      {"dial-out phone number and caller id", phone,
       R"(StartDialout { api_initiated: false, properties: Phone(Object {"callerId": )"
       R"(String("<redacted>"), "phoneNumber": String("<redacted>")}) })"},
      {"SIP transfer target", R::SipCallTransfer{"s1", "sip:desk@example.com", "+1555", false},
       R"(SipCallTransfer { session_id: "s1", to_end_point: "<redacted>", )"
       R"(caller_id: Some("<redacted>"), use_sip_refer: false })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(debug_string(c.request), c.expected);
  }
  // Checked by fragments, so unrelated fields can change without touching this test. The full text
  // is streamed into the message because a failed find shows only a position.
  std::string stream_text = debug_string(live_stream());
  EXPECT_EQ(stream_text.find("stream-key-123"), std::string::npos) << stream_text;
  EXPECT_EQ(stream_text.find("meeting-token"), std::string::npos) << stream_text;
  // Only the last path segment, the stream key, is replaced; host and application stay readable.
  // This also proves that the URL was printed at all, which the absence checks above cannot.
  EXPECT_NE(stream_text.find("rtmp_url: Some([\"rtmp://live.example.com/app/<redacted>\"])"),
            std::string::npos)
      << stream_text;
  EXPECT_NE(stream_text.find("stream_id: \"c3df927c"), std::string::npos) << stream_text;
  std::string sip = debug_string(
      R::StartDialout{true, dialout(R"({"sipUri":"sip:bob@example.com","displayName":"Bob"})")});
  EXPECT_EQ(sip.find("bob@example.com"), std::string::npos) << sip;
  // A sipUri selects the Sip form, where the phoneNumber case above prints Phone(...).
  EXPECT_NE(sip.find("Sip("), std::string::npos) << sip;
}

}  // namespace
}  // namespace ploxa::soup::messages::testing
