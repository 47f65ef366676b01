// The statistics report built from webrtcbin replies shaped like live ones
// (GStreamer 1.22, one bundled transport, audio and video each way).
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "stats/stats_report.h"

namespace ploxa::webrtc::stats {
namespace {

// The report's time in Unix milliseconds, which the tests expect on each object. The reply entries
// carry 3305350.66 instead, so a timestamp copied through from webrtcbin would show up at once.
constexpr double kNow = 1797098709000.0;

// Input for the certificate tests. The fingerprint below belongs to exactly this body, so the two
// change together, as does the base64 prefix that CertificateFactsTest checks.
constexpr const char* kCertificatePem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBfzCCASWgAwIBAgIUeBB8HXwdAb+Jj0LuC4eezQ6Wv7swCgYIKoZIzj0EAwIw\n"
    "FTETMBEGA1UEAwwKcGxveGEtdGVzdDAeFw0yNjEyMTIxODA5MjdaFw0zNjEyMDkx\n"
    "ODA5MjdaMBUxEzARBgNVBAMMCnBsb3hhLXRlc3QwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAAQ9OFRFOHwpA9PT14x+5XoaAJjMhfHpWciqLCILION2+4GhCwrHBxRH\n"
    "3R6xeIMKUmVuaEL3xD2Hl9qKkEP0eY9wo1MwUTAdBgNVHQ4EFgQUyGxjTGIugQlA\n"
    "x9SmxoVCnRU3U10wHwYDVR0jBBgwFoAUyGxjTGIugQlAx9SmxoVCnRU3U10wDwYD\n"
    "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiAZZ6qb5mP2We8PSYDuaYGE\n"
    "ReYhg9EsfvyoBeCnR3eteAIhANo5xey7epFFOEC58NO4qF9uznjLNiujEUNs+O8l\n"
    "D7AG\n"
    "-----END CERTIFICATE-----\n";
// 32 bytes in upper-case hex parted by colons, the length of a SHA-256 digest. The literal is
// split only for width: the pieces join into one string, so each but the last must end with its
// colon.
constexpr const char* kCertificateFingerprint =
    "61:DE:4C:6F:A7:3C:50:48:C6:A0:32:DC:40:8B:BA:99:9E:A7:D5:CC:B5:8B:EE:C0:"
    "D9:39:EA:4E:93:D0:"
    "CB:FC";

// Entries as webrtcbin 1.22 wrote them in a live call (trimmed): the candidates
// carry each other's type, every stream names codec sink_1, the RTCP-only
// source 4072670637 shows up as a stream, and the audio stream we receive is
// labelled video.
constexpr const char* kReply[] = {
    "peer-connection-stats, data-channels-opened=(uint)0, "
    "data-channels-closed=(uint)0, "
    "type=(GstWebRTCStatsType)peer-connection, timestamp=(double)3305350.66, "
    "id=(string)peer-connection-stats;",
    "codec-stats-sink_1, type=(GstWebRTCStatsType)codec, "
    "timestamp=(double)3305350.66, "
    "id=(string)codec-stats-sink_1, payload-type=(uint)111, "
    "clock-rate=(uint)48000, "
    "mime-type=(string)audio/OPUS;",
    "remote, type=(GstWebRTCStatsType)remote-candidate, "
    "timestamp=(double)3305350.66, "
    "id=(string)ice-candidate-local_1_10.0.0.1_56489, "
    "transport-id=(string)transport-stats_0, "
    "address=(string)10.0.0.1, port=(uint)56489, candidate-type=(string)host, "
    "priority=(uint)2015363839, protocol=(string)udp, url=(string)\"\";",
    "local, type=(GstWebRTCStatsType)local-candidate, "
    "timestamp=(double)3305350.66, "
    "id=(string)ice-candidate-remote_1_10.0.0.2_40000, "
    "transport-id=(string)transport-stats_0, "
    "address=(string)10.0.0.2, port=(uint)40000, candidate-type=(string)host, "
    "priority=(uint)1076302079, protocol=(string)udp;",
    "pair, type=(GstWebRTCStatsType)candidate-pair, "
    "timestamp=(double)3305350.66, "
    "id=(string)ice-candidate-pair_0, "
    "local-candidate-id=(string)ice-candidate-local_1_10.0.0.1_"
    "56489, remote-candidate-id=(string)ice-candidate-remote_1_10.0.0.2_40000;",
    "transport, type=(GstWebRTCStatsType)transport, "
    "timestamp=(double)3305350.66, "
    "id=(string)transport-stats_0, "
    "selected-candidate-pair-id=(string)ice-candidate-pair_0;",
    "rri, type=(GstWebRTCStatsType)remote-inbound-rtp, "
    "timestamp=(double)3305350.66, "
    "id=(string)rtp-remote-inbound-stream-stats_111, "
    "local-id=(string)rtp-outbound-stream-"
    "stats_111, ssrc=(uint)111, codec-id=(string)codec-stats-sink_1, "
    "kind=(string)audio, "
    "packets-lost=(gint64)-1, fraction-lost=(double)0, "
    "round-trip-time=(double)0.0088, "
    "gst-rtpsource-stats=(structure)\"s\\,\\ have-rb\\=\\(boolean\\)true\\;\";",
    "rri2, type=(GstWebRTCStatsType)remote-inbound-rtp, "
    "timestamp=(double)3305350.66, "
    "id=(string)rtp-remote-inbound-stream-stats_222, "
    "local-id=(string)rtp-outbound-stream-"
    "stats_222, ssrc=(uint)222, kind=(string)audio, packets-lost=(gint64)0, "
    "round-trip-time=(double)0, "
    "gst-rtpsource-stats=(structure)\"s\\,\\ "
    "have-rb\\=\\(boolean\\)false\\;\";",
    "out-audio, type=(GstWebRTCStatsType)outbound-rtp, "
    "timestamp=(double)3305350.66, "
    "id=(string)rtp-outbound-stream-stats_111, ssrc=(uint)111, "
    "codec-id=(string)codec-stats-"
    "sink_1, kind=(string)audio, bytes-sent=(guint64)48299, "
    "packets-sent=(guint64)299, "
    "fir-count=(uint)0, pli-count=(uint)0, nack-count=(uint)0;",
    "out-video, type=(GstWebRTCStatsType)outbound-rtp, "
    "timestamp=(double)3305350.66, "
    "id=(string)rtp-outbound-stream-stats_222, ssrc=(uint)222, "
    "codec-id=(string)codec-stats-"
    "sink_1, kind=(string)audio, bytes-sent=(guint64)187857, "
    "packets-sent=(guint64)198, "
    "fir-count=(uint)1, pli-count=(uint)2, nack-count=(uint)3;",
    "out-rtcp-only, type=(GstWebRTCStatsType)outbound-rtp, "
    "timestamp=(double)3305350.66, "
    "id=(string)rtp-outbound-stream-stats_4072670637, ssrc=(uint)4072670637, "
    "kind=(string)video, bytes-sent=(guint64)0, packets-sent=(guint64)0;",
    "in-audio, type=(GstWebRTCStatsType)inbound-rtp, "
    "timestamp=(double)3305350.66, "
    "id=(string)rtp-inbound-stream-stats_333, ssrc=(uint)333, "
    "codec-id=(string)codec-stats-"
    "src_0, kind=(string)video, packets-received=(guint64)298, "
    "packets-lost=(gint64)0, "
    "jitter=(double)0.00045, bytes-received=(guint64)48138, "
    "nack-count=(uint)0, "
    "remote-id=(string)rtp-remote-outbound-stream-stats_333;",
    "in-unknown, type=(GstWebRTCStatsType)inbound-rtp, "
    "timestamp=(double)3305350.66, "
    "id=(string)rtp-inbound-stream-stats_1234, ssrc=(uint)1234, "
    "kind=(string)video, "
    "packets-received=(guint64)10, bytes-received=(guint64)1000;",
    "ro, type=(GstWebRTCStatsType)remote-outbound-rtp, "
    "timestamp=(double)3305350.66, "
    "id=(string)rtp-remote-outbound-stream-stats_333, ssrc=(uint)333, "
    "bytes-sent=(uint)15455, "
    "packets-sent=(uint)95, remote-timestamp=(double)4006087509.5, "
    "local-id=(string)rtp-inbound-stream-stats_333;",
};

// Holds one webrtcbin reply and the engine's own view of the same call, joined by SSRC: 111 and
// 222 are sent, 333 is received. Tests change reply_ or input_ and then call report() again, since
// nothing built earlier follows such a change.
class StatsReportTest : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, but TearDown still runs, so reply_ is created
  // before the first assertion that could fail.
  void SetUp() override {
    gst_init(nullptr, nullptr);
    // Parsing looks up GstWebRTCStatsType by its name, which works only once the type is
    // registered. Without this line the entries below would not parse and SetUp would fail on the
    // first of them.
    g_type_ensure(gst_webrtc_stats_type_get_type());
    reply_ = gst_structure_new_empty("application/x-webrtc-stats");
    int n = 0;
    // The entries become nested structures under the field names entry0, entry1 and so on. The
    // names must differ, because setting a field again replaces its value.
    for (const char* text : kReply) {
      GstStructure* entry = gst_structure_from_string(text, nullptr);
      ASSERT_NE(entry, nullptr) << text;
      gst_structure_set(reply_, ("entry" + std::to_string(n++)).c_str(), GST_TYPE_STRUCTURE, entry,
                        nullptr);
      // Setting a structure field stores a copy, so the parsed entry is still ours to free.
      gst_structure_free(entry);
    }
    // A field that holds no structure, which the builder has to pass over without failing or
    // making an object of it.
    gst_structure_set(reply_, "not-an-entry", G_TYPE_INT, 1, nullptr);

    input_.timestamp_ms = kNow;
    input_.transport.dtls_state = "connected";
    input_.transport.ice_state = "connected";
    input_.transport.local_certificate_pem = kCertificatePem;
    // The microphone keeps the default kind, which the tests expect to come out as audio. Its
    // payload type and its SSRC are both 111 by chance; the camera, with 96 and 222, shows that
    // the two are not mixed up.
    SenderInput mic;
    mic.id = "s-audio";
    mic.mid = "0";
    mic.track_id = "mic";
    mic.stream_ids = {"st"};
    mic.codec = CodecInput{111, "audio/opus", 48000, 2, "minptime=10;useinbandfec=1"};
    mic.encodings.emplace_back().ssrc = 111;
    mic.audio_level = 0.25;
    mic.total_samples_duration = 6.0;
    // The reply calls SSRC 222 audio and points it at the Opus codec. Kind, codec, rid and frame
    // counts can therefore come out right only if they are taken from this sender.
    SenderInput cam;
    cam.id = "s-video";
    cam.kind = MediaKind::kVideo;
    cam.mid = "1";
    cam.track_id = "cam";
    cam.stream_ids = {"st"};
    cam.codec = CodecInput{96, "video/VP8", 90000, std::nullopt, ""};
    // The reference stays valid because no further encoding is added to the camera after it.
    EncodingInput& layer = cam.encodings.emplace_back();
    layer.ssrc = 222;
    layer.rid = "r0";
    layer.frames_encoded = 180;
    layer.frame_width = 320;
    cam.width = 320;
    cam.height = 240;
    // Claims SSRC 333 alone. The reply also lists an inbound stream 1234, which thus has no
    // receiver, and it labels 333 video although this receiver is audio.
    ReceiverInput speaker;
    speaker.id = "r-audio";
    speaker.mid = "2";
    speaker.track_id = "remote-mic";
    speaker.stream_ids = {"remote-st"};
    speaker.ssrcs = {333};
    speaker.codec = CodecInput{100, "audio/opus", 48000, 2, ""};
    speaker.total_samples_duration = 5.5;
    speaker.audio_level = 0.5;
    // The senders and receivers are copied here, so their fields must be complete by now. A test
    // that wants other values changes input_ itself.
    input_.senders = {mic, cam};
    input_.receivers = {speaker};
  }
  void TearDown() override { gst_structure_free(reply_); }

  // Builds the report anew from the current reply_ and input_ and parses the text, so the tests
  // see what a reader of the JSON would see, including whether a number was written as an integer
  // or a double. The default scope covers the whole connection.
  nlohmann::json report(StatsScope scope = {}) {
    return nlohmann::json::parse(build_stats_report(reply_, input_, scope));
  }
  // Returns a pointer into `r`, or null when no object has the id. The report must outlive the
  // pointer, so keep it in a variable and do not pass the result of report() directly. Each object
  // must have an id, as a const lookup of a missing key is not allowed.
  static const nlohmann::json* by_id(const nlohmann::json& r, const std::string& id) {
    for (const auto& o : r) {
      if (o["id"] == id) return &o;
    }
    return nullptr;
  }
  // Returns copies, in the report's order, so unlike by_id it may be given a temporary report. The
  // list is empty when the type is absent, and the callers' at(0) then throws and fails the test.
  static std::vector<nlohmann::json> of_type(const nlohmann::json& r, const std::string& type) {
    std::vector<nlohmann::json> out;
    for (const auto& o : r) {
      if (o["type"] == type) out.push_back(o);
    }
    return out;
  }

  GstStructure* reply_ = nullptr;
  StatsInput input_;
};

// What the telemetry's readers require of each type; a missing one fails the
// whole report.
TEST_F(StatsReportTest, EveryTypeIsPresentWithTheMembersItsReaderRequires) {
  // The members each type must have at least; an object may hold more. The table is used both
  // ways: an object of a type not listed fails, and so does a listed type with no object in the
  // report. A new type in the report therefore needs a row here.
  const std::map<std::string, std::vector<std::string>> required = {
      {"peer-connection", {"dataChannelsClosed", "dataChannelsOpened", "id", "timestamp"}},
      {"certificate", {"base64Certificate", "fingerprint", "timestamp"}},
      {"transport", {"timestamp", "id", "dtlsState", "bytesSent", "bytesReceived"}},
      {"candidate-pair",
       {"bytesReceived", "bytesSent", "id", "localCandidateId", "nominated", "priority",
        "remoteCandidateId", "state", "timestamp", "writable"}},
      {"local-candidate", {"id", "port", "priority", "timestamp"}},
      {"remote-candidate", {"id", "port", "priority", "timestamp"}},
      {"codec", {"clockRate", "id", "mimeType", "payloadType", "timestamp"}},
      {"media-source", {"id", "timestamp", "trackIdentifier", "kind"}},
      {"media-playout", {"id", "kind", "timestamp"}},
      {"track", {"detached", "ended", "id", "remoteSource", "timestamp", "trackIdentifier"}},
      {"stream", {"id", "streamIdentifier", "timestamp", "trackIds"}},
      {"outbound-rtp", {"id", "timestamp", "ssrc", "mediaType", "kind"}},
      {"remote-inbound-rtp", {"id", "timestamp", "ssrc", "kind", "localId"}},
      {"inbound-rtp", {"id", "ssrc", "kind", "timestamp"}},
      {"remote-outbound-rtp", {"id", "ssrc", "localId", "remoteTimestamp"}},
  };
  const auto r = report();
  std::set<std::string> ids;
  for (const auto& o : r) {
    SCOPED_TRACE(o.dump());
    // Stops the test on an unknown type, because at() on the next line would throw for it.
    ASSERT_TRUE(required.contains(o["type"])) << "a type the readers do not know";
    for (const auto& key : required.at(o["type"])) EXPECT_TRUE(o.contains(key)) << key;
    EXPECT_EQ(o["timestamp"], kNow);
    // insert() reports false for an id already in the set. Ids must be unique over all types,
    // since references name an object by its id alone.
    EXPECT_TRUE(ids.insert(o["id"]).second) << "duplicate id";
  }
  for (const auto& [type, keys] : required) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(of_type(r, type).empty());
  }
}

// Guards against dangling references: an object left out of the report, such as a placeholder,
// must not still be named by another.
TEST_F(StatsReportTest, EveryReferenceNamesAnObjectOfTheReport) {
  const auto r = report();
  for (const auto& o : r) {
    for (auto it = o.begin(); it != o.end(); ++it) {
      // References are recognized by their key's ending: localId and codecId are looked up, while
      // trackIdentifier, which names a track and no object of the report, is passed over.
      if (it.key() == "id" || !it.key().ends_with("Id") || it.key() == "ssrc") continue;
      SCOPED_TRACE(o["id"].get<std::string>() + "." + it.key());
      EXPECT_NE(by_id(r, *it), nullptr);
    }
  }
}

// webrtcbin 1.22 gives each candidate the other end's type; the pair's
// references are right.
TEST_F(StatsReportTest, CandidatesTheRightWayRound) {
  const auto r = report();
  // The entry with this id arrives typed remote-candidate, and the one with the remote id arrives
  // typed local-candidate. The ids stay as they were and only the types are turned round.
  const auto* local = by_id(r, "ice-candidate-local_1_10.0.0.1_56489");
  const auto* remote = by_id(r, "ice-candidate-remote_1_10.0.0.2_40000");
  ASSERT_TRUE(local && remote);
  EXPECT_EQ((*local)["type"], "local-candidate");
  EXPECT_EQ((*local)["isRemote"], false);
  EXPECT_EQ((*local)["port"], 56489);
  EXPECT_EQ((*local)["candidateType"], "host");
  EXPECT_EQ((*remote)["type"], "remote-candidate");
  EXPECT_EQ((*remote)["isRemote"], true);
  const auto pair = of_type(r, "candidate-pair").at(0);
  EXPECT_EQ(pair["localCandidateId"], (*local)["id"]);
  // The reply's pair entry has no state, nomination or priority. They are filled in for this pair,
  // which the transport entry names as the selected one.
  EXPECT_EQ(pair["state"], "succeeded");
  EXPECT_EQ(pair["nominated"], true);
  // The expected value comes from the same function the tests below check by its formula, so what
  // counts here is that the local priority goes first, the remote one second, and that our side is
  // the controlling one.
  EXPECT_EQ(pair["priority"], candidate_pair_priority(2015363839, 1076302079, true));
}

// The reply's kind and codec-id are wrong for several streams, so the report must find the sender
// or receiver by SSRC and take these from it. Streams that match none are dropped.
TEST_F(StatsReportTest, StreamsAreMatchedToOurSendersAndReceivers) {
  const auto r = report();
  // The RTCP-only source of a receiving session and a stream nobody receives
  // are left out.
  EXPECT_EQ(by_id(r, "rtp-outbound-stream-stats_4072670637"), nullptr);
  // SSRC 1234 has packets and bytes, so it is not left out for being idle but because no receiver
  // claims it.
  EXPECT_EQ(by_id(r, "rtp-inbound-stream-stats_1234"), nullptr);
  const auto& audio_out = *by_id(r, "rtp-outbound-stream-stats_111");
  const auto& video_out = *by_id(r, "rtp-outbound-stream-stats_222");
  const auto& audio_in = *by_id(r, "rtp-inbound-stream-stats_333");
  // Holds a reference into the report `r`, which has to stay alive while the rows are used.
  struct Row {
    const char* name;
    const nlohmann::json& o;
    const char* kind;
    int payload_type;
  };
  for (const Row& row :
       {Row{"audio out", audio_out, "audio", 111}, Row{"video out", video_out, "video", 96},
        Row{"audio in", audio_in, "audio", 100}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.o["kind"], row.kind);
    // Follows the reference instead of comparing ids. The reply has a single codec entry, payload
    // type 111, so 96 and 100 can only come from the codecs set on the camera and the speaker.
    const auto* codec = by_id(r, row.o["codecId"]);
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ((*codec)["payloadType"], row.payload_type);
  }
  // One object joins both sources: rid and framesEncoded come from the camera's encoding, while
  // pliCount comes from webrtcbin's entry for SSRC 222.
  EXPECT_EQ(video_out["rid"], "r0");
  EXPECT_EQ(video_out["framesEncoded"], 180);
  EXPECT_EQ(video_out["pliCount"], 2);
  EXPECT_FALSE(audio_out.contains("pliCount"));  // a video member
  EXPECT_EQ(audio_out["bytesSent"], 48299);
  EXPECT_EQ(audio_in["packetsReceived"], 298);
  EXPECT_EQ(audio_in["trackIdentifier"], "remote-mic");
  // The playout object's id is built from the receiver's id, here r-audio, so it stays the same
  // whatever webrtcbin lists.
  EXPECT_EQ(audio_in["playoutId"], "media-playout-r-audio");
}

// webrtcbin dropped a received stream's entry once its sender fell silent (the SFU pausing
// it) and never listed it again: the stream's record, pause count and all, left the report.
TEST_F(StatsReportTest, AReceiversRecordOutlivesWebrtcbinsEntryAndNeverGoesBack) {
  // Works on the parsed entries instead of the GstStructure, so that one reply can be edited into
  // the three forms the steps need: listed, dropped and restarted.
  auto entries = read_gst_stats(reply_);
  const auto listed = entries;
  std::erase_if(entries,
                [](const GstEntry& e) { return e["id"] == "rtp-inbound-stream-stats_333"; });
  const auto dropped = entries;
  auto restarted = listed;  // a source timed out and seen again: its counts start over
  for (auto& e : restarted) {
    if (e["id"] != "rtp-inbound-stream-stats_333") continue;
    e["packets-received"] = 7;
    e["bytes-received"] = 900;
    e["nack-count"] = 0;
  }
  // Remembers the stream's record between translations. All the steps share this one object
  // through input_, so their order matters: each starts from what the step before left in it.
  input_.receivers[0].carry = std::make_shared<InboundCarry>();
  // The own counts are the receiver's running totals, given as packets and bytes. In the first
  // step webrtcbin lists 298 packets where the receiver counted 290, a lead of 8 that then stays:
  // 300 + 8 = 308, 310 + 8 = 318, 320 + 8 = 328, 330 + 8 = 338. For bytes the lead is 48138 -
  // 47000 = 1138, so 48000 gives 49138.
  struct Step {
    const char* what;
    const std::vector<GstEntry>* gst;
    OwnCounts own;
    double packets, bytes;
  };
  // webrtcbin lists 298 packets, 48138 bytes.
  const Step steps[] = {
      {"listed", &listed, {290, 47000}, 298, 48138},
      {"dropped: carried on by the receiver's own counts", &dropped, {300, 48000}, 308, 49138},
      {"still dropped", &dropped, {310, 49500}, 318, 50638},
      {"back with its counts started over", &restarted, {320, 50000}, 328, 51138},
      {"listed again, below what was written", &listed, {330, 51000}, 338, 52138},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The receiver's counts must be set before translating, as they move the record on while
    // webrtcbin lists nothing or lists less. In the fourth step webrtcbin's 7 packets would
    // otherwise take the count back from 318.
    input_.receivers[0].own_counts = step.own;
    const auto r = translate_stats(*step.gst, input_, {});
    const auto* in = by_id(r, "rtp-inbound-stream-stats_333");
    ASSERT_NE(in, nullptr) << r.dump();
    EXPECT_EQ((*in)["packetsReceived"], step.packets);
    EXPECT_EQ((*in)["bytesReceived"], step.bytes);
    // The members that do not come from the two counts must survive the gap as well, including
    // those the dropped entry used to supply.
    EXPECT_EQ((*in)["nackCount"], 0);
    EXPECT_EQ((*in)["trackIdentifier"], "remote-mic");
    EXPECT_EQ((*in)["playoutId"], "media-playout-r-audio");
  }
}

// webrtcbin creates remote objects before any report has come from the other side. The have-rb
// flag in the nested source statistics tells them apart: true for stream 111, false for 222.
TEST_F(StatsReportTest, RemoteObjectsOnlyOnceTheRemoteSideReported) {
  const auto r = report();
  // The video stream's receiver-report object is webrtcbin's placeholder of
  // zeros.
  EXPECT_EQ(by_id(r, "rtp-remote-inbound-stream-stats_222"), nullptr);
  // The sent stream must lose its reference along with the object, or it would name something the
  // report does not hold.
  EXPECT_FALSE(by_id(r, "rtp-outbound-stream-stats_222")->contains("remoteId"));
  const auto& ri = *by_id(r, "rtp-remote-inbound-stream-stats_111");
  EXPECT_EQ(ri["localId"], "rtp-outbound-stream-stats_111");
  EXPECT_DOUBLE_EQ(ri["roundTripTime"].get<double>(), 0.0088);
  EXPECT_EQ(by_id(r, "rtp-outbound-stream-stats_111")->at("remoteId"), ri["id"]);
  // Sender-report time arrives as NTP seconds and leaves as Unix milliseconds.
  const auto& ro = *by_id(r, "rtp-remote-outbound-stream-stats_333");
  // The NTP epoch is 2208988800 seconds before the Unix one: 4006087509.5 - 2208988800 =
  // 1797098709.5 s, which is half a second after kNow. The value keeps the fraction through the
  // conversion to milliseconds.
  EXPECT_DOUBLE_EQ(ro["remoteTimestamp"].get<double>(), 1797098709500.0);
  // The reply's entry has no kind; it follows from the receiver that owns SSRC 333.
  EXPECT_EQ(ro["kind"], "audio");
}

// SetUp leaves the socket counters unset, so the first report falls back to the sum over the
// streams, 48299 + 187857 = 236156. Once set, the counters replace that sum and are not added to
// it.
TEST_F(StatsReportTest, TransportCarriesSocketCountersOrTheStreamsBytes) {
  auto transport = of_type(report(), "transport").at(0);
  EXPECT_EQ(transport["bytesSent"],
            48299 + 187857);  // the RTP streams, a lower bound
  EXPECT_EQ(transport["dtlsState"], "connected");
  EXPECT_EQ(transport["selectedCandidatePairId"], "ice-candidate-pair_0");
  input_.transport.bytes_sent = 500000;
  input_.transport.bytes_received = 400000;
  const auto r = report();
  // The earlier transport object is a copy from the first report and has to be fetched again to
  // show the new counters.
  transport = of_type(r, "transport").at(0);
  EXPECT_EQ(transport["bytesSent"], 500000);
  // The selected pair carries the transport's own counters, as all traffic runs over it.
  EXPECT_EQ(of_type(r, "candidate-pair").at(0)["bytesReceived"], 400000);
  const auto* cert = by_id(r, transport["localCertificateId"]);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ((*cert)["fingerprint"], kCertificateFingerprint);
  // Only the local certificate was supplied. The member is then absent, not empty, which keeps the
  // rule that a reference names an object of the report.
  EXPECT_FALSE(transport.contains("remoteCertificateId"));
}

// Without an estimate the member is left out; a zero would read as a measured bitrate of nothing.
TEST_F(StatsReportTest, SelectedPairCarriesTheEstimateOnceThereIsOne) {
  EXPECT_FALSE(of_type(report(), "candidate-pair").at(0).contains("availableOutgoingBitrate"));
  input_.transport.available_outgoing_bitrate = 480000;
  EXPECT_EQ(of_type(report(), "candidate-pair").at(0)["availableOutgoingBitrate"], 480000);
}

// A scoped report holds the one sender's or receiver's objects and the objects they lead to, such
// as codec, transport and candidates. The set of types is compared exactly, so an extra type fails
// just as a missing one does.
TEST_F(StatsReportTest, SenderAndReceiverReportsHoldWhatTheyUse) {
  struct Row {
    const char* name;
    StatsScope scope;
    std::set<std::string> types;
    std::vector<std::string> absent;
  };
  const std::set<std::string> common = {
      "transport",   "candidate-pair", "local-candidate", "remote-candidate",
      "certificate", "codec",          "track",           "stream"};
  // Takes the row's own types by value and adds the common ones to that copy, so the rows do not
  // affect each other.
  auto with = [&](std::set<std::string> extra) {
    extra.insert(common.begin(), common.end());
    return extra;
  };
  // The video sender has no remote-inbound-rtp, unlike the audio sender, because the other side
  // has not reported on SSRC 222 yet. The absent ids catch an object of an expected type that
  // belongs to somebody else.
  const Row rows[] = {
      {"video sender",
       {StatsScope::Kind::kSender, "s-video"},
       with({"outbound-rtp", "media-source"}),
       {"rtp-outbound-stream-stats_111", "media-source-s-audio"}},
      {"audio sender",
       {StatsScope::Kind::kSender, "s-audio"},
       with({"outbound-rtp", "remote-inbound-rtp", "media-source"}),
       {"rtp-outbound-stream-stats_222"}},
      {"receiver",
       {StatsScope::Kind::kReceiver, "r-audio"},
       with({"inbound-rtp", "remote-outbound-rtp", "media-playout"}),
       {"rtp-outbound-stream-stats_111", "peer-connection-stats"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = report(row.scope);
    std::set<std::string> types;
    for (const auto& o : r) types.insert(o["type"]);
    EXPECT_EQ(types, row.types);
    for (const auto& id : row.absent) EXPECT_EQ(by_id(r, id), nullptr) << id;
  }
  // An id that matches no sender gives an empty array, without even the transport or the
  // candidates.
  EXPECT_TRUE(report({StatsScope::Kind::kSender, "nobody"}).empty());
}

// Hosts and the telemetry see numbers as the report has always written them: whole figures
// (payload types, clock rates, pixel sizes, SSRCs, the zeros of a pair not in use) as
// integers, counters and times as doubles even when whole.
TEST_F(StatsReportTest, NumbersKeepTheirIntegerOrDoubleForm) {
  // Adds a pair that the transport does not select and a received video stream, for the integer
  // zeros and the frame sizes which the fixture's call does not have.
  for (const char* text : {
           "idle-pair, type=(GstWebRTCStatsType)candidate-pair, id=(string)ice-candidate-pair_1, "
           "local-candidate-id=(string)ice-candidate-local_1_10.0.0.1_56489, "
           "remote-candidate-id=(string)ice-candidate-remote_1_10.0.0.2_40000;",
           "in-video, type=(GstWebRTCStatsType)inbound-rtp, "
           "id=(string)rtp-inbound-stream-stats_444, "
           "ssrc=(uint)444, packets-received=(guint64)50, bytes-received=(guint64)5000;",
       }) {
    GstStructure* entry = gst_structure_from_string(text, nullptr);
    ASSERT_NE(entry, nullptr) << text;
    // The entry goes in under its own name, idle-pair or in-video, which cannot clash with the
    // entry0, entry1 names from SetUp.
    gst_structure_set(reply_, gst_structure_get_name(entry), GST_TYPE_STRUCTURE, entry, nullptr);
    gst_structure_free(entry);
  }
  // Matched to the new entry by SSRC 444. The pixel sizes must come out as integers while the
  // decoded frames, a counter, must come out as a double.
  ReceiverInput screen;
  screen.id = "r-video";
  screen.kind = MediaKind::kVideo;
  screen.track_id = "remote-cam";
  screen.ssrcs = {444};
  screen.frame_width = 640;
  screen.frame_height = 360;
  screen.frames_decoded = 10;
  input_.receivers.push_back(screen);
  struct Row {
    const char* type;
    const char* id;  // null: every object of the type
    const char* key;
    bool integer;
  };
  // Each row fixes the form of one member. The same member can differ by object: bytesSent is a
  // double on the selected pair and an integer zero on the idle one. The codec id shows how such
  // ids are made, from the transport's id and the payload type.
  const Row rows[] = {
      {"peer-connection", nullptr, "dataChannelsOpened", false},
      {"transport", nullptr, "bytesSent", false},
      {"candidate-pair", "ice-candidate-pair_0", "bytesSent", false},
      {"candidate-pair", "ice-candidate-pair_0", "priority", false},
      {"candidate-pair", "ice-candidate-pair_1", "bytesSent", true},
      {"candidate-pair", "ice-candidate-pair_1", "bytesReceived", true},
      {"local-candidate", nullptr, "port", false},
      {"remote-candidate", nullptr, "priority", false},
      {"codec", nullptr, "payloadType", true},
      {"codec", nullptr, "clockRate", true},
      {"codec", "codec-transport-stats_0-111", "channels", true},
      {"media-source", "media-source-s-video", "width", true},
      {"media-source", "media-source-s-video", "height", true},
      {"media-source", "media-source-s-audio", "totalSamplesDuration", false},
      {"track", "track-sender-s-video", "frameWidth", true},
      {"track", "track-receiver-r-video", "frameHeight", true},
      {"track", "track-receiver-r-video", "framesDecoded", false},
      {"outbound-rtp", nullptr, "ssrc", true},
      {"outbound-rtp", nullptr, "bytesSent", false},
      {"outbound-rtp", "rtp-outbound-stream-stats_222", "frameWidth", true},
      {"outbound-rtp", "rtp-outbound-stream-stats_222", "framesEncoded", false},
      {"remote-inbound-rtp", nullptr, "ssrc", true},
      {"inbound-rtp", nullptr, "packetsReceived", false},
      {"inbound-rtp", "rtp-inbound-stream-stats_444", "frameWidth", true},
      {"inbound-rtp", "rtp-inbound-stream-stats_444", "frameHeight", true},
      {"remote-outbound-rtp", nullptr, "remoteTimestamp", false},
      {"stream", nullptr, "timestamp", false},
  };
  const auto r = report();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + (row.id ? row.id : "*") + " " + row.key);
    int seen = 0;
    for (const auto& o : of_type(r, row.type)) {
      // Objects without the member are skipped, as optional members are left out when unknown. The
      // check on `seen` after the loop keeps a misspelt key or id from passing unnoticed.
      if ((row.id != nullptr && o["id"] != row.id) || !o.contains(row.key)) continue;
      ++seen;
      // The JSON library compares 50 and 50.0 as equal, so the equality checks in the other tests
      // cannot tell the two forms apart. Here the stored kind of number is asked for directly.
      EXPECT_EQ(o[row.key].is_number_integer(), row.integer) << o[row.key].dump();
      EXPECT_EQ(o[row.key].is_number_float(), !row.integer) << o[row.key].dump();
    }
    EXPECT_GT(seen, 0);
  }
}

// Runs without the fixture, so it initializes GStreamer itself; doing so again in the same process
// does no harm. The peer connection's object is present even when webrtcbin lists nothing.
TEST(StatsReportEmptyTest, BeforeNegotiationOnlyThePeerConnection) {
  gst_init(nullptr, nullptr);
  GstStructure* reply = gst_structure_new_empty("application/x-webrtc-stats");
  const auto r = nlohmann::json::parse(build_stats_report(reply, StatsInput{}, {}));
  // The report was parsed into its own JSON value, so the reply may go before the checks.
  gst_structure_free(reply);
  ASSERT_EQ(r.size(), 1U);
  EXPECT_EQ(r[0]["type"], "peer-connection");
  // A null reply, for when webrtcbin gave no answer, must yield the same single object as an empty
  // one.
  EXPECT_EQ(nlohmann::json::parse(build_stats_report(nullptr, StatsInput{}, {})).size(), 1U);
}

// Input that holds no complete, decodable certificate gives an empty fingerprint and no error.
TEST(CertificateFactsTest, FingerprintOfTheDerBody) {
  struct Row {
    const char* name;
    std::string pem;
    std::string fingerprint;
  };
  // The cut to 80 characters keeps the 28 of the first line with its newline and 52 of the body,
  // so the end line is missing. The last row has both marker lines but a body that cannot be
  // decoded.
  const Row rows[] = {
      {"certificate", kCertificatePem, kCertificateFingerprint},
      {"empty", "", ""},
      {"no end line", std::string(kCertificatePem).substr(0, 80), ""},
      {"not base64", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(certificate_facts(row.pem).fingerprint, row.fingerprint);
  }
  // The base64 member is the body alone, without the BEGIN line before it.
  EXPECT_TRUE(certificate_facts(kCertificatePem).base64.starts_with("MIIBfzCCASWg"));
}

// The arguments are the local priority, the remote one, and whether our side controls. Swapping
// the role changes only the last term: 5 and 3 give 12884901899 when we control and 12884901898
// when we do not.
TEST(CandidatePairPriorityTest, ControllingSideFirst) {
  // RFC 8445 6.1.2.3: 2^32*MIN(G,D) + 2*MAX(G,D) + (G>D?1:0), G the controlling
  // side's.
  EXPECT_EQ(candidate_pair_priority(5, 3, true), 4294967296.0 * 3 + 10 + 1);
  EXPECT_EQ(candidate_pair_priority(5, 3, false), 4294967296.0 * 3 + 10 + 0);
  // With equal priorities neither side is greater, so nothing is added at the end, although our
  // side controls.
  EXPECT_EQ(candidate_pair_priority(7, 7, true), 4294967296.0 * 7 + 14);
}

}  // namespace
}  // namespace ploxa::webrtc::stats
